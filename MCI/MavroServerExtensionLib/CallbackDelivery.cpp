#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "CallbackDelivery.h"

#include <deque>
#include <utility>

#include "CheckedWait.h"
#include "DeviceLife.h"
#include "LockOrder.h"
#include "ZelLog.h"

namespace {

// A callback that makes no progress for this long while a close waits is
// taken to wait for the closing thread.
constexpr DWORD kStallMs = 300;

thread_local const CallbackDelivery* deliveringFor = nullptr;

// The open device's delivery, and every delivery whose thread has not been
// seen to end. Never held together with a delivery's own lock.
RankedMutex deliveriesLock(LockRank::Delivery, "deliveries");
std::shared_ptr<CallbackDelivery> deviceDelivery;
std::vector<std::shared_ptr<CallbackDelivery>> liveDeliveries;

// A condition a delivery's thread and a closing thread wait on, under the
// delivery's lock. In the process alone: a wake is no kernel object's, so
// the hand-off of each callback from the receiver thread costs no wineserver
// round trip under Wine.
class DeliveryCondition {
 public:
  // With the lock held, which the wait gives back; false when timeoutMs
  // passed without a wake. notifierTakes: what the side that wakes it may
  // take (LockOrder.h).
  bool Wait(RankedMutex& lock, LockRank notifierTakes, const char* what, DWORD timeoutMs = INFINITE) {
    CheckWaitOrder(notifierTakes, what, &lock);
    return SleepConditionVariableSRW(&condition_, static_cast<PSRWLOCK>(lock.NativeSrwLock()), timeoutMs, 0) != FALSE;
  }
  void NotifyOne() { WakeConditionVariable(&condition_); }
  void NotifyAll() { WakeAllConditionVariable(&condition_); }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};

}  // namespace

struct CallbackDelivery::State {
  RankedMutex lock{LockRank::Delivery, "callback delivery"};
  DeliveryCondition wake;      // the thread: calls, a release, an end
  DeliveryCondition progress;  // a waiting close: a call made, the thread's end
  std::deque<ApplicationCall> calls;
  bool held = true;       // until the open's own callback has been made
  bool ending = false;    // deliver what is queued, then end
  bool retired = false;   // start nothing more; end once the running call returns
  bool finished = false;  // the close's calls are queued or made: nothing more is taken
  bool inCall = false;
  bool threadEnded = false;
  unsigned long completed = 0;
};

void MakeApplicationCall(const ApplicationCall& c) {
  if (DeviceIsFreeing()) return;
  // The application may take its own locks in its callback, or call the
  // driver again: it is never called while this thread holds a driver lock.
  CheckNoDriverLockForCallback();
  DriverCallback(c.dwCallback, c.dwFlags, c.hDevice, c.message, c.dwInstance, c.dwParam1, 0);
}

CallbackDelivery::CallbackDelivery() : state_(new State) {}

CallbackDelivery::~CallbackDelivery() {
  if (thread_) CloseHandle(thread_);
}

bool CallbackDelivery::Ended() const {
  return !thread_ || CheckedWait(thread_, 0, kDeliveryThreadTakes, "an ended delivery thread") == WAIT_OBJECT_0;
}

// Lets go of the deliveries whose threads have ended; `gone` outlives the
// guard, so their last references are dropped outside deliveriesLock.
void CallbackDelivery::ForgetEndedDeliveries() {
  std::vector<std::shared_ptr<CallbackDelivery>> gone;
  std::lock_guard<RankedMutex> guard(deliveriesLock);
  for (auto it = liveDeliveries.begin(); it != liveDeliveries.end();) {
    if (*it != deviceDelivery && (*it)->Ended()) {
      gone.push_back(*it);
      it = liveDeliveries.erase(it);
    } else {
      ++it;
    }
  }
}

std::shared_ptr<CallbackDelivery> CallbackDelivery::StartForDevice() {
  ForgetEndedDeliveries();
  std::shared_ptr<CallbackDelivery> delivery(new CallbackDelivery);
  // The thread holds the module for as long as it runs: a callback that has
  // not returned when the host unloads the driver still has its code.
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&CallbackDelivery::ThreadMain),
                     &module);
  delivery->thread_ = CreateThread(nullptr, 0, ThreadMain,
                                   new std::pair<CallbackDelivery*, HMODULE>(delivery.get(), module), 0, nullptr);
  if (!delivery->thread_) {
    if (module) FreeLibrary(module);
    return nullptr;
  }
  std::lock_guard<RankedMutex> guard(deliveriesLock);
  liveDeliveries.push_back(delivery);
  deviceDelivery = delivery;
  return delivery;
}

std::shared_ptr<CallbackDelivery> CallbackDelivery::DetachFromDevice() {
  std::lock_guard<RankedMutex> guard(deliveriesLock);
  return std::exchange(deviceDelivery, nullptr);
}

