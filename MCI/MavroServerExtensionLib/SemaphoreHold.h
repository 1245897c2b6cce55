// One count of ReadSemaphore or ChannelSemaphore, held for a scope.
//
// The driver's own locks are RankedMutex (LockOrder.h), taken through
// DriverLockGuard or a std::lock_guard. The two semaphores are not locks of one scope: the right
// to read the channel and the session's one open device pass from the thread
// that takes them (the open) to the receiver thread, which gives them back
// when it ends. A hold says where it is taken, where it is given back, and
// where it is handed on to another thread.
#pragma once

#include <windows.h>

#include "CheckedWait.h"

class SemaphoreHold {
 public:
  // Waits up to timeoutMs for one count; Held() says whether it came.
  // holderTakes is the lowest-ranked driver lock its holder may take before
  // it gives the count back (CheckedWait.h).
  SemaphoreHold(HANDLE semaphore, DWORD timeoutMs, LockRank holderTakes, const char* what)
      : semaphore_(semaphore), held_(CheckedWait(semaphore, timeoutMs, holderTakes, what) == WAIT_OBJECT_0) {}

  // The count that another thread took and handed on to this one (HandOn()).
  static SemaphoreHold Inherited(HANDLE semaphore) { return SemaphoreHold(semaphore); }

  // Whether the semaphore has a count free now; nothing is kept.
  static bool IsFree(HANDLE semaphore) {
    return SemaphoreHold(semaphore, 0, kReceiverThreadTakes, "a look at a semaphore").Held();
  }

  SemaphoreHold(SemaphoreHold&& other) noexcept : semaphore_(other.semaphore_), held_(other.held_) {
    other.held_ = false;
  }
  SemaphoreHold(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(const SemaphoreHold&) = delete;
  SemaphoreHold& operator=(SemaphoreHold&&) = delete;
  ~SemaphoreHold() { Release(); }

  bool Held() const { return held_; }

  // Gives the count back now, where the order of the giving back matters.
  void Release() {
    if (!held_) return;
    held_ = false;
    ReleaseSemaphore(semaphore_, 1, nullptr);
  }

  // The count goes to another thread, which takes it with Inherited() and
  // gives it back: this scope no longer does.
  void HandOn() { held_ = false; }

 private:
  explicit SemaphoreHold(HANDLE semaphore) : semaphore_(semaphore), held_(true) {}

  HANDLE semaphore_;
  bool held_;
};
