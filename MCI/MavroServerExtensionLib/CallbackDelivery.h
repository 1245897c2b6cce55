// The thread of each open device that makes the callbacks the client's
// messages cause, in the client's order, so that the receiver thread never
// waits in an application's callback: it reads every answer that a waiting
// caller needs.
//
// Each open gets a delivery of its own. The close finishes it without
// holding any driver lock: what is queued is made, then the close's own
// calls (the headers still out, the close callback), and nothing after them.
// A callback that does not return (it waits for a lock that the closing
// thread holds) is not waited for beyond a short stall: the closing thread
// makes what is queued behind it itself, in order, and the delivery thread
// ends as soon as that callback returns, starting nothing more.
#pragma once

#include <windows.h>

#include <memory>
#include <vector>

#include "Server.h"

class CallbackDelivery {
 public:
  // A delivery held until Release() (the open makes its own callback first),
  // with its thread; null when the thread cannot be started. It becomes the
  // open device's delivery.
  static std::shared_ptr<CallbackDelivery> StartForDevice();
  // The open device's delivery, taken away from the device (the close); null
  // when it has none.
  static std::shared_ptr<CallbackDelivery> DetachFromDevice();
  // DRV_FREE: nothing more is delivered; waits up to timeoutMs for the
  // threads to end. A thread still inside a callback then holds the module
  // until the callback returns, so unloading it cannot pull the code away.
  static void EndAll(DWORD timeoutMs);

  // The receiver thread queues a call; once the delivery is finished a call
  // is dropped.
  void Post(const ApplicationCall& call);
  // The open's own callback has been made: the queued calls may follow.
  void Release();
  // The close: everything queued, then `last`, in that order, and nothing
  // after. On the delivery thread itself (a close made in a callback) the
  // calls follow once the callback has returned; otherwise they are made
  // before this returns, on the delivery thread or, when a callback stalls,
  // on this thread.
  void Finish(const std::vector<ApplicationCall>& last);
  // The open failed after the delivery started: nothing is delivered.
  void Abandon();

  bool OnThread() const;

  CallbackDelivery(const CallbackDelivery&) = delete;
  CallbackDelivery& operator=(const CallbackDelivery&) = delete;
  ~CallbackDelivery();

 private:
  CallbackDelivery();
  static DWORD WINAPI ThreadMain(LPVOID self);
  static void ForgetEndedDeliveries();
  void Run();
  bool Ended() const;

  struct State;
  std::unique_ptr<State> state_;
  HANDLE thread_ = nullptr;
};

// Makes one call now, unless the driver is being freed.
void MakeApplicationCall(const ApplicationCall& call);
