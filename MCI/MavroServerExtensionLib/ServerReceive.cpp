#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The receive path is part of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "ServerReceive.h"

#include <stdlib.h>
#include <string.h>

#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ZelLog.h"

static_assert(REMOTE_DEVICE_WAVE_IN == kDeviceWaveIn && REMOTE_DEVICE_WAVE_OUT == kDeviceWaveOut,
              "the wire's device types are the record's");
static_assert(REMOTE_RECV_BUFFER_SIZE == kRemoteRecvBufferSize, "one receive buffer size");

namespace {

constexpr uint32_t kWimDataContentSize = ZELREMOTEWIMDATA::kWireSize - 2;
constexpr uint32_t kWimDataShortContentSize = REMOTEWIDM_WIM_DATA_HEAD_SIZE;

bool Registered() { return zelRemoteInstance.dwCallback != 0; }

void NotifyIfRegistered(ReceiveEffects& effects, uint32_t message, uintptr_t param1) {
  if (Registered()) effects.Notify(message, param1);
}

void CallBackWithHeader(ReceiveEffects& effects, uint32_t message, ZELWAVEHDR* header) {
  if (!Registered()) return;
  LOG_MESSAGE("Calling Driver Callback");
  effects.Notify(message, reinterpret_cast<uintptr_t>(header));
  LOG_MESSAGE("after Driver Callback");
}

void LogPeakSignal(const zelremotePeakSignal& p) {
  LOG_VALUE("wPeak", "%u", p.wPeak);
  LOG_VALUE("wSignal", "%u", p.wSignal);
  LOG_VALUE("dwPosition", "%u", p.dwPosition);
}

void HandleWomDone(const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  ZELREMOTEWOMDONE done;
  if (!Decode(message, size, done)) return;
  LOG_MESSAGE("***REMOTEWODM_WOM_DONE received***");
  LOG_VALUE("dwInstance", "%u", done.dwInstance);
  LOG_VALUE("dwwavHdr", "%u", done.dwwavHdr);
  LOG_VALUE("dwFlags", "%x", done.dwFlags);
  LogPeakSignal(done.peakSignal);

  if (zelRemoteInstance.uDeviceType != kDeviceWaveOut) {
    // Record buffers come back with recorded data, never as played.
    LOG_ERROR_TEXT("REMOTEWODM_WOM_DONE while no playback device is open");
    return;
  }
  ZELWAVEHDR* header = PopOldestWavHdr();
  if (!header) {
    // Nothing the client could have played: no header to return.
    LOG_ERROR_TEXT("REMOTEWODM_WOM_DONE without a queued buffer");
    return;
  }
  header->dwFlags &= done.dwFlags;
  zelRemoteInstance.dwPosition = done.peakSignal.dwPosition;
  zelRemoteInstance.wCurrentPeak = done.peakSignal.wPeak;
  zelRemoteInstance.wCurrentSignal = done.peakSignal.wSignal;
  CallBackWithHeader(effects, kCallbackWomDone, header);
}

void StoreValueReply(const uint8_t* message, uint32_t size, const char* text, std::atomic<uint32_t>& field,
                     ReceiveEffects& effects) {
  ZELREMOTEVALUE value;
  if (!Decode(message, size, value)) return;
  LOG_MESSAGE(text);
  field = value.dwValue;
  effects.SignalGetMsgEvent();
}

void StoreDeviceCount(const uint8_t* message, uint32_t size, std::atomic<uint32_t>& field, ReceiveEffects& effects) {
  ZELREMOTENUMDEVS count;
  if (!Decode(message, size, count)) return;
  LOG_MESSAGE("*** REMOTEWODM_GETNUMDEVS received ***");
  field = count.dwNumDevs;
  effects.SignalGetMsgEvent();
}

void DropPendingBlock() {
  free(zelRemoteInstance.pDataBuffer);
  zelRemoteInstance.pDataBuffer = nullptr;
  zelRemoteInstance.dwDataBufferSize = 0;
}

void AppendRecorded(RECORDEDDATAELEMENT* element) {
  RECORDEDDATAELEMENT** tail = &pRecordedDataList;
  while (*tail) tail = &(*tail)->pNext;
  *tail = element;
}

// Completes the pending block: its last chunk's content and the recorded
// bytes become one element of the recorded-data list.
void CompleteBlock(const uint8_t* message, uint32_t dwBytesRecorded, ReceiveEffects& effects) {
  uint32_t size = dwBytesRecorded;
  if (size > zelRemoteInstance.dwDataBufferSize) {
    LOG_ERROR_CODE(dwBytesRecorded, "dwBytesRecorded beyond the data block, cut to the block");
    size = zelRemoteInstance.dwDataBufferSize;
  }
  auto element = static_cast<RECORDEDDATAELEMENT*>(calloc(1, sizeof(RECORDEDDATAELEMENT)));
  uint8_t* content = static_cast<uint8_t*>(malloc(kWimDataContentSize));
  uint8_t* data = static_cast<uint8_t*>(malloc(size ? size : 1));
  if (!element || !content || !data) {
    LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
    free(element);
    free(content);
    free(data);
    DropPendingBlock();
    return;
  }
  memcpy(content, message + 2, kWimDataContentSize);
  PutWireU32(content + 12, size);
  memcpy(data, zelRemoteInstance.pDataBuffer, size);
  element->pContent = content;
  element->pData = data;
  element->dwSize = size;
  AppendRecorded(element);
  DropPendingBlock();
  DeliverRecordedData(effects);
}

void HandleWimData(const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  ZELREMOTEWIMDATA chunk;
  if (!Decode(message, size, chunk)) return;
  LOG_MESSAGE("*** REMOTEWIDM_WIM_DATA ***");
  LOG_VALUE("dwInstance", "%u", chunk.dwInstance);
  LOG_VALUE("dwwavHdr", "%u", chunk.dwwavHdr);
  LOG_VALUE("dwFlags", "%x", chunk.dwFlags);
  LOG_VALUE("dwBytesRecorded", "%u", chunk.dwBytesRecorded);
  LogPeakSignal(chunk.peakSignal);
  LOG_VALUE("ulTotalSizeOfData", "%u", chunk.ulTotalSizeOfData);
  LOG_VALUE("ulBytesSent", "%u", chunk.ulBytesSent);
  LOG_VALUE("usActualBufferSize", "%u", chunk.usActualBufferSize);

  if (chunk.usActualBufferSize > REMOTEWIDM_WIM_DATA_CHUNK_SIZE) {
    LOG_ERROR_CODE(chunk.usActualBufferSize, "REMOTEWIDM_WIM_DATA chunk larger than a chunk, dropped");
    return;
  }
  // A first chunk while a block is pending: the client started over.
  if (zelRemoteInstance.pDataBuffer && chunk.ulBytesSent == 0) {
    LOG_ERROR_TEXT("REMOTEWIDM_WIM_DATA starts a new block, the pending one is dropped");
    DropPendingBlock();
  }
  if (!zelRemoteInstance.pDataBuffer) {
    if (chunk.ulTotalSizeOfData > kMaxRecordedBlockSize) {
      LOG_ERROR_CODE(chunk.ulTotalSizeOfData, "Insufficient memory for data buffer => canceling work.");
      return;
    }
    zelRemoteInstance.pDataBuffer = static_cast<uint8_t*>(calloc(1, chunk.ulTotalSizeOfData ? chunk.ulTotalSizeOfData : 1));
    if (!zelRemoteInstance.pDataBuffer) {
      LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
      return;
    }
    zelRemoteInstance.dwDataBufferSize = chunk.ulTotalSizeOfData;
  }
  uint64_t end = static_cast<uint64_t>(chunk.ulBytesSent) + chunk.usActualBufferSize;
  if (end > zelRemoteInstance.dwDataBufferSize) {
    LOG_ERROR_CODE(chunk.ulBytesSent, "REMOTEWIDM_WIM_DATA chunk outside its data block, dropped");
    return;
  }
  memcpy(zelRemoteInstance.pDataBuffer + chunk.ulBytesSent, chunk.data.data(), chunk.usActualBufferSize);
  if (end >= chunk.ulTotalSizeOfData) CompleteBlock(message, chunk.dwBytesRecorded, effects);
}

void HandleWimDataShort(const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  ZELREMOTEWIMDATASHORT completion;
  if (!Decode(message, size, completion)) return;
  LOG_MESSAGE("*** REMOTEWIDM_WIM_DATA_SHORT ***");
  LOG_VALUE("dwFlags", "%x", completion.dwFlags);
  LOG_VALUE("dwBytesRecorded", "%u", completion.dwBytesRecorded);
  LogPeakSignal(completion.peakSignal);
  auto element = static_cast<RECORDEDDATAELEMENT*>(calloc(1, sizeof(RECORDEDDATAELEMENT)));
  uint8_t* content = static_cast<uint8_t*>(malloc(kWimDataShortContentSize));
  if (!element || !content) {
    LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
    free(element);
    free(content);
    return;
  }
  memcpy(content, message + 2, kWimDataShortContentSize);
  element->pShortContent = content;
  AppendRecorded(element);
  DeliverRecordedData(effects);
}

void HandleParam(const uint8_t* message, uint32_t size, const char* text, uint32_t callback,
                 ReceiveEffects& effects) {
  ZELREMOTEPARAM param;
  if (!Decode(message, size, param)) return;
  LOG_MESSAGE(text);
  LOG_VALUE("dwParam1", "%u", param.dwParam1);
  NotifyIfRegistered(effects, callback, param.dwParam1);
}

void HandleDisconnect(ReceiveEffects& effects) {
  LOG_MESSAGE("*** REMOTE_DISCONNECT ***");
  HandleDeviceLost(effects);
}

}  // namespace