DWORD WINAPI CallbackDelivery::ThreadMain(LPVOID start) {
  auto* self = static_cast<std::pair<CallbackDelivery*, HMODULE>*>(start);
  CallbackDelivery* delivery = self->first;
  HMODULE module = self->second;
  delete self;
  delivery->Run();
  if (module) FreeLibraryAndExitThread(module, 0);
  return 0;
}

void CallbackDelivery::Run() {
  State& s = *state_;
  deliveringFor = this;
  std::unique_lock<RankedMutex> lock(s.lock);
  for (;;) {
    // Woken by the receiver thread's post, or by an open, a close or the
    // free on application threads, which may take any lock.
    while (!(s.retired || s.ending || (!s.held && !s.calls.empty())))
      s.wake.Wait(s.lock, LockRank::Exchange, "a delivery's next call");
    if (s.retired || s.calls.empty()) break;
    ApplicationCall call = s.calls.front();
    s.calls.pop_front();
    s.inCall = true;
    lock.unlock();
    MakeApplicationCall(call);
    lock.lock();
    s.inCall = false;
    ++s.completed;
    s.progress.NotifyAll();
  }
  s.threadEnded = true;
  s.progress.NotifyAll();
  deliveringFor = nullptr;
}

bool CallbackDelivery::OnThread() const { return deliveringFor == this; }

void CallbackDelivery::Post(const ApplicationCall& call) {
  State& s = *state_;
  {
    std::lock_guard<RankedMutex> guard(s.lock);
    if (s.finished || s.retired) return;
    s.calls.push_back(call);
  }
  s.wake.NotifyOne();
}

void CallbackDelivery::Release() {
  State& s = *state_;
  {
    std::lock_guard<RankedMutex> guard(s.lock);
    s.held = false;
  }
  s.wake.NotifyOne();
}

void CallbackDelivery::Finish(const std::vector<ApplicationCall>& last) {
  State& s = *state_;
  std::unique_lock<RankedMutex> lock(s.lock);
  s.finished = true;
  s.held = false;
  if (OnThread()) {
    // A close made in a callback: the rest follows once that callback has returned.
    for (const ApplicationCall& c : last) s.calls.push_back(c);
    s.ending = true;
    s.wake.NotifyOne();
    return;
  }
  s.ending = true;
  s.wake.NotifyOne();
  // The thread delivers what is queued as long as it makes progress.
  while (!s.threadEnded && (s.inCall || !s.calls.empty())) {
    unsigned long before = s.completed;
    if (!s.progress.Wait(s.lock, kDeliveryThreadTakes, "a delivery thread's progress", kStallMs) &&
        s.completed == before && s.inCall)
      break;
  }
  std::deque<ApplicationCall> behind;
  if (!s.threadEnded && s.inCall) {
    // Stalled: most likely on a lock that this thread holds. Its callback may
    // finish after the close; nothing else is made on that thread.
    LOG_ERROR_CODE(static_cast<DWORD>(s.calls.size()),
                   "A callback does not return: the close makes what is queued behind it");
    s.retired = true;
    behind.swap(s.calls);
  }
  lock.unlock();
  for (const ApplicationCall& c : behind) MakeApplicationCall(c);
  for (const ApplicationCall& c : last) MakeApplicationCall(c);
}

void CallbackDelivery::Abandon() {
  State& s = *state_;
  {
    std::lock_guard<RankedMutex> guard(s.lock);
    s.finished = true;
    s.retired = true;
    s.calls.clear();
  }
  s.wake.NotifyOne();
  std::lock_guard<RankedMutex> guard(deliveriesLock);
  if (deviceDelivery.get() == this) deviceDelivery = nullptr;
}

void CallbackDelivery::EndAll(DWORD timeoutMs) {
  std::vector<std::shared_ptr<CallbackDelivery>> all;
  {
    std::lock_guard<RankedMutex> guard(deliveriesLock);
    deviceDelivery = nullptr;
    all = liveDeliveries;
  }
  std::vector<HANDLE> threads;
  for (auto& d : all) {
    {
      std::lock_guard<RankedMutex> guard(d->state_->lock);
      d->state_->retired = true;
      d->state_->finished = true;
      d->state_->calls.clear();
    }
    d->state_->wake.NotifyOne();
    if (d->thread_ && !d->OnThread()) threads.push_back(d->thread_);
  }
  DWORD started = GetTickCount();
  for (HANDLE thread : threads) {
    DWORD spent = GetTickCount() - started;
    if (CheckedWait(thread, spent < timeoutMs ? timeoutMs - spent : 0, kDeliveryThreadTakes,
                    "a delivery thread's end at the free") == WAIT_TIMEOUT)
      LOG_ERROR_TEXT("A callback still runs at the free: its thread holds the module until it returns");
  }
  all.clear();
  ForgetEndedDeliveries();
}
