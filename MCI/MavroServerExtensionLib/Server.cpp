// The command sender (requests written whole, their replies read or awaited)
// and the reading of whole messages from the channel.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "Server.h"

#include <mmsystem.h>

#include <atomic>
#include <vector>

#include "AudioServerReader.h"
#include "CallbackDelivery.h"
#include "CheckedWait.h"
#include "DeviceLife.h"
#include "INIT.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"
#include "VMWareHorizonServerImpl.h"
#include "ZelLog.h"

namespace {

constexpr int kWriteAttempts = 2;

bool WriteWholeMessage(const void* message, ULONG ulLength, bool& shortWrite) {
  ULONG written = 0;
  bool result = WriteVirtualChannel(message, ulLength, &written);
  shortWrite = result && written != ulLength;
  return result;
}

}  // namespace

namespace {

// Reads messages until the reply of the request in flight, with the right to
// read the channel; the reply is copied out before that right is given back.
ReplyOutcome ReadReplyOf(uint16_t wMessageId, uint8_t* reply) {
  SemaphoreHold readRight(zelRemoteInstance.ReadSemaphore, kAnswerWaitMs, kReadRightHolderTakes,
                          "ReadSemaphore for a reply read");
  if (!readRight.Held()) {
    // Another thread is reading the channel; reading now would tear its
    // messages apart, so the command fails.
    LOG_ERROR_TEXT("Timeout when waiting for ReadSemaphore");
    return ReplyOutcome::NotRead;
  }
  ReplyExchange& exchange = ReplyExchange::Instance();
  uint8_t message[REMOTE_RECV_READ_LIMIT];
  for (int read = 0; read <= kStrayMessagesBeforeTheReply; ++read) {
    uint32_t length = 0;
    // After messages of other ids, no more: the client answered with another
    // message, not with none.
    if (!ReadFullMessageFromVirtualChannel(message, sizeof message, &length))
      return read == 0 ? ReplyOutcome::NotRead : ReplyOutcome::OtherAnswer;
    // No device is open, so a message of another id answers nothing of this
    // request: an exchange that ended without its reader left it in the
    // channel (the answer to a query that gave up, the acknowledgement of
    // the close of a device that had ended). Taken for the reply it would
    // put every later exchange one message behind.
    if (GetWireU16(message) != wMessageId && read == kStrayMessagesBeforeTheReply) break;
    if (exchange.Offer(message, length)) {
      exchange.Take(reply);
      return ReplyOutcome::Answered;
    }
  }
  return ReplyOutcome::OtherAnswer;
}

// The request in flight, from its send to its end.
class RequestInFlight {
 public:
  explicit RequestInFlight(const void* message) {
    ReplyExchange::Instance().Expect(GetWireU16(static_cast<const uint8_t*>(message)));
  }
  ~RequestInFlight() { ReplyExchange::Instance().End(); }
  RequestInFlight(const RequestInFlight&) = delete;
  RequestInFlight& operator=(const RequestInFlight&) = delete;
};

}  // namespace

RankedMutex& ExchangeLock() {
  static RankedMutex lock(LockRank::Exchange, "exchange");
  return lock;
}

namespace {

// The channel went while a device is open: the device is lost at once, before
// any reopen, and the application hears of it on this thread once its locks
// are given back. The receiver thread ends at its next look; the channel is
// opened again by the next request that needs it.
bool LoseOpenDevice() {
  if (CurrentDeviceState() != DeviceState::Open || !DeviceOpenSucceeded()) return false;
  LOG_ERROR_TEXT("Virtual channel lost while the device is open");
  WindowsReceiveEffects effects;
  HandleDeviceLost(effects);
  return true;
}

bool WriteCommand(const void* message, ULONG ulLength) {
  bool written = false;
  for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
    bool shortWrite = false;
    if (WriteWholeMessage(message, ulLength, shortWrite)) {
      if (shortWrite) {
        LOG_ERROR_CODE(0, "Not all data could be written");
        return false;
      }
      written = true;
      break;
    }
    DWORD error = GetLastError();
    LOG_ERROR_CODE(error, "Write to Virtual Channel Failed");
    if (!IsChannelLostError(error)) break;
    // What the message was for went with the device.
    if (LoseOpenDevice()) return false;
    LOG_MESSAGE("Trying to reopen channels");
    ReopenVirtualChannel();
  }

  if (!written) {
    LOG_ERROR_CODE(GetLastError(), "Write to Virtual Channel Failed");
    // Only an application whose open has succeeded hears of it: a device
    // being opened (or closed since) still holds the callback fields of an
    // earlier application.
    if (DeviceOpenSucceeded()) {
      WindowsReceiveEffects effects;
      ReturnQueuedHeadersWithError(nullptr, effects);
    }
    return false;
  }
  return true;
}

}  // namespace

bool SrvSendCommand(const void* message, uint8_t* replyBuffer, ULONG ulLength) {
  auto scope = LOG_TRACE_SCOPE("SrvSendCommand()");
  if (message) LOG_TRACE_VALUE("  message", "%d", GetWireU16(static_cast<const uint8_t*>(message)));
  LOG_TRACE_VALUE("  ulLength=", "%d", ulLength);
  if (!replyBuffer) {
    if (!WriteCommand(message, ulLength)) return false;
    LOG_MESSAGE("Send complete (no immediate Reply Required).");
    return true;
  }
  return SrvExchange(message, ulLength, replyBuffer) == ReplyOutcome::Answered;
}