void EndDevice(ReceiveEffects& effects, bool holdsReadRight) {
  zelRemoteInstance.bOpenSucceeded = 0;
  zelRemoteInstance.bOpen = 0;
  zelRemoteInstance.bClosePending = 0;
  zelRemoteInstance.dwRemoteSrvThreadId = 0;
  if (holdsReadRight) effects.ReleaseReadRight();
  effects.SignalGetMsgEvent();
  effects.ReleaseDevice();
}

void HandleDeviceLost(ReceiveEffects& effects) {
  if (zelRemoteInstance.bOpen) ReturnQueuedHeadersWithError("Disconnect- returning sent buffers", effects);
  if (zelRemoteInstance.uDeviceType == kDeviceWaveOut && Registered()) {
    LOG_ERROR_CODE(0, "send RTV message");
    effects.Notify(WOM_RTV, 0);
  }
  zelRemoteInstance.bClosePending = 1;
}

void ReturnQueuedHeadersWithError(const char* perBufferText, ReceiveEffects& effects) {
  uint32_t bufferMessage = zelRemoteInstance.uDeviceType == kDeviceWaveOut ? kCallbackWomDone : kCallbackWimData;
  while (ZELWAVEHDR* header = PopOldestWavHdr()) {
    if (!Registered()) continue;
    if (perBufferText) LOG_ERROR_TEXT(perBufferText);
    header->dwFlags |= kHeaderReturnedWithError;
    CallBackWithHeader(effects, bufferMessage, header);
  }
  if (Registered()) {
    LOG_ERROR_CODE(0, "send ERR-message");
    effects.Notify(zelRemoteInstance.uDeviceType == kDeviceWaveOut ? WOM_ERR : WIM_ERR, 0);
  }
}

