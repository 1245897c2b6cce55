// The host's header bookkeeping: flags it sets, and the verdict on every
// header that comes back (first return, duplicate, unknown, out of order,
// missing).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>
#include <vector>

#include "HeaderBook.h"

namespace {

// Follows one header through a whole round: created, queued, filled, returned. The book sets the
// flags at both ends, while the test plays the plug-in in between by writing to the header
// directly.
TEST(HeaderBook, QueuedHeadersArePreparedAndInTheQueueAndComeBackDone) {
  HeaderBook book;
  int id = book.Create(Direction::In, 480);
  WAVEHDR* header = book.Header(id);
  ASSERT_NE(nullptr, header);
  EXPECT_EQ(480u, header->dwBufferLength);
  EXPECT_EQ(static_cast<DWORD_PTR>(id), header->dwUser);
  // A leftover count from an earlier round, planted to show that MarkQueued clears it. A count
  // that stayed would look like a change to NoteChangedHeaders.
  header->dwBytesRecorded = 99;

  ASSERT_TRUE(book.MarkQueued(id));
  EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), header->dwFlags);
  EXPECT_EQ(0u, header->dwBytesRecorded);

  // The plug-in overwrites dwFlags with the client's flags before it calls back.
  header->dwFlags = kHeaderReturnedWithError;
  header->dwBytesRecorded = 480;
  HeaderReturn back = book.NoteReturned(Direction::In, header);
  EXPECT_EQ(ReturnVerdict::First, back.verdict);
  EXPECT_EQ(id, back.id);
  EXPECT_TRUE(back.inOrder);
  EXPECT_EQ(kHeaderReturnedWithError, back.flags) << "the flags as the plug-in left them";
  EXPECT_EQ(480u, back.bytesRecorded);
  // The book reports the flags as it found them, then adds WHDR_DONE and WHDR_PREPARED to the
  // header itself. WHDR_INQUEUE is not among them, so the header no longer counts as queued.
  EXPECT_EQ(static_cast<DWORD>(kHeaderReturnedWithError | WHDR_DONE | WHDR_PREPARED), header->dwFlags);
  EXPECT_TRUE(book.Outstanding(Direction::In).empty());
}

TEST(HeaderBook, EveryWayAHeaderCanGoAstrayIsCounted) {
  HeaderBook book;
  int a = book.Create(Direction::Out, 10), b = book.Create(Direction::Out, 10), c = book.Create(Direction::Out, 10);
  // Created but never queued, so a return of it has no hand-over to match and is counted as a
  // duplicate.
  int never = book.Create(Direction::Out, 10);
  for (int id : {a, b, c}) ASSERT_TRUE(book.MarkQueued(id));

  EXPECT_EQ(ReturnVerdict::First, book.NoteReturned(Direction::Out, book.Header(a)).verdict);
  EXPECT_EQ(ReturnVerdict::Duplicate, book.NoteReturned(Direction::Out, book.Header(a)).verdict);
  EXPECT_EQ(ReturnVerdict::Duplicate, book.NoteReturned(Direction::Out, book.Header(never)).verdict)
      << "never handed over";
  // Being out of order does not spoil the return: c still counts as returned once, and b stays
  // outstanding.
  HeaderReturn skipped = book.NoteReturned(Direction::Out, book.Header(c));
  EXPECT_EQ(ReturnVerdict::First, skipped.verdict);
  EXPECT_FALSE(skipped.inOrder) << "b was queued before c";
  WAVEHDR stranger{};
  HeaderReturn unknown = book.NoteReturned(Direction::Out, &stranger);
  EXPECT_EQ(ReturnVerdict::Unknown, unknown.verdict);
  EXPECT_EQ(0, unknown.id);
  EXPECT_EQ(ReturnVerdict::Unknown, book.NoteReturned(Direction::Out, nullptr).verdict);

  EXPECT_EQ(std::vector<int>{b}, book.Outstanding(Direction::Out));
  // The totals add up from the calls above: a, b and c handed over; a and c returned once; the
  // second return of a and the return of the unqueued header as duplicates; the stranger and the
  // null pointer as unknown; c out of order; b outstanding.
  BookTotals totals = book.Totals();
  EXPECT_EQ(3u, totals.handedOver);
  EXPECT_EQ(2u, totals.returnedOnce);
  EXPECT_EQ(2u, totals.duplicates);
  EXPECT_EQ(2u, totals.unknown);
  EXPECT_EQ(1u, totals.outOfOrder);
  EXPECT_EQ(1u, totals.outstanding);
}

TEST(HeaderBook, AHeaderOfOneDirectionReturnedOnTheOtherIsNotAcceptedThere) {
  HeaderBook book;
  int id = book.Create(Direction::In, 10);
  ASSERT_TRUE(book.MarkQueued(id));
  // The header is known, so the verdict is Duplicate and not Unknown. It stays outstanding in its
  // own direction and can still be returned there.
  EXPECT_EQ(ReturnVerdict::Duplicate, book.NoteReturned(Direction::Out, book.Header(id)).verdict);
  EXPECT_EQ(std::vector<int>{id}, book.Outstanding(Direction::In));
}

