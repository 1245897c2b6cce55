// The record's queue of application headers on its own: what an enqueue
// shows, removal by pointer wherever the header stands, and the order in which
// headers come off.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <deque>
#include <random>
#include <vector>

#include "RemoteInstance.h"

namespace {

class HeaderQueue : public ::testing::Test {
 protected:
  void SetUp() override {
    DiscardQueuedState();
    memset(headers, 0, sizeof headers);
  }
  void TearDown() override { DiscardQueuedState(); }

  void QueueAll() {
    for (ZELWAVEHDR& header : headers) ASSERT_TRUE(EnqueueWavHdr(&header));
  }
  std::vector<ZELWAVEHDR*> Queued() {
    WavHdrListSnapshot snapshot = SnapshotWavHdrList();
    EXPECT_FALSE(snapshot.bCycle);
    return snapshot.headers;
  }

  ZELWAVEHDR headers[3];
};

// Records what an enqueue's walk is shown.
struct RecordingWalk final : WavHdrListWalk {
  void Walking() override { seen.push_back(nullptr); }
  void Passed(const ZELWAVEHDR* queued) override { seen.push_back(queued); }
  std::vector<const ZELWAVEHDR*> seen;  // null for Walking()
};

TEST_F(HeaderQueue, EnqueueShowsItsWalkTheHeadersAlreadyQueuedOldestFirst) {
  RecordingWalk walk;
  ASSERT_TRUE(EnqueueWavHdr(&headers[0], &walk));
  EXPECT_EQ((std::vector<const ZELWAVEHDR*>{nullptr}), walk.seen);
  ASSERT_TRUE(EnqueueWavHdr(&headers[1]));
  walk.seen.clear();
  ASSERT_TRUE(EnqueueWavHdr(&headers[2], &walk));
  EXPECT_EQ((std::vector<const ZELWAVEHDR*>{nullptr, &headers[0], &headers[1]}), walk.seen);
  EXPECT_EQ((std::vector<ZELWAVEHDR*>{&headers[0], &headers[1], &headers[2]}), Queued());
}

TEST_F(HeaderQueue, RemovalByPointerTakesOnlyThatHeader) {
  struct Case {
    int removed;  // index into headers, or -1 for one never queued
    std::vector<int> left;
  };
  for (const Case& c : {Case{0, {1, 2}}, Case{1, {0, 2}}, Case{2, {0, 1}}, Case{-1, {0, 1, 2}}}) {
    QueueAll();
    ZELWAVEHDR stranger{};
    EXPECT_EQ(c.removed >= 0, RemoveWavHdr(c.removed >= 0 ? &headers[c.removed] : &stranger)) << c.removed;
    std::vector<ZELWAVEHDR*> expected;
    for (int i : c.left) expected.push_back(&headers[i]);
    EXPECT_EQ(expected, Queued()) << c.removed;
    DiscardQueuedState();
  }
}

TEST_F(HeaderQueue, HeadersComeOffOldestFirstAndTheQueueStaysUsable) {
  QueueAll();
  EXPECT_EQ(&headers[0], PopOldestWavHdr());
  ASSERT_TRUE(EnqueueWavHdr(&headers[0]));
  EXPECT_EQ(&headers[1], PopOldestWavHdr());
  EXPECT_TRUE(RemoveWavHdr(&headers[0]));
  EXPECT_FALSE(RemoveWavHdr(&headers[0])) << "taken off once only";
  EXPECT_EQ(&headers[2], PopOldestWavHdr());
  EXPECT_EQ(nullptr, PopOldestWavHdr());
  EXPECT_TRUE(Queued().empty());
  ASSERT_TRUE(EnqueueWavHdr(&headers[1]));
  EXPECT_EQ((std::vector<ZELWAVEHDR*>{&headers[1]}), Queued());
}

// Buffers going round for a long time, taken off oldest first, by pointer
// and by the discard of a close in any mix: the queue is always what was put
// in and not yet taken off (the elements of taken headers are used again).
TEST_F(HeaderQueue, BuffersGoingRoundKeepTheQueueExact) {
  ZELWAVEHDR many[40];
  std::deque<ZELWAVEHDR*> model;
  std::mt19937 rng(11);
  for (int step = 0; step < 20000; ++step) {
    unsigned what = rng() % 100;
    if (what < 45) {
      ZELWAVEHDR* header = &many[rng() % std::size(many)];
      if (std::find(model.begin(), model.end(), header) != model.end()) continue;
      ASSERT_TRUE(EnqueueWavHdr(header));
      model.push_back(header);
    } else if (what < 80) {
      ASSERT_EQ(model.empty() ? nullptr : model.front(), PopOldestWavHdr());
      if (!model.empty()) model.pop_front();
    } else if (what < 99) {
      ZELWAVEHDR* header = &many[rng() % std::size(many)];
      auto at = std::find(model.begin(), model.end(), header);
      ASSERT_EQ(at != model.end(), RemoveWavHdr(header));
      if (at != model.end()) model.erase(at);
    } else {
      DiscardQueuedState();
      model.clear();
    }
    if (step % 97 == 0) ASSERT_EQ(std::vector<ZELWAVEHDR*>(model.begin(), model.end()), Queued()) << step;
  }
  EXPECT_EQ(std::vector<ZELWAVEHDR*>(model.begin(), model.end()), Queued());
}

// A queue that comes round (its last element pointing back into it, which
// nothing of the driver makes) is cut by the snapshot and reported, wherever
// it comes round to, instead of being walked for ever.
TEST_F(HeaderQueue, SnapshotOfAQueueThatComesRoundIsCutAndSaysSo) {
  for (int back : {0, 1, 2}) {  // the element the last one points back to
    QueueAll();
    std::vector<WAVHDRLISTELEMENT*> elements;
    for (WAVHDRLISTELEMENT* e = zelRemoteInstance.pWavHdrList; e; e = e->pNext) elements.push_back(e);
    ASSERT_EQ(3u, elements.size());
    elements[2]->pNext = elements[back];
    WavHdrListSnapshot snapshot = SnapshotWavHdrList();
    elements[2]->pNext = nullptr;
    EXPECT_TRUE(snapshot.bCycle) << back;
    // Every header at least once, and the walk ended within two rounds.
    ASSERT_GE(snapshot.headers.size(), 3u) << back;
    EXPECT_LE(snapshot.headers.size(), 6u) << back;
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(&headers[i], snapshot.headers[i]) << back;
    DiscardQueuedState();
  }
}

}  // namespace
