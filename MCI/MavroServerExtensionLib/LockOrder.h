// The driver's own locks, each with its rank in the one order in which a
// thread may take them (docs/threads.md): a thread takes a lock only while
// every lock it holds ranks below it. With ZEL_LOCK_ORDER_CHECK (the builds
// the tests run) a lock taken out of that order ends the process at once
// with both names on standard error, so a deadlock that needs two threads to
// meet shows up on a single thread's path.
//
// No Windows header: the receive path and its tests build natively.
#pragma once

#include <mutex>

enum class LockRank : int {
  Exchange = 1,    // one request that expects an answer from the client at a time
  Write = 2,       // buffers queued and sent one at a time; the close's start
  Life = 3,        // the device's state and the flags that mirror it
  Delivery = 4,    // a device's queue of callbacks, and the list of deliveries
  Channel = 5,     // the channel handle, its users and its generation
  HeaderList = 6,  // the queued-header list
  Reply = 7,       // the request in flight and its reply
};

class RankedMutex {
 public:
  RankedMutex(LockRank rank, const char* name) : rank_(rank), name_(name) {}
  RankedMutex(const RankedMutex&) = delete;
  RankedMutex& operator=(const RankedMutex&) = delete;

  void lock();
  void unlock();

  LockRank Rank() const { return rank_; }
  const char* Name() const { return name_; }

#ifdef _WIN32
  // The lock is an SRWLOCK: it lives in the process, and taking, giving back
  // or waiting on it with a CONDITION_VARIABLE needs no kernel object (under
  // Wine no wineserver round trip). For SleepConditionVariableSRW.
  void* NativeSrwLock() { return &srwLock_; }
#endif

 private:
#ifdef _WIN32
  void* srwLock_ = nullptr;  // an SRWLOCK (one pointer, SRWLOCK_INIT is all zero)
#else
  std::mutex mutex_;
#endif
  LockRank rank_;
  const char* name_;
};

// Whether the calling thread holds any of the driver's ranked locks.
bool HoldsAnyDriverLock();
// Called before every application callback: with ZEL_LOCK_ORDER_CHECK a
// callback about to be made while the thread holds a driver lock ends the
// process with the lock's name on standard error.
void CheckNoDriverLockForCallback();
