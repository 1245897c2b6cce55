#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
// The receive path is part of the channel server: its lines name Server.
#define ZEL_LOG_FILE "MCI/MavroServerExtensionLib/Server.cpp"
#include "ServerReceive.h"

#include <stdlib.h>
#include <string.h>

#include <utility>

#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ReplyExchange.h"
#include "ZelLog.h"

// Handlers compare uDeviceType with the kDevice values while the wire has its own constants; equal
// numbers let a type pass between the two without translation.
static_assert(REMOTE_DEVICE_WAVE_IN == kDeviceWaveIn && REMOTE_DEVICE_WAVE_OUT == kDeviceWaveOut,
              "the wire's device types are the record's");
static_assert(REMOTE_RECV_BUFFER_SIZE == kRemoteRecvBufferSize, "one receive buffer size");

namespace {

bool Registered() { return zelRemoteInstance.dwCallback != 0; }

void NotifyIfRegistered(ReceiveEffects& effects, uint32_t message, uintptr_t param1) {
  if (Registered()) effects.Notify(message, param1);
}

// The header pointer itself travels as param1. Callers have already taken the header off the
// queue, so without a registered callback it goes unreported.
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
  // The client's flags are ANDed into the header's, as the client reports
  // what became of the buffer.
  MarkHeaderReturned(header, header->dwFlags & done.dwFlags);
  zelRemoteInstance.dwPosition = done.peakSignal.dwPosition;
  zelRemoteInstance.wCurrentPeak = done.peakSignal.wPeak;
  zelRemoteInstance.wCurrentSignal = done.peakSignal.wSignal;
  CallBackWithHeader(effects, kCallbackWomDone, header);
}

// Where the answers to the queries land, and how their arrival is logged
// (the wave-in count with the wave-out text as well).
struct QueryAnswer {
  uint16_t wMessageId;
  const char* receivedText;
  std::atomic<uint32_t> ZELREMOTEINSTANCE::*field;
};

// Both the receiver thread and a caller that reads its own reply look up answers here. A
// ValueQuery needs a row in this table, since GetFromClient dereferences what QueryAnswerField
// returns for its id.
const QueryAnswer kQueryAnswers[] = {
    {REMOTEWODM_GETSPEED, "*** REMOTEWODM_GETSPEED received ***", &ZELREMOTEINSTANCE::dwSpeed},
    {REMOTEWODM_GETTONE, "*** REMOTEWODM_GETTONE received ***", &ZELREMOTEINSTANCE::dwTone},
    {REMOTEWODM_GETNUMDEVS, "*** REMOTEWODM_GETNUMDEVS received ***", &ZELREMOTEINSTANCE::dwWaveOutDevs},
    {REMOTEWIDM_GETNUMDEVS, "*** REMOTEWODM_GETNUMDEVS received ***", &ZELREMOTEINSTANCE::dwWaveInDevs},
    {REMOTEWIDM_GETVORLEVEL, "*** REMOTEWIDM_GETVORLEVEL received ***", &ZELREMOTEINSTANCE::dwVorLevel},
    {REMOTEWIDM_GETEOSLEVEL, "*** REMOTEWIDM_GETEOSLEVEL received ***", &ZELREMOTEINSTANCE::dwEosLevel},
    {REMOTEWIDM_GETEOSTIME, "*** REMOTEWIDM_GETEOSTIME received ***", &ZELREMOTEINSTANCE::dwEosTime},
};

const QueryAnswer* FindQueryAnswer(uint16_t wMessageId) {
  for (const QueryAnswer& a : kQueryAnswers)
    if (a.wMessageId == wMessageId) return &a;
  return nullptr;
}

