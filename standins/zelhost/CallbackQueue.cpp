/*
 * Passes reports between threads: Push appends under the lock and wakes the waiters, while Pop and
 * Take wait for a report and remove it under that same lock.
 */
#include "CallbackQueue.h"

void CallbackQueue::Push(const CallbackReport& report) {
  {
    std::lock_guard<SrwLock> lock(mutex_);
    reports_.push_back(report);
  }
  // Wakes every waiter, since one in Take may want a different message.
  arrived_.NotifyAll();
}

bool CallbackQueue::Pop(DWORD timeoutMs, CallbackReport* report) {
  std::unique_lock<SrwLock> lock(mutex_);
  if (!arrived_.WaitFor(lock, timeoutMs, [this] { return !reports_.empty(); })) return false;
  *report = reports_.front();
  reports_.pop_front();
  return true;
}

bool CallbackQueue::Empty() {
  std::lock_guard<SrwLock> lock(mutex_);
  return reports_.empty();
}

bool CallbackQueue::Take(UINT message, DWORD timeoutMs, CallbackReport* report) {
  std::unique_lock<SrwLock> lock(mutex_);
  // This wait condition also removes its match, so no other thread can take the report in between.
  auto find = [&] {
    for (auto it = reports_.begin(); it != reports_.end(); ++it) {
      if (it->message == message) {
        *report = *it;
        reports_.erase(it);
        return true;
      }
    }
    return false;
  };
  return arrived_.WaitFor(lock, timeoutMs, find);
}
