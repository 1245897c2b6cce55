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
  HeaderList = 5,  // the queued-header list
  Reply = 6,       // the request in flight and its reply
  // Not a lock: what a wait declares when the side it waits for takes none
  // of this process's driver locks (another process).
  NoDriverLock = 7,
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

// Before a wait that another thread ends (by its end, a semaphore it gives
// back, an event it sets): awaitedTakes is the lowest-ranked driver lock the
// awaited side may take before it ends the wait. With ZEL_LOCK_ORDER_CHECK a
// wait made while the thread holds a lock of that rank or above ends the
// process, naming the wait and the lock: the other side could need that lock,
// or one the lock orders after it. A wait of 0 ms never blocks and is not
// checked (CheckedWait.h). A wait on a condition gives its own lock back for
// the wait: givenBack is not counted as held.
void CheckWaitOrder(LockRank awaitedTakes, const char* what, const RankedMutex* givenBack = nullptr);

// The lowest-ranked driver lock each awaited side may take before it ends
// the wait.
//
// The receiver thread: device life, a delivery's queue, the queued headers,
// the reply in flight. Never the exchange or the write lock,
// and it never calls the application.
constexpr LockRank kReceiverThreadTakes = LockRank::Life;
// A delivery thread calls the application, which may call any entry point.
constexpr LockRank kDeliveryThreadTakes = LockRank::Exchange;
// ReadSemaphore is given back by the receiver thread, or by a reply read,
// which holds the exchange lock already and takes only the reply's after it.
constexpr LockRank kReadRightHolderTakes = kReceiverThreadTakes;
// ChannelSemaphore is given back by this process's receiver thread, the
// failed open (the waiter itself) or another process.
constexpr LockRank kDeviceHolderTakes = kReceiverThreadTakes;

// Whether the calling thread holds any of the driver's ranked locks.
bool HoldsAnyDriverLock();
// Called before every application callback: with ZEL_LOCK_ORDER_CHECK a
// callback about to be made while the thread holds a driver lock ends the
// process with the lock's name on standard error.
void CheckNoDriverLockForCallback();