// Completes the pending block: what the last chunk reports and the recorded
// bytes become one element of the recorded-data list, the element taking the
// block itself (no copy).
void CompleteBlock(const ZELREMOTEWIMDATA& chunk, ReceiveEffects& effects) {
  uint32_t allocated = zelRemoteInstance.dwDataBufferSize;
  uint32_t size = chunk.dwBytesRecorded;
  if (size > zelRemoteInstance.dwDataBufferReceived) {
    LOG_ERROR_CODE(chunk.dwBytesRecorded, "dwBytesRecorded beyond the data block, cut to the block");
    size = zelRemoteInstance.dwDataBufferReceived;
  }
  auto element = static_cast<RECORDEDDATAELEMENT*>(calloc(1, sizeof(RECORDEDDATAELEMENT)));
  if (!element) {
    LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
    FreePendingBlock();
    return;
  }
  element->dwFlags = chunk.dwFlags;
  element->dwBytesRecorded = size;
  element->wPeak = chunk.peakSignal.wPeak;
  element->wSignal = chunk.peakSignal.wSignal;
  element->dwPosition = chunk.peakSignal.dwPosition;
  element->pData = std::exchange(zelRemoteInstance.pDataBuffer, nullptr);
  element->dwSize = size;
  FreePendingBlock();
  AppendRecordedData(element, allocated);
  DeliverRecordedData(effects);
}

void LogWimData(const ZELREMOTEWIMDATA& chunk) {
  LOG_MESSAGE("*** REMOTEWIDM_WIM_DATA ***");
  LOG_VALUE("dwInstance", "%u", chunk.dwInstance);
  LOG_VALUE("dwwavHdr", "%u", chunk.dwwavHdr);
  LOG_VALUE("dwFlags", "%x", chunk.dwFlags);
  LOG_VALUE("dwBytesRecorded", "%u", chunk.dwBytesRecorded);
  LogPeakSignal(chunk.peakSignal);
  LOG_VALUE("ulTotalSizeOfData", "%u", chunk.ulTotalSizeOfData);
  LOG_VALUE("ulBytesSent", "%u", chunk.ulBytesSent);
  LOG_VALUE("usActualBufferSize", "%u", chunk.usActualBufferSize);
}

// The pending block's buffer for a first chunk's block; false when the block
// is refused (beyond the bound) or its memory cannot be had.
bool BeginBlock(const ZELREMOTEWIMDATA& chunk) {
  if (chunk.ulTotalSizeOfData > kMaxRecordedBlockSize) {
    LOG_ERROR_CODE(chunk.ulTotalSizeOfData, "Insufficient memory for data buffer => canceling work.");
    CountRecordedDrop(RecordedDrop::OverBound);
    return false;
  }
  if (!RecordedBlockMayBegin(chunk.ulTotalSizeOfData)) {
    LOG_ERROR_CODE(chunk.ulTotalSizeOfData,
                   "REMOTEWIDM_WIM_DATA block beyond what the record buffers can take, dropped");
    CountRecordedDrop(RecordedDrop::OverBound);
    return false;
  }
  zelRemoteInstance.pDataBuffer =
      static_cast<uint8_t*>(calloc(1, chunk.ulTotalSizeOfData ? chunk.ulTotalSizeOfData : 1));
  if (!zelRemoteInstance.pDataBuffer) {
    LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
    return false;
  }
  zelRemoteInstance.dwDataBufferSize = chunk.ulTotalSizeOfData;
  zelRemoteInstance.dwDataBufferReceived = 0;
  return true;
}

// Whether a later chunk (ulBytesSent above 0) continues the pending block
// exactly where it stands; the chunk is dropped otherwise, the block kept
// for its right continuation.
bool ContinuesPendingBlock(const ZELREMOTEWIMDATA& chunk) {
  const char* refusal = nullptr;
  uint32_t code = chunk.ulBytesSent;
  if (!zelRemoteInstance.pDataBuffer) {
    refusal = "REMOTEWIDM_WIM_DATA continues no block, dropped";
  } else if (chunk.ulTotalSizeOfData != zelRemoteInstance.dwDataBufferSize) {
    refusal = "REMOTEWIDM_WIM_DATA of another block size than its block, dropped";
    code = chunk.ulTotalSizeOfData;
  } else if (chunk.ulBytesSent != zelRemoteInstance.dwDataBufferReceived) {
    refusal = "REMOTEWIDM_WIM_DATA not where its block stands, dropped";
  }
  if (!refusal) return true;
  LOG_ERROR_CODE(code, refusal);
  CountRecordedDrop(RecordedDrop::OutOfSequence);
  return false;
}

