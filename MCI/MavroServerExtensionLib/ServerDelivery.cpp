// Recorded-data delivery: each waiting recorded block, oldest first, fills the
// oldest queued record buffer, which goes back to the application with
// WIM_DATA; and the bound of what waits. Runs on the receiver thread only.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The receive path is part of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include <stdlib.h>
#include <string.h>

#include "RemoteInstance.h"
#include "ServerReceive.h"
#include "ZelLog.h"

namespace {

void CallBack(ReceiveEffects& effects, ZELWAVEHDR* header) {
  if (!zelRemoteInstance.dwCallback) return;
  LOG_MESSAGE("Calling Driver Callback");
  effects.Notify(kCallbackWimData, reinterpret_cast<uintptr_t>(header));
  LOG_MESSAGE("after Driver Callback");
}

// The header never claims more bytes than its buffer holds.
uint32_t BytesFitting(const ZELWAVEHDR* header, uint32_t bytes) {
  if (bytes <= header->dwBufferLength) return bytes;
  LOG_ERROR_CODE(bytes, "recorded block larger than the record buffer, cut to the buffer");
  return header->dwBufferLength;
}

void DeliverBlock(const RECORDEDDATAELEMENT* block, ZELWAVEHDR* header, ReceiveEffects& effects) {
  uint32_t bytes = BytesFitting(header, block->dwSize);
  header->dwBytesRecorded = bytes;
  LOG_MESSAGE("======= second memcopy =========");
  LOG_VALUE("lpData", "%p", header->lpData);
  LOG_VALUE("dwBufferLength", "%u", header->dwBufferLength);
  LOG_VALUE("dwUser", "%p", reinterpret_cast<void*>(header->dwUser));
  LOG_VALUE("dwFlags", "%x", block->dwFlags);
  LOG_VALUE("dwBytesRecorded", "%u", header->dwBytesRecorded);
  if (bytes && header->lpData) memcpy(header->lpData, block->pData, bytes);
  // Done only once the data is in: an application that polls WHDR_DONE
  // reads the buffer at once.
  MarkHeaderReturned(header, block->dwFlags);
  LOG_MESSAGE("======= position, peak, signal update ======");
  zelRemoteInstance.dwPosition = block->dwPosition;
  zelRemoteInstance.wCurrentPeak = block->wPeak;
  zelRemoteInstance.wCurrentSignal = block->wSignal;
  CallBack(effects, header);
}

void DeliverShortCompletion(const RECORDEDDATAELEMENT* block, ZELWAVEHDR* header, ReceiveEffects& effects) {
  header->dwBytesRecorded = BytesFitting(header, block->dwBytesRecorded);
  MarkHeaderReturned(header, block->dwFlags);
  zelRemoteInstance.wCurrentPeak = block->wPeak;
  zelRemoteInstance.wCurrentSignal = block->wSignal;
  CallBack(effects, header);
}

}  // namespace

uint64_t RecordedDataHeld() { return RecordedDataListBytes() + zelRemoteInstance.dwDataBufferSize; }

uint64_t RecordedDataBound() { return LengthsOfQueuedBuffers().total + kRecordedDataSlack; }

bool RecordedBlockMayBegin(uint32_t size) {
  QueuedBufferLengths lengths = LengthsOfQueuedBuffers();
  if (size > static_cast<uint64_t>(lengths.largest) + kRecordedDataSlack) return false;
  uint64_t after = RecordedDataHeld() + size + sizeof(RECORDEDDATAELEMENT);
  return after <= lengths.total + kRecordedDataSlack;
}

bool RecordedShortCompletionFits() { return RecordedDataHeld() + sizeof(RECORDEDDATAELEMENT) <= RecordedDataBound(); }

void KeepRecordedDataWithinBound() {
  uint64_t bound = RecordedDataBound();
  while (RecordedDataHeld() > bound) {
    if (RECORDEDDATAELEMENT* oldest = TakeOldestRecordedData()) {
      LOG_ERROR_CODE(oldest->dwSize, "recorded block beyond what the record buffers can take, dropped");
      FreeRecordedDataElement(oldest);
    } else {
      LOG_ERROR_CODE(zelRemoteInstance.dwDataBufferSize,
                     "pending recorded block beyond what the record buffers can take, dropped");
      FreePendingBlock();
    }
    CountRecordedDrop(RecordedDrop::OverBound);
  }
}

void DeliverRecordedData(ReceiveEffects& effects) {
  // Playback buffers are never filled with recorded data, and none is kept
  // for them.
  if (zelRemoteInstance.uDeviceType != kDeviceWaveIn) return;
  while (HasRecordedData()) {
    // The header is unlinked before it is filled: once taken off the list no
    // other thread can hand it back as well.
    ZELWAVEHDR* header = PopOldestWavHdr();
    if (!header) break;

    RECORDEDDATAELEMENT* block = TakeOldestRecordedData();
    if (block->bShort)
      DeliverShortCompletion(block, header, effects);
    else
      DeliverBlock(block, header, effects);
    FreeRecordedDataElement(block);
  }
  KeepRecordedDataWithinBound();
}
