// The driver's side of the conversation with the client: sending commands
// (with or without a synchronous reply), the receiver thread, and the
// callbacks to the application.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <stdint.h>

#include <memory>
#include <vector>

#include "Channel.h"
#include "LockOrder.h"
#include "ReplyExchange.h"
#include "SemaphoreHold.h"
#include "ServerReceive.h"

// Writes the whole message (its first 16 bits are the message id). With a
// reply buffer (kLargestReplySize bytes), then reads the reply to it itself,
// which needs the right to read the channel: no receiver thread may run.
bool SrvSendCommand(const void* message, uint8_t* replyBuffer, ULONG ulLength);

// What became of a request that expects a reply.
enum class ReplyOutcome {
  Answered,     // the reply (the message of the request's id) is in the caller's buffer
  NotSent,      // the request could not be written
  NotRead,      // no message could be read, or the receiver thread ended first
  OtherAnswer,  // only messages of other ids came, past the limit of those dropped
  TimedOut,     // the receiver thread read no reply in time
};

// A request whose reply the caller reads itself (no receiver thread runs):
// writes it, then reads messages with the right to read the channel until
// the one of the request's id, dropping up to kStrayMessagesBeforeTheReply
// others that answer no request. The reply is copied to reply
// (kLargestReplySize bytes) before the right to read is given back.
ReplyOutcome SrvExchange(const void* message, ULONG ulLength, uint8_t* reply);
constexpr int kStrayMessagesBeforeTheReply = 64;

// A request whose reply the receiver thread reads (a device is open):
// writes it; then AwaitReplyFromReceiver waits up to timeoutMs for the
// message of its id, or for the receiver thread's end. The request is over
// when it returns.
bool SrvSendRequest(const void* message, ULONG ulLength);
ReplyOutcome AwaitReplyFromReceiver(uint8_t* reply, DWORD timeoutMs);

// The open device hears that its channel was lost (Channel::OnLoss): it is
// lost at once, before the channel is opened again. True when the device
// went with the channel.
bool DeviceHearsChannelLoss();

// Calls the application back through DriverCallback with the open device's
// callback fields, when a callback is registered. Nothing is called once the
// driver is being freed. On a thread that holds a driver lock the call is
// kept, with the callback fields as they are now, and made when the thread
// gives its last driver lock back: the application may take its own locks
// in its callback, or call the driver again.
void NotifyApplication(UINT message, DWORD_PTR dwParam1);
// Whether the calling thread keeps a callback with that first parameter (a
// header) to make when it gives its last driver lock back.
bool ThreadKeepsCallbackWith(DWORD_PTR dwParam1);

extern "C" BOOL WINAPI DriverCallback(DWORD_PTR dwCallback, DWORD dwFlags, HDRVR hDevice, DWORD dwMsg, DWORD_PTR dwUser,
                                      DWORD_PTR dwParam1, DWORD_PTR dwParam2);

// A callback to be made, with the callback fields it was meant for.
struct ApplicationCall {
  DWORD_PTR dwCallback;
  DWORD dwFlags;
  HDRVR hDevice;
  UINT message;
  DWORD_PTR dwInstance;
  DWORD_PTR dwParam1;
};

// The call of that message to the open device's callback fields as they are now.
ApplicationCall CallOf(UINT message, DWORD_PTR dwParam1);

// Holds one of the driver's own locks for a scope (see NotifyApplication).
class DriverLockGuard {
 public:
  explicit DriverLockGuard(RankedMutex& lock);
  ~DriverLockGuard();
  DriverLockGuard(const DriverLockGuard&) = delete;
  DriverLockGuard& operator=(const DriverLockGuard&) = delete;
  void Keep(const ApplicationCall& call) { kept_.push_back(call); }
  bool Keeps(DWORD_PTR dwParam1) const;
  DriverLockGuard* Outer() const { return outer_; }

 private:
  std::unique_lock<RankedMutex> lock_;
  DriverLockGuard* outer_;
  std::vector<ApplicationCall> kept_;
};

// Within the process one exchange that expects an answer from the client is
// in flight at a time (an open or a format query with its reply, a query
// with its reply or its wait for the receiver thread, a close with its wait
// for the acknowledgement), so that each caller gets the answer to its own
// request.
RankedMutex& ExchangeLock();

// Whether the calling thread is the receiver thread.
bool OnReceiverThread();

class CallbackDelivery;

// The receive path's effects on Windows: DriverCallback (through the device's
// delivery on the receiver thread), GetMsgEvent, and for the receiver thread
// the semaphores it holds.
class WindowsReceiveEffects final : public ReceiveEffects {
 public:
  WindowsReceiveEffects() = default;
  WindowsReceiveEffects(SemaphoreHold& readRight, SemaphoreHold& device, CallbackDelivery* delivery)
      : readRight_(&readRight), device_(&device), delivery_(delivery) {}
  void Notify(uint32_t message, uintptr_t param1) override;
  void SignalGetMsgEvent() override;
  void ReleaseReadRight() override;
  void ReleaseDevice() override;

 private:
  SemaphoreHold* readRight_ = nullptr;
  SemaphoreHold* device_ = nullptr;
  CallbackDelivery* delivery_ = nullptr;
};

// The receiver thread: the one reader of the channel while a device is open.
// It takes over the open's count of ChannelSemaphore and, when its starter
// has taken it for it, of ReadSemaphore; it gives both back when the device
// ends. What the client's messages cause is called back through the
// device's delivery.
struct ReceiverStart {
  bool readSemaphoreTaken;  // the starter has taken ReadSemaphore for the thread
  std::shared_ptr<CallbackDelivery> delivery;
};
DWORD WINAPI RemoteSrvThread(LPVOID start);

// Starts RemoteSrvThread with a ReceiverStart, which the thread then owns;
// null when the thread cannot be started (the start stays the caller's).
// Tests replace it at link time to make the start fail.
HANDLE CreateRemoteSrvThread(void* start);