void HandleWimData(const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  ZELREMOTEWIMDATA chunk;
  if (!Decode(message, size, chunk)) return;
  LogWimData(chunk);
  if (zelRemoteInstance.uDeviceType != kDeviceWaveIn) {
    // No record buffer will ever take it: nothing is kept.
    LOG_ERROR_CODE(chunk.ulBytesSent, "REMOTEWIDM_WIM_DATA while no record device is open, dropped");
    CountRecordedDrop(RecordedDrop::NoRecordDevice);
    return;
  }
  // Buffers handed back since the last chunk may leave less room.
  KeepRecordedDataWithinBound();

  // A first chunk while a block is pending: the client started over.
  bool startsBlock = chunk.ulBytesSent == 0;
  uint32_t blockSize = startsBlock ? chunk.ulTotalSizeOfData : zelRemoteInstance.dwDataBufferSize;
  ChunkFit fit = FitOfRecordedChunk(chunk, blockSize);
  if (fit == ChunkFit::LargerThanAChunk) {
    LOG_ERROR_CODE(chunk.usActualBufferSize, "REMOTEWIDM_WIM_DATA chunk larger than a chunk, dropped");
    return;
  }
  if (startsBlock && zelRemoteInstance.pDataBuffer) {
    LOG_ERROR_TEXT("REMOTEWIDM_WIM_DATA starts a new block, the pending one is dropped");
    FreePendingBlock();
  }
  if (!startsBlock && !ContinuesPendingBlock(chunk)) return;
  if (fit == ChunkFit::BeyondTheBlock) {
    LOG_ERROR_CODE(chunk.ulBytesSent, "REMOTEWIDM_WIM_DATA chunk outside its data block, dropped");
    CountRecordedDrop(RecordedDrop::OutOfSequence);
    return;
  }
  if (startsBlock && !BeginBlock(chunk)) return;
  memcpy(zelRemoteInstance.pDataBuffer + chunk.ulBytesSent, chunk.data.data(), chunk.usActualBufferSize);
  zelRemoteInstance.dwDataBufferReceived += chunk.usActualBufferSize;
  if (zelRemoteInstance.dwDataBufferReceived == zelRemoteInstance.dwDataBufferSize) CompleteBlock(chunk, effects);
}

void HandleWimDataShort(const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  ZELREMOTEWIMDATASHORT completion;
  if (!Decode(message, size, completion)) return;
  LOG_MESSAGE("*** REMOTEWIDM_WIM_DATA_SHORT ***");
  LOG_VALUE("dwFlags", "%x", completion.dwFlags);
  LOG_VALUE("dwBytesRecorded", "%u", completion.dwBytesRecorded);
  LogPeakSignal(completion.peakSignal);
  if (zelRemoteInstance.uDeviceType != kDeviceWaveIn) {
    LOG_ERROR_CODE(completion.dwBytesRecorded, "REMOTEWIDM_WIM_DATA_SHORT while no record device is open, dropped");
    CountRecordedDrop(RecordedDrop::NoRecordDevice);
    return;
  }
  KeepRecordedDataWithinBound();
  if (!RecordedShortCompletionFits()) {
    LOG_ERROR_CODE(completion.dwBytesRecorded,
                   "REMOTEWIDM_WIM_DATA_SHORT beyond what the record buffers can take, dropped");
    CountRecordedDrop(RecordedDrop::OverBound);
    return;
  }
  auto element = static_cast<RECORDEDDATAELEMENT*>(calloc(1, sizeof(RECORDEDDATAELEMENT)));
  if (!element) {
    LOG_ERROR_TEXT("Insufficient memory for data buffer => canceling work.");
    return;
  }
  element->bShort = 1;
  element->dwFlags = completion.dwFlags;
  element->dwBytesRecorded = completion.dwBytesRecorded;
  element->wPeak = completion.peakSignal.wPeak;
  element->wSignal = completion.peakSignal.wSignal;
  AppendRecordedData(element, 0);
  DeliverRecordedData(effects);
}

// The client's notifications that become one callback each, and the text
// that announces them (REMOTEWODM_ERR is logged as an error as well).
struct Notification {
  uint16_t wMessageId;
  const char* receivedText;
  uint32_t callback;
  bool bWithParam;  // the callback carries the message's dwParam1
  bool bAlsoError;
};

