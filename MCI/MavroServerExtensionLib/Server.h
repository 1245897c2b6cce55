// The driver's side of the channel: sending commands (with or without a
// synchronous reply) and reading whole messages.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <stdint.h>

#include <memory>
#include <vector>

#include "LockOrder.h"
#include "SemaphoreHold.h"
#include "ServerReceive.h"

// Writes the whole message (its first 16 bits are the message id). With a
// reply buffer (1600 bytes), then reads the next whole message into it.
bool SrvSendCommand(const void* message, uint8_t* replyBuffer, ULONG ulLength);

// Reads the next whole message into replyBuffer (1600 bytes), with the right
// to read the channel; false when it could not be read.
bool ReadReply(uint8_t* replyBuffer);

// 1 when exactly readBufferSize bytes were read into buffer.
int ReadExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize);
// As ReadExactSizeFromVirtualChannel, but the bytes stay buffered for the
// next read.
int PeekExactSizeFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize);

// Reads exactly one whole message into buffer; false when it could not be read
// or does not fit readBufferSize.
bool ReadFullMessageFromVirtualChannel(uint8_t* buffer, uint32_t readBufferSize, uint32_t* messageLength);

// Calls the application back through DriverCallback with the open device's
// callback fields, when a callback is registered. Nothing is called once the
// driver is being freed. On a thread that holds a driver lock the call is
// kept, with the callback fields as they are now, and made when the thread
// gives its last driver lock back: the application may take its own locks
// in its callback, or call the driver again.
void NotifyApplication(UINT message, DWORD_PTR dwParam1);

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