TEST(HeaderBook, AQueuedHeaderCannotBeQueuedAgainUntilItIsBack) {
  HeaderBook book;
  int id = book.Create(Direction::In, 10);
  // Only one header exists, so the next id belongs to none.
  EXPECT_FALSE(book.MarkQueued(id + 1)) << "unknown id";
  ASSERT_TRUE(book.MarkQueued(id));
  EXPECT_FALSE(book.MarkQueued(id));
  EXPECT_FALSE(book.SetData(id, "x", 1)) << "data of a queued header stays";
  book.NoteReturned(Direction::In, book.Header(id));
  EXPECT_TRUE(book.MarkQueued(id));
  // Hand-overs are counted, not headers: one header queued twice makes 2.
  EXPECT_EQ(2u, book.Totals().handedOver);
}

TEST(HeaderBook, AWithdrawnHeaderIsNeitherMissingNorExpectedBack) {
  HeaderBook book;
  int id = book.Create(Direction::In, 10);
  ASSERT_TRUE(book.MarkQueued(id));
  // Withdraw takes the header out of the queue and also takes back its hand-over. That is why the
  // total at the end of this test is 1 although two headers were queued.
  book.Withdraw(id);
  EXPECT_TRUE(book.Outstanding(Direction::In).empty());
  EXPECT_EQ(0u, book.Header(id)->dwFlags & WHDR_INQUEUE);
  EXPECT_EQ(ReturnVerdict::Duplicate, book.NoteReturned(Direction::In, book.Header(id)).verdict);

  // Withdrawing one that came back already changes nothing.
  int back = book.Create(Direction::In, 10);
  ASSERT_TRUE(book.MarkQueued(back));
  book.NoteReturned(Direction::In, book.Header(back));
  book.Withdraw(back);
  EXPECT_EQ(1u, book.Totals().returnedOnce);
  EXPECT_EQ(1u, book.Totals().handedOver);
}

// An event names no header, so the book has to find out which ones came back by comparing them
// with the state MarkQueued left.
TEST(HeaderBook, AfterAnEventTheHeadersThatChangedAreTakenAsReturnedInQueueOrder) {
  HeaderBook book;
  int ids[4];
  for (int& id : ids) {
    id = book.Create(Direction::In, 100);
    ASSERT_TRUE(book.MarkQueued(id));
  }
  EXPECT_TRUE(book.NoteChangedHeaders(Direction::In).empty()) << "nothing changed yet";

  // Only the second shows a change, but the plug-in returns in queue order,
  // so the first one is back as well.
  book.Header(ids[1])->dwFlags = WHDR_DONE;
  std::vector<HeaderReturn> back = book.NoteChangedHeaders(Direction::In);
  ASSERT_EQ(2u, back.size());
  EXPECT_EQ(ids[0], back[0].id);
  EXPECT_EQ(ids[1], back[1].id);
  EXPECT_TRUE(back[0].inOrder && back[1].inOrder);

  // Here only the byte count changes and the flags stay as queued, which is enough to count as
  // returned.
  book.Header(ids[2])->dwBytesRecorded = 100;
  back = book.NoteChangedHeaders(Direction::In);
  ASSERT_EQ(1u, back.size());
  EXPECT_EQ(ids[2], back[0].id);
  EXPECT_EQ(100u, back[0].bytesRecorded);
  EXPECT_EQ(std::vector<int>{ids[3]}, book.Outstanding(Direction::In));
}

TEST(HeaderBook, ReturnsFromSeveralThreadsAreEachCountedOnce) {
  HeaderBook book;
  constexpr int kHeaders = 200;
  std::vector<int> ids;
  for (int i = 0; i < kHeaders; ++i) {
    ids.push_back(book.Create(Direction::Out, 4));
    ASSERT_TRUE(book.MarkQueued(ids.back()));
  }
  // Every header is returned by two threads at once: one of them wins.
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The lambda captures the book and the ids by reference. Both outlive the threads, which are
    // joined below, and the ids are no longer changed once the threads run.
    threads.emplace_back([&] {
      for (int id : ids) book.NoteReturned(Direction::Out, book.Header(id));
    });
  }
  for (auto& thread : threads) thread.join();
  // 400 calls for 200 headers: whichever thread comes first for a header, there is one first
  // return and one duplicate. The order of returns depends on timing, so it is not checked.
  BookTotals totals = book.Totals();
  EXPECT_EQ(static_cast<unsigned>(kHeaders), totals.returnedOnce);
  EXPECT_EQ(static_cast<unsigned>(kHeaders), totals.duplicates);
  EXPECT_EQ(0u, totals.outstanding);
}

}  // namespace