// The last two columns are bWithParam and bAlsoError: VOR and EOS pass a value on, the others call
// back with 0.
const Notification kNotifications[] = {
    {REMOTEWIDM_VOR, "*** REMOTEWIDM_VOR received ***", WIM_VOR, true, false},
    {REMOTEWIDM_EOS, "*** REMOTEWIDM_EOS received ***", WIM_EOS, true, false},
    {REMOTEWIDM_RTV, "*** REMOTEWIDM_RTV received ***", WIM_RTV, false, false},
    {REMOTEWODM_RTV, "*** REMOTEWODM_RTV received ***", WOM_RTV, false, false},
    {REMOTEWIDM_ERR, "*** REMOTEWIDM_ERR received ***", WIM_ERR, false, false},
    {REMOTEWODM_ERR, "*** REMOTEWODM_ERR received ***", WOM_ERR, false, true},
};

// Without a parameter the id alone is enough and nothing is decoded. With one, a message that does
// not decode causes no callback.
void HandleNotification(const Notification& n, const uint8_t* message, uint32_t size, ReceiveEffects& effects) {
  if (!n.bWithParam) {
    LOG_MESSAGE(n.receivedText);
    if (n.bAlsoError) LOG_ERROR_TEXT(n.receivedText);
    NotifyIfRegistered(effects, n.callback, 0);
    return;
  }
  ZELREMOTEPARAM param;
  if (!Decode(message, size, param)) return;
  LOG_MESSAGE(n.receivedText);
  LOG_VALUE("dwParam1", "%u", param.dwParam1);
  NotifyIfRegistered(effects, n.callback, param.dwParam1);
}

const Notification* FindNotification(uint16_t wMessageId) {
  for (const Notification& n : kNotifications)
    if (n.wMessageId == wMessageId) return &n;
  return nullptr;
}

// What handling one message means for the walk.
enum class AfterMessage { Next, SkipByte, EndWalk, CloseAcknowledged };

AfterMessage HandleMessage(uint16_t id, const uint8_t* message, uint32_t left, ReceiveEffects& effects) {
  switch (id) {
    case 0:
      LOG_MESSAGE("no more Data");
      return AfterMessage::EndWalk;
    case REMOTE_END:
      LOG_MESSAGE("*** REMOTE_END ***");
      return AfterMessage::EndWalk;
    case REMOTE_CLOSE:
      LOG_MESSAGE("REMOTE_CLOSE");
      // Only the acknowledgement of the close in flight ends the device.
      return ReplyExchange::Instance().Offer(message, left) ? AfterMessage::CloseAcknowledged : AfterMessage::Next;
    case REMOTE_DISCONNECT:
      LOG_MESSAGE("*** REMOTE_DISCONNECT ***");
      HandleDeviceLost(effects);
      return AfterMessage::EndWalk;
    case REMOTEWODM_WOM_DONE:
      HandleWomDone(message, left, effects);
      return AfterMessage::Next;
    case REMOTEWIDM_WIM_DATA:
      HandleWimData(message, left, effects);
      return AfterMessage::Next;
    case REMOTEWIDM_WIM_DATA_SHORT:
      HandleWimDataShort(message, left, effects);
      return AfterMessage::Next;
    default:
      break;
  }
  if (IsReplyMessage(id)) {
    // A query's answer (or a stray open answer) is the waiting request's
    // when it is of its id, which takes it; any other answers nothing.
    if (ReplyExchange::Instance().Offer(message, left)) effects.SignalGetMsgEvent();
    return AfterMessage::Next;
  }
  if (const Notification* n = FindNotification(id)) {
    HandleNotification(*n, message, left, effects);
    return AfterMessage::Next;
  }
  LOG_VALUE("*((PZELREMOTEHEADSHORT)(g_byRemoteRecvBuffer+i))", "%u", id);
  LOG_ERROR_TEXT("default => shalt not be");
  return AfterMessage::SkipByte;
}

// A message of the protocol must lie whole in what was read.
bool WholeInBuffer(uint16_t id, uint32_t left) {
  // Unknown ids pass, so that HandleMessage can log and skip them. A known message of 20 bytes
  // with 12 left fails.
  if (!IsKnownMessageId(id) || ClientToServerMessageSize(id) <= left) return true;
  LOG_ERROR_CODE(id, "message cut short in the receive buffer");
  return false;
}

}  // namespace

