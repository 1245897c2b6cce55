#include "LockOrder.h"

#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
static_assert(sizeof(SRWLOCK) == sizeof(void*), "an SRWLOCK is one pointer");
#endif

namespace {

// The locks the thread holds, in the order taken. No path of the driver
// holds more than a few at once.
constexpr int kMaxHeld = 8;

struct HeldLocks {
  const RankedMutex* locks[kMaxHeld];
  int count = 0;
};

thread_local HeldLocks held;

[[noreturn]] void OutOfOrder(const RankedMutex& taken, const RankedMutex* holding) {
  fprintf(stderr, "lock order broken: %s (rank %d) taken while holding %s (rank %d)\n", taken.Name(),
          static_cast<int>(taken.Rank()), holding ? holding->Name() : "too many locks",
          holding ? static_cast<int>(holding->Rank()) : 0);
  fflush(stderr);
  abort();
}

void CheckOrder(const RankedMutex& taken) {
  if (held.count == kMaxHeld) {
#ifdef ZEL_LOCK_ORDER_CHECK
    OutOfOrder(taken, nullptr);
#else
    return;
#endif
  }
#ifdef ZEL_LOCK_ORDER_CHECK
  // Equal ranks are refused too, so taking the same lock twice is caught. Holding Channel (5) and
  // taking Life (3) aborts, since 5 >= 3.
  for (int i = 0; i < held.count; ++i)
    if (held.locks[i]->Rank() >= taken.Rank()) OutOfOrder(taken, held.locks[i]);
#else
  (void)taken;
#endif
}

void NoteTaken(const RankedMutex& taken) {
  if (held.count < kMaxHeld) held.locks[held.count++] = &taken;
}

void NoteGiven(const RankedMutex& given) {
  // Locks may be given back in any order; closing the gap keeps the remaining entries in the order
  // taken.
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.locks[i] != &given) continue;
    for (int j = i; j + 1 < held.count; ++j) held.locks[j] = held.locks[j + 1];
    --held.count;
    return;
  }
}

}  // namespace

void RankedMutex::lock() {
  // Must come before the acquire: a thread already blocked in a deadlock could report nothing.
  CheckOrder(*this);
#ifdef _WIN32
  AcquireSRWLockExclusive(static_cast<PSRWLOCK>(NativeSrwLock()));
#else
  mutex_.lock();
#endif
  NoteTaken(*this);
}

void RankedMutex::unlock() {
  NoteGiven(*this);
#ifdef _WIN32
  ReleaseSRWLockExclusive(static_cast<PSRWLOCK>(NativeSrwLock()));
#else
  mutex_.unlock();
#endif
}

void CheckWaitOrder(LockRank awaitedTakes, const char* what, const RankedMutex* givenBack) {
#ifdef ZEL_LOCK_ORDER_CHECK
  for (int i = 0; i < held.count; ++i) {
    if (held.locks[i] == givenBack || held.locks[i]->Rank() < awaitedTakes) continue;
    fprintf(stderr, "wait for %s (which may take rank %d) made while holding %s (rank %d)\n", what,
            static_cast<int>(awaitedTakes), held.locks[i]->Name(), static_cast<int>(held.locks[i]->Rank()));
    fflush(stderr);
    abort();
  }
#else
  (void)awaitedTakes;
  (void)what;
  (void)givenBack;
#endif
}

bool HoldsAnyDriverLock() { return held.count > 0; }

void CheckNoDriverLockForCallback() {
#ifdef ZEL_LOCK_ORDER_CHECK
  if (held.count == 0) return;
  fprintf(stderr, "application called back while holding the driver lock %s\n", held.locks[held.count - 1]->Name());
  fflush(stderr);
  abort();
#endif
}
