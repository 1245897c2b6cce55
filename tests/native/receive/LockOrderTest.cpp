// The driver's lock order is checked: a lock taken while one of the same or a
// higher rank is held, or an application callback made under a driver lock,
// ends the process with the names on standard error.
#include <gtest/gtest.h>

#include <mutex>

#include "LockOrder.h"

namespace {

RankedMutex exchange(LockRank::Exchange, "exchange");
RankedMutex write(LockRank::Write, "write");
RankedMutex headers(LockRank::HeaderList, "queued headers");
RankedMutex otherHeaders(LockRank::HeaderList, "other headers");

TEST(LockOrder, LocksTakenInTheirOrderAreHeldAndGivenBack) {
  EXPECT_FALSE(HoldsAnyDriverLock());
  {
    std::lock_guard<RankedMutex> a(exchange);
    std::lock_guard<RankedMutex> b(write);
    std::lock_guard<RankedMutex> c(headers);
    EXPECT_TRUE(HoldsAnyDriverLock());
  }
  EXPECT_FALSE(HoldsAnyDriverLock());
  // Given back out of the order taken, as a unique_lock may: still counted right.
  std::unique_lock<RankedMutex> a(exchange);
  std::unique_lock<RankedMutex> b(write);
  a.unlock();
  EXPECT_TRUE(HoldsAnyDriverLock());
  b.unlock();
  EXPECT_FALSE(HoldsAnyDriverLock());
}

using LockOrderDeathTest = ::testing::Test;

TEST_F(LockOrderDeathTest, ALockBelowOneHeldEndsTheProcessNamingBoth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        std::lock_guard<RankedMutex> held(write);
        std::lock_guard<RankedMutex> taken(exchange);
      },
      "lock order broken: exchange \\(rank 1\\) taken while holding write \\(rank 2\\)");
  EXPECT_DEATH(
      {
        std::lock_guard<RankedMutex> held(headers);
        std::lock_guard<RankedMutex> taken(otherHeaders);
      },
      "lock order broken: other headers \\(rank 6\\) taken while holding queued headers \\(rank 6\\)");
}

TEST_F(LockOrderDeathTest, ACallbackUnderADriverLockEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  CheckNoDriverLockForCallback();  // no lock held: the callback may be made
  EXPECT_DEATH(
      {
        std::lock_guard<RankedMutex> held(write);
        CheckNoDriverLockForCallback();
      },
      "application called back while holding the driver lock write");
}

}  // namespace