void EndDevice(ReceiveEffects& effects, bool holdsReadRight) {
  DeviceReceiverEnded();
  zelRemoteInstance.dwRemoteSrvThreadId = 0;
  // Comes before the event because AskClient tests ReadSemaphore to decide whether it reads the
  // reply itself. A thread that does not hold the right must not release it.
  if (holdsReadRight) effects.ReleaseReadRight();
  effects.SignalGetMsgEvent();
  effects.ReleaseDevice();
}

void HandleDeviceLost(ReceiveEffects& effects) {
  // Lost first: a header a callback hands in again during the flush is
  // refused, not left queued for nobody.
  if (!DeviceLost()) return;
  ReturnQueuedHeadersWithError("Disconnect- returning sent buffers", effects);
  if (zelRemoteInstance.uDeviceType == kDeviceWaveOut && Registered()) {
    LOG_ERROR_CODE(0, "send RTV message");
    effects.Notify(WOM_RTV, 0);
  }
}

void ReturnQueuedHeadersWithError(const char* perBufferText, ReceiveEffects& effects) {
  uint32_t bufferMessage = zelRemoteInstance.uDeviceType == kDeviceWaveOut ? kCallbackWomDone : kCallbackWimData;
  while (ZELWAVEHDR* header = PopOldestWavHdr()) {
    if (!Registered()) {
      // An application without a callback polls its headers.
      MarkHeaderReturned(header, header->dwFlags);
      continue;
    }
    if (perBufferText) LOG_ERROR_TEXT(perBufferText);
    MarkHeaderReturned(header, header->dwFlags | kHeaderReturnedWithError);
    CallBackWithHeader(effects, bufferMessage, header);
  }
  if (Registered()) {
    LOG_ERROR_CODE(0, "send ERR-message");
    effects.Notify(zelRemoteInstance.uDeviceType == kDeviceWaveOut ? WOM_ERR : WIM_ERR, 0);
  }
}

std::atomic<uint32_t>* QueryAnswerField(uint16_t wMessageId) {
  const QueryAnswer* answer = FindQueryAnswer(wMessageId);
  return answer ? &(zelRemoteInstance.*answer->field) : nullptr;
}

const char* StoreQueryAnswer(const uint8_t* message, uint32_t length) {
  ZELREMOTEQUERYREPLY reply;
  if (!Decode(message, length, reply)) return nullptr;
  const QueryAnswer* answer = FindQueryAnswer(reply.wMessageId);
  if (!answer) return nullptr;
  // The field is atomic: the receiver thread may store here while another thread loads the value.
  zelRemoteInstance.*answer->field = reply.dwValue;
  return answer->receivedText;
}

// Walks the buffer until no id can be read or a message ends it. With 40 bytes and a first message
// of 12, the second is looked for at offset 12 with 28 left.
WalkOutcome HandleReceivedMessages(const uint8_t* buffer, uint32_t length, ReceiveEffects& effects) {
  uint32_t offset = 0;
  uint16_t id = 0;
  while (ReadMessageId(buffer + offset, length - offset, id)) {
    LOG_VALUE("ulen", "%u", length);
    LOG_VALUE("i", "%u", offset);
    LOG_VALUE("PZELREMOTEHEADSHORT", "%u", id);
    const uint8_t* message = buffer + offset;
    uint32_t left = length - offset;
    // The rest of a cut message is not in this buffer, so there is nothing further to step to.
    // Continue keeps the receiver reading.
    if (!WholeInBuffer(id, left)) return WalkOutcome::Continue;
    switch (HandleMessage(id, message, left, effects)) {
      case AfterMessage::CloseAcknowledged:
        return WalkOutcome::CloseAcknowledged;
      case AfterMessage::EndWalk:
        return WalkOutcome::Continue;
      case AfterMessage::SkipByte:
        offset += 1;
        break;
      case AfterMessage::Next:
        // The step is the protocol's size for the id, not what the handler used. An id handled
        // with Next needs a size above zero, or the walk would stay on the same message.
        offset += ClientToServerMessageSize(id);
        break;
    }
  }
  return WalkOutcome::Continue;
}