WalkOutcome HandleReceivedMessages(const uint8_t* buffer, uint32_t length, ReceiveEffects& effects) {
  uint32_t offset = 0;
  while (offset + ZELREMOTEHEADSHORT::kWireSize <= length) {
    LOG_VALUE("ulen", "%u", length);
    LOG_VALUE("i", "%u", offset);
    const uint8_t* message = buffer + offset;
    uint32_t left = length - offset;
    uint16_t id = GetWireU16(message);
    LOG_VALUE("PZELREMOTEHEADSHORT", "%u", id);
    uint32_t size = ClientToServerMessageSize(id);
    if (IsKnownMessageId(id) && size > left) {
      LOG_ERROR_CODE(id, "message cut short in the receive buffer");
      return WalkOutcome::Continue;
    }
    switch (id) {
      case 0:
        LOG_MESSAGE("no more Data");
        return WalkOutcome::Continue;
      case REMOTE_END:
        LOG_MESSAGE("*** REMOTE_END ***");
        return WalkOutcome::Continue;
      case REMOTE_CLOSE:
        LOG_MESSAGE("REMOTE_CLOSE");
        return WalkOutcome::CloseAcknowledged;
      case REMOTEWODM_WOM_DONE:
        HandleWomDone(message, left, effects);
        break;
      case REMOTEWODM_GETSPEED:
        StoreValueReply(message, left, "*** REMOTEWODM_GETSPEED received ***", zelRemoteInstance.dwSpeed, effects);
        break;
      case REMOTEWODM_GETTONE:
        StoreValueReply(message, left, "*** REMOTEWODM_GETTONE received ***", zelRemoteInstance.dwTone, effects);
        break;
      case REMOTEWODM_GETNUMDEVS:
        StoreDeviceCount(message, left, zelRemoteInstance.dwWaveOutDevs, effects);
        break;
      case REMOTEWIDM_GETNUMDEVS:
        StoreDeviceCount(message, left, zelRemoteInstance.dwWaveInDevs, effects);
        break;
      case REMOTEWIDM_GETVORLEVEL:
        StoreValueReply(message, left, "*** REMOTEWIDM_GETVORLEVEL received ***", zelRemoteInstance.dwVorLevel,
                        effects);
        break;
      case REMOTEWIDM_GETEOSLEVEL:
        StoreValueReply(message, left, "*** REMOTEWIDM_GETEOSLEVEL received ***", zelRemoteInstance.dwEosLevel,
                        effects);
        break;
      case REMOTEWIDM_GETEOSTIME:
        StoreValueReply(message, left, "*** REMOTEWIDM_GETEOSTIME received ***", zelRemoteInstance.dwEosTime,
                        effects);
        break;
      case REMOTEWIDM_WIM_DATA:
        HandleWimData(message, left, effects);
        break;
      case REMOTEWIDM_WIM_DATA_SHORT:
        HandleWimDataShort(message, left, effects);
        break;
      case REMOTEWIDM_VOR:
        HandleParam(message, left, "*** REMOTEWIDM_VOR received ***", WIM_VOR, effects);
        break;
      case REMOTEWIDM_EOS:
        HandleParam(message, left, "*** REMOTEWIDM_EOS received ***", WIM_EOS, effects);
        break;
      case REMOTEWIDM_RTV:
        LOG_MESSAGE("*** REMOTEWIDM_RTV received ***");
        NotifyIfRegistered(effects, WIM_RTV, 0);
        break;
      case REMOTEWODM_RTV:
        LOG_MESSAGE("*** REMOTEWODM_RTV received ***");
        NotifyIfRegistered(effects, WOM_RTV, 0);
        break;
      case REMOTEWIDM_ERR:
        LOG_MESSAGE("*** REMOTEWIDM_ERR received ***");
        NotifyIfRegistered(effects, WIM_ERR, 0);
        break;
      case REMOTEWODM_ERR:
        LOG_MESSAGE("*** REMOTEWODM_ERR received ***");
        LOG_ERROR_TEXT("*** REMOTEWODM_ERR received ***");
        NotifyIfRegistered(effects, WOM_ERR, 0);
        break;
      case REMOTE_DISCONNECT:
        HandleDisconnect(effects);
        return WalkOutcome::Continue;
      default:
        LOG_VALUE("*((PZELREMOTEHEADSHORT)(g_byRemoteRecvBuffer+i))", "%u", id);
        LOG_ERROR_TEXT("default => shalt not be");
        size = 1;
        break;
    }
    offset += size;
  }
  return WalkOutcome::Continue;
}
