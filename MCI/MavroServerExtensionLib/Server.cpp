// The command sender: requests written whole, their replies read or awaited.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "Server.h"

#include <mmsystem.h>

#include <atomic>
#include <vector>

#include "CallbackDelivery.h"
#include "CheckedWait.h"
#include "DeviceLife.h"
#include "RemoteInstance.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"
#include "Channel.h"
#include "ZelLog.h"

namespace {

constexpr int kWriteAttempts = 2;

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
  Channel& channel = Channel::Instance();
  bool written = false;
  for (int attempt = 0; attempt < kWriteAttempts && !written; ++attempt) {
    ULONG count = 0;
    ChannelStatus status = channel.Write(message, ulLength, &count);
    if (status == ChannelStatus::Done) {
      if (count != ulLength) {
        LOG_ERROR_CODE(0, "Not all data could be written");
        return false;
      }
      written = true;
      break;
    }
    LOG_ERROR_CODE(GetLastError(), "Write to Virtual Channel Failed");
    if (status == ChannelStatus::Failed) break;
    // What the message was for went with the device.
    if (status == ChannelStatus::LostWithTheDevice) return false;
    LOG_MESSAGE("Trying to reopen channels");
    channel.Reopen();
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

bool DeviceHearsChannelLoss() {
  // The receiver thread's own read met the loss: it ends the device itself,
  // with the callbacks in the order of its delivery.
  if (OnReceiverThread()) return true;
  return LoseOpenDevice();
}
