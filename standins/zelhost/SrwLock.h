// The host's locks: an SRW lock and a condition variable on it. Both live in
// the process and never make a handle. The toolchain's std::mutex
// (winpthreads) makes a kernel event the first time two threads meet on it
// and keeps it while the mutex lives, so a host on std::mutex gains a handle
// now and then, at no moment of its own, until each of its mutexes has met
// contention once: the host's handle count would not be the plug-in's.
#pragma once

#include <windows.h>

#include <mutex>

class SrwLock {
 public:
  SrwLock() = default;
  SrwLock(const SrwLock&) = delete;
  SrwLock& operator=(const SrwLock&) = delete;

  void lock() { AcquireSRWLockExclusive(&lock_); }
  void unlock() { ReleaseSRWLockExclusive(&lock_); }
  bool try_lock() { return TryAcquireSRWLockExclusive(&lock_) != FALSE; }
  SRWLOCK* Native() { return &lock_; }

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
};

class SrwCondition {
 public:
  SrwCondition() = default;
  SrwCondition(const SrwCondition&) = delete;
  SrwCondition& operator=(const SrwCondition&) = delete;

  void NotifyAll() { WakeAllConditionVariable(&condition_); }

  // With held locked: waits until ready() answers true or timeoutMs have
  // passed, and returns ready()'s last answer.
  template <class Ready>
  bool WaitFor(std::unique_lock<SrwLock>& held, DWORD timeoutMs, Ready ready) {
    ULONGLONG start = GetTickCount64();
    while (!ready()) {
      ULONGLONG elapsed = GetTickCount64() - start;
      if (elapsed >= timeoutMs) return false;
      SleepConditionVariableSRW(&condition_, held.mutex()->Native(), static_cast<DWORD>(timeoutMs - elapsed), 0);
    }
    return true;
  }

 private:
  CONDITION_VARIABLE condition_ = CONDITION_VARIABLE_INIT;
};
