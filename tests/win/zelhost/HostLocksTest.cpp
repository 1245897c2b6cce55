// The host's locks make no handle, however often two threads meet on them:
// the handles a soak counts in the host's process are the plug-in's and the
// system's, not the host's own bookkeeping.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>

#include "CallbackQueue.h"
#include "HeaderBook.h"
#include "ProcessHandles.h"

namespace {

const int kReportsPerRound = 2000;

struct Shared {
  CallbackQueue* queue = nullptr;
  HeaderBook* book = nullptr;
  HANDLE go = nullptr;    // a round begins
  HANDLE done = nullptr;  // the other thread ended its round
  std::atomic<bool> stop{false};
};

// The other thread: each round it pushes reports as fast as it can and asks
// the book between them, while the test's thread takes them.
DWORD WINAPI PushRounds(void* param) {
  auto* s = static_cast<Shared*>(param);
  while (WaitForSingleObject(s->go, INFINITE) == WAIT_OBJECT_0 && !s->stop) {
    for (int i = 0; i < kReportsPerRound; ++i) {
      CallbackReport report;
      report.message = WIM_DATA;
      report.param1 = static_cast<DWORD_PTR>(i);
      s->queue->Push(report);
      s->book->Outstanding(Direction::In);
    }
    SetEvent(s->done);
  }
  return 0;
}

// One round on the queue and the book the shared state names: the reports
// the test's thread took.
int Round(Shared& s, int header) {
  SetEvent(s.go);
  int taken = 0;
  CallbackReport report;
  while (taken < kReportsPerRound && s.queue->Pop(10000, &report)) {
    ++taken;
    s.book->MarkQueued(header);
    s.book->Withdraw(header);
  }
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(s.done, 10000));
  return taken;
}

TEST(HostLocks, TwoThreadsMeetingOnACallbackQueueAndAHeaderBookMakeNoHandle) {
  Shared s;
  s.go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  s.done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(s.go && s.done);
  HANDLE thread = CreateThread(nullptr, 0, PushRounds, &s, 0, nullptr);
  ASSERT_NE(nullptr, thread);

  // A round on other objects first, so that what either thread makes once
  // (per thread, per first use) is made before the count.
  CallbackQueue warmQueue;
  HeaderBook warmBook;
  s.queue = &warmQueue;
  s.book = &warmBook;
  ASSERT_EQ(kReportsPerRound, Round(s, warmBook.Create(Direction::In, 64)));

  // Then ten rounds on a queue and a book that no thread has met on yet.
  CallbackQueue queue;
  HeaderBook book;
  int header = book.Create(Direction::In, 64);
  s.queue = &queue;
  s.book = &book;
  unsigned long before = OpenHandleCount();
  for (int r = 0; r < 10; ++r) ASSERT_EQ(kReportsPerRound, Round(s, header)) << "round " << r;
  unsigned long after = OpenHandleCount();

  s.stop = true;
  SetEvent(s.go);
  WaitForSingleObject(thread, 10000);
  CloseHandle(thread);
  CloseHandle(s.go);
  CloseHandle(s.done);
  EXPECT_EQ(before, after) << "handles before and after ten rounds of two threads on the queue and the book";
}

}  // namespace
