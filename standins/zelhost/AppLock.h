// The application's own lock, as a dictation program has one: a recursive
// CRITICAL_SECTION that its wave callback takes for the whole callback and
// that its other threads hold while they hand buffers in or ask the device
// something. Switched off, holding it does nothing.
#pragma once

#include <windows.h>

#include <atomic>

class AppLock {
 public:
  AppLock();
  ~AppLock();
  AppLock(const AppLock&) = delete;
  AppLock& operator=(const AppLock&) = delete;

  void Enable(bool on) { enabled_ = on; }
  bool Enabled() const { return enabled_; }

  // Enters the lock for its lifetime when the lock was on at its start.
  class Hold {
   public:
    explicit Hold(AppLock* lock);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    AppLock* entered_ = nullptr;
  };

 private:
  CRITICAL_SECTION section_;
  std::atomic<bool> enabled_{false};
};