ReplyOutcome SrvExchange(const void* message, ULONG ulLength, uint8_t* reply) {
  RequestInFlight request(message);
  if (!WriteCommand(message, ulLength)) return ReplyOutcome::NotSent;
  ReplyOutcome outcome = ReadReplyOf(GetWireU16(static_cast<const uint8_t*>(message)), reply);
  if (outcome == ReplyOutcome::NotRead) LOG_ERROR_TEXT("Read from Virtual Channel failed");
  return outcome;
}

bool SrvSendRequest(const void* message, ULONG ulLength) {
  ReplyExchange::Instance().Expect(GetWireU16(static_cast<const uint8_t*>(message)));
  if (SrvSendCommand(message, nullptr, ulLength)) return true;
  ReplyExchange::Instance().End();
  return false;
}

ReplyOutcome AwaitReplyFromReceiver(uint8_t* reply, DWORD timeoutMs) {
  ReplyExchange& exchange = ReplyExchange::Instance();
  HANDLE waits[2] = {zelRemoteInstance.GetMsgEvent, zelRemoteInstance.hRemoteSrvThread};
  DWORD start = GetTickCount();
  ReplyOutcome outcome = ReplyOutcome::TimedOut;
  for (;;) {
    // The event wakes for any reply the receiver thread took, and may be
    // left set from an exchange before: only this request's reply ends the
    // wait, or the end of the thread that would read it.
    if (exchange.Take(reply)) {
      outcome = ReplyOutcome::Answered;
      break;
    }
    DWORD waited = GetTickCount() - start;
    if (waited >= timeoutMs) break;
    DWORD woken = CheckedWaitAny(waits[1] ? 2 : 1, waits, timeoutMs - waited, kReceiverThreadTakes,
                                 "GetMsgEvent or the receiver thread's end");
    if (woken == WAIT_OBJECT_0 + 1) {
      outcome = exchange.Take(reply) ? ReplyOutcome::Answered : ReplyOutcome::NotRead;
      break;
    }
    if (woken != WAIT_OBJECT_0) break;
  }
  exchange.End();
  return outcome;
}

namespace {

// The receiver thread's last read failed because the channel is gone.
thread_local bool t_channelLost = false;

int ReadOrPeekExactSize(uint8_t* buffer, uint32_t readBufferSize, bool take) {
  t_channelLost = false;
  LOG_TRACE("ReadExactSizeFromVirtualChannel");
  LOG_TRACE_VALUE("readBufferSize", "%u", readBufferSize);
  if (readBufferSize == 0) return 1;
  channelReader.DropBytesOfAReplacedChannel();

  uint32_t got = 0;
  while (got < readBufferSize) {
    uint32_t n = 0;
    bool read = take ? channelReader.Read(buffer + got, readBufferSize - got, n)
                     : channelReader.Peek(buffer + got, readBufferSize - got, n);
    if (read) {
      got += n;
      continue;
    }
    DWORD error = GetLastError();
    LOG_ERROR_CODE(error, "ReadFromVirtualChannel failed in ReadExactSizeFromVirtualChannel");
    if (!IsChannelLostError(error)) {
      LOG_ERROR_CODE(error, "ReadExactSizeFromVirtualChannel failed");
      return 0;
    }
    // The receiver thread's device lived on that channel: it is lost at
    // once, and the thread ends; whoever needs the channel next opens it
    // again.
    if (OnReceiverThread()) {
      t_channelLost = true;
      return 0;
    }
    // Another thread may have opened a new channel already (a write that met
    // the same loss): that one is read from the next time.
    HANDLE current = GetVirtualChannelHandle();
    if (current && current != LastReadChannel()) return 0;
    LOG_MESSAGE("Trying to reopen channels");
    if (ReopenVirtualChannel()) return 0;
    // A close waiting for this reader must not wait for the channel's return.
    if (DeviceClosePending()) return 0;
  }
  return 1;
}

}  // namespace

bool LastReadLostTheChannel() { return t_channelLost; }

int ReadExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize) {
  return ReadOrPeekExactSize(buffer, readBufferSize, true);
}

int PeekExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize) {
  return ReadOrPeekExactSize(buffer, readBufferSize, false);
}

namespace {

// The channel as a source of exact byte counts.
class VirtualChannelSource final : public ExactSizeReader {
 public:
  bool ReadExact(uint8_t* buffer, uint32_t size) override { return ReadExactSizeFromVirtualChannel(buffer, size) != 0; }
  bool PeekExact(uint8_t* buffer, uint32_t size) override { return PeekExactSizeFromVirtualChannel(buffer, size) != 0; }
};

}  // namespace

bool ReadFullMessageFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize, uint32_t* messageLength) {
  LOG_TRACE("ReadFullMessageFromVirtualChannel");
  LOG_TRACE_VALUE("readBufferSize", "%u", readBufferSize);
  VirtualChannelSource channel;
  ZELFRAMEDMESSAGE framed = ReadOneMessage(channel, buffer, readBufferSize);
  *messageLength = framed.messageLength;
  switch (framed.outcome) {
    case FramingOutcome::MessageRead:
      return true;
    case FramingOutcome::IdUnread:
      LOG_ERROR_TEXT("ReadExactSizeFromVirtualChannel(messageId) failed in ReadFullMessageFromVirtualChannel");
      return false;
    case FramingOutcome::ContentUnread:
      LOG_ERROR_TEXT("ReadExactSizeFromVirtualChannel(content) failed in ReadFullMessageFromVirtualChannel");
      return false;
    case FramingOutcome::BufferTooSmall:
    case FramingOutcome::RefusedDrained:
    case FramingOutcome::RefusedUndrained:
      LOG_ERROR_CODE(framed.neededSize, "buffer too small");
      return false;
  }
  return false;
}
