// The driver's lock order is checked: a lock taken while one of the same or a
// higher rank is held, an application callback made under a driver lock, or a
// wait for a side that may take a lock held (or one ranked below it), ends the
// process with the names on standard error.
#include <gtest/gtest.h>

#include <mutex>

#include "LockOrder.h"

namespace {

RankedMutex exchange(LockRank::Exchange, "exchange");
RankedMutex write(LockRank::Write, "write");
RankedMutex headers(LockRank::HeaderList, "queued headers");
RankedMutex otherHeaders(LockRank::HeaderList, "other headers");
RankedMutex life(LockRank::Life, "device life");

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
      "lock order broken: other headers \\(rank 5\\) taken while holding queued headers \\(rank 5\\)");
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

// The waits the driver makes, under the locks it holds then: the close and a
// query wait for the receiver thread under the exchange lock; a setting's
// send holds the write lock, which the receiver thread never takes; the free
// waits for the delivery threads with no lock; the load waits for another
// process's load.
TEST(LockOrder, WaitsForASideThatNeedsNoHeldLockPass) {
  CheckWaitOrder(kDeliveryThreadTakes, "a delivery thread's end");
  {
    std::lock_guard<RankedMutex> held(exchange);
    CheckWaitOrder(kReceiverThreadTakes, "the receiver thread's end");
    CheckWaitOrder(kReadRightHolderTakes, "ReadSemaphore");
    std::lock_guard<RankedMutex> alsoHeld(write);
    CheckWaitOrder(kReceiverThreadTakes, "GetMsgEvent");
  }
  std::lock_guard<RankedMutex> held(headers);
  CheckWaitOrder(LockRank::NoDriverLock, "the settings mutex");
}

TEST_F(LockOrderDeathTest, AWaitForASideThatMayNeedAHeldLockEndsTheProcessNamingBoth) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    RankedMutex& held;
    LockRank awaitedTakes;
    const char* what;
    const char* expected;
  };
  const Case cases[] = {
      {exchange, kDeliveryThreadTakes, "a delivery thread's end",
       "wait for a delivery thread's end \\(which may take rank 1\\) made while holding exchange \\(rank 1\\)"},
      {write, kDeliveryThreadTakes, "a delivery thread's end",
       "wait for a delivery thread's end \\(which may take rank 1\\) made while holding write \\(rank 2\\)"},
      {life, kReceiverThreadTakes, "the receiver thread's end",
       "wait for the receiver thread's end \\(which may take rank 3\\) made while holding device life \\(rank 3\\)"},
      {headers, kReadRightHolderTakes, "ReadSemaphore",
       "wait for ReadSemaphore \\(which may take rank 3\\) made while holding queued headers \\(rank 5\\)"},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(
        {
          std::lock_guard<RankedMutex> held(c.held);
          CheckWaitOrder(c.awaitedTakes, c.what);
        },
        c.expected);
  }
}

}  // namespace
