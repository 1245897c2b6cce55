// The receive path natively, under AddressSanitizer and UBSan: client
// messages against the record, with application buffers of exact sizes so
// that any access beyond them is caught.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "ClientBlocks.h"
#include "FailingHeap.h"
#include "LogCapture.h"
#include "DeviceStates.h"
#include "RemoteInstance.h"
#include "ReplyExchange.h"
#include "RemoteProtocol.h"
#include "ServerReceive.h"

namespace {

struct Effects final : ReceiveEffects {
  struct Call {
    uint32_t message;
    uintptr_t param1;
  };
  std::vector<Call> calls;
  int signals = 0;
  // The order of the ending's steps, with the device flag each one saw.
  std::vector<std::string> steps;
  void Notify(uint32_t message, uintptr_t param1) override { calls.push_back({message, param1}); }
  void SignalGetMsgEvent() override {
    ++signals;
    Step("event");
  }
  void ReleaseReadRight() override { Step("read"); }
  void ReleaseDevice() override { Step("device"); }
  void Step(const char* what) {
    steps.push_back(std::string(what) + (DeviceIsOpen() || DeviceClosePending() ? "+open" : ""));
  }
};

// An application buffer on the heap of exactly its length.
struct AppBuffer {
  // A length of 0 still allocates one byte, so lpData is given a real block. The memory comes from
  // malloc and needs the Free deleter, as the default one would use delete.
  explicit AppBuffer(uint32_t length) : memory(static_cast<uint8_t*>(malloc(length ? length : 1))) {
    memset(&header, 0, sizeof header);
    header.lpData = memory.get();
    header.dwBufferLength = length;
    // A known filler, so that tests can tell bytes the receive path never wrote.
    memset(memory.get(), 0x5A, length);
  }
  struct Free {
    void operator()(uint8_t* p) const { free(p); }
  };
  std::unique_ptr<uint8_t, Free> memory;
  ZELWAVEHDR header;
};

class ReceivePath : public ::testing::Test {
 protected:
  // The record zelRemoteInstance is global and outlives each test, so the leftovers of the
  // previous one are removed before a wave-in device is set up as open. Tests of playback change
  // the device type themselves.
  void SetUp() override {
    DiscardQueuedState();
    ClearRemoteInstance();
    EnterOpenDevice();
    zelRemoteInstance.uDeviceType = kDeviceWaveIn;
    zelRemoteInstance.dwCallback = 1;
    LogCapture::Clear();
  }
  // Headers still queued belong to buffers local to the test body, which are already gone here.
  // Their elements are dropped so that the next test does not meet dangling pointers.
  void TearDown() override { DiscardQueuedState(); }

  void Queue(AppBuffer& buffer) { ASSERT_TRUE(EnqueueWavHdr(&buffer.header)); }
  template <typename T>
  WalkOutcome Receive(const T& message) {
    auto bytes = Encode(message);
    // Exactly the message's bytes, as the channel reader delivers them.
    std::vector<uint8_t> exact(bytes.begin(), bytes.end());
    return HandleReceivedMessages(exact.data(), static_cast<uint32_t>(exact.size()), effects);
  }
  // Sends a block as the client would, split into messages with one call for each. The claimed
  // byte count is separate from the block's real size, so that a test can make the two disagree.
  void ReceiveBlock(const std::vector<uint8_t>& block, uint32_t bytesRecorded) {
    ZELRECORDEDBLOCKINFO info;
    info.dwFlags = 3;
    info.dwBytesRecorded = bytesRecorded;
    info.peakSignal.dwPosition = static_cast<uint32_t>(block.size());
    for (auto& m : BuildRecordedMessages(info, block.data(), static_cast<uint32_t>(block.size())))
      HandleReceivedMessages(m.data(), static_cast<uint32_t>(m.size()), effects);
  }
  // Each byte depends on its index only, so Ramp(1000) equals the first 1000 bytes of Ramp(3000)
  // and can serve as the expected value for a block that was cut.
  static std::vector<uint8_t> Ramp(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
    return v;
  }
  // Counts the notifications that carry this header's address, whatever their message: 0 means it
  // was not handed back, 2 that the application got it twice.
  size_t Returned(const AppBuffer& b) const {
    size_t n = 0;
    for (auto& c : effects.calls)
      if (c.param1 == reinterpret_cast<uintptr_t>(&b.header)) ++n;
    return n;
  }

  // New for each test, since the framework constructs a fresh fixture, unlike the global record.
  Effects effects;
};

TEST_F(ReceivePath, BlockLargerThanTheBufferIsCutToIt) {
  AppBuffer buffer(1000);
  Queue(buffer);
  ReceiveBlock(Ramp(3000), 3000);
  ASSERT_EQ(1u, Returned(buffer));
  EXPECT_EQ(1000u, buffer.header.dwBytesRecorded);
  auto expected = Ramp(1000);
  EXPECT_EQ(0, memcmp(expected.data(), buffer.memory.get(), 1000));
}

TEST_F(ReceivePath, RecordedBytesClaimedBeyondTheBlockAreCut) {
  AppBuffer buffer(4000);
  Queue(buffer);
  // The claim of 3500 would fit the 4000-byte buffer, so the buffer's length does not limit it.
  // Only the 100 bytes that really arrived do, and index 100 is the first that must keep its
  // filler.
  ReceiveBlock(Ramp(100), 3500);
  ASSERT_EQ(1u, Returned(buffer));
  EXPECT_EQ(100u, buffer.header.dwBytesRecorded);
  EXPECT_EQ(0x5A, buffer.memory.get()[100]);
}

TEST_F(ReceivePath, ShortCompletionNeverClaimsMoreThanTheBuffer) {
  AppBuffer buffer(64);
  Queue(buffer);
  ZELRECORDEDBLOCKINFO info;
  // A short completion brings no data to measure the claim against, so the limit is the buffer:
  // 0xFFFFFFFF becomes 64.
  info.dwBytesRecorded = 0xFFFFFFFF;
  Receive(MakeRecordedShort(info));
  ASSERT_EQ(1u, Returned(buffer));
  EXPECT_EQ(64u, buffer.header.dwBytesRecorded);
}

// Out of memory while a recording arrives, each allocation of the receive
// path failing in turn: the block in work is given up with the log's error
// and no header comes back for it; the next block is delivered whole.
TEST_F(ReceivePath, OutOfMemoryGivesUpTheBlockInWorkOnly) {
  const char* const kError = "Insufficient memory for data buffer => canceling work.";
  struct Case {
    const char* what;
    FailingHeap::Call call;
    int succeedFirst;
    bool shortCompletion;
  };
  // succeedFirst picks the allocation by its place in the sequence: for a recorded block the first
  // calloc is the buffer, the second the element. Another calloc ahead of these in the receive
  // path would shift the cases.
  for (Case c : {Case{"the block's buffer", FailingHeap::Call::Calloc, 0, false},
                 Case{"the recorded element", FailingHeap::Call::Calloc, 1, false},
                 Case{"a short completion's element", FailingHeap::Call::Calloc, 0, true}}) {
    SCOPED_TRACE(c.what);
    AppBuffer buffer(1000);
    Queue(buffer);
    LogCapture::Clear();
    {
      // Armed only after the header is queued, so that the enqueue's own allocations are not
      // counted, and disarmed by the closing brace before the log is searched.
      FailingHeap noMemory(c.call, c.succeedFirst);
      if (c.shortCompletion)
        Receive(MakeRecordedShort(ZELRECORDEDBLOCKINFO{}));
      else
        ReceiveBlock(Ramp(1000), 1000);  // one chunk
      // Makes sure the failure was really met; otherwise the case would no longer test running out
      // of memory.
      ASSERT_TRUE(FailingHeap::Failed());
    }
    EXPECT_FALSE(LogCapture::Find("LogErrorText", kError).empty());
    EXPECT_EQ(0u, Returned(buffer));

    // No second buffer is queued: the header left over from the failed block must still be there
    // to take this one.
    ReceiveBlock(Ramp(800), 800);
    ASSERT_EQ(1u, Returned(buffer));
    EXPECT_EQ(800u, buffer.header.dwBytesRecorded);
    auto expected = Ramp(800);
    EXPECT_EQ(0, memcmp(expected.data(), buffer.memory.get(), 800));
    DiscardQueuedState();
    // Returned compares addresses, and the next case's buffer may well stand at the same place on
    // the stack, so old notifications would be counted for it.
    effects.calls.clear();
  }
}

TEST_F(ReceivePath, ChunksOutsideTheirBlockAreDropped) {
  struct Case {
    uint32_t total;
    uint32_t sent;
    uint16_t size;
  };
  // In the first case 90 + 20 = 110 goes beyond 100. In the second, 0xFFFFFFF0 + 100 wraps round
  // to 84 in 32 bits, so a plain comparison of the sum with the total would let it through. 1551
  // is one more than a chunk's data area holds, and the last case is one byte above the largest
  // block.
  for (Case c : {Case{100, 90, 20}, Case{100, 0xFFFFFFF0, 100}, Case{100, 0, 1551}, Case{0xFFFFFFFF, 0, 10},
                 Case{kMaxRecordedBlockSize + 1, 0, 1}}) {
    AppBuffer buffer(200);
    Queue(buffer);
    ZELREMOTEWIMDATA chunk;
    chunk.ulTotalSizeOfData = c.total;
    chunk.ulBytesSent = c.sent;
    chunk.usActualBufferSize = c.size;
    chunk.dwBytesRecorded = 200;
    Receive(chunk);
    EXPECT_EQ(0u, Returned(buffer)) << c.total << " " << c.sent << " " << c.size;
    DiscardQueuedState();
  }
}

TEST_F(ReceivePath, NewFirstChunkDropsThePendingBlock) {
  AppBuffer buffer(3000);
  Queue(buffer);
  auto abandoned = BuildRecordedMessages({}, Ramp(3000).data(), 3000);
  // Only the first message is delivered, so the block stays incomplete and its buffer remains in
  // the record. The abandoned block must not use up the queued header, which the 1200-byte block
  // then gets.
  HandleReceivedMessages(abandoned[0].data(), static_cast<uint32_t>(abandoned[0].size()), effects);
  ASSERT_NE(nullptr, zelRemoteInstance.pDataBuffer);
  ReceiveBlock(Ramp(1200), 1200);
  ASSERT_EQ(1u, Returned(buffer));
  EXPECT_EQ(1200u, buffer.header.dwBytesRecorded);
}

// Hostile chunk sequences: each header receives exactly the bytes the
// client sent for one block, at their offsets, or nothing; a dropped block
// reaches no header; and what the driver holds of recorded data (the waiting
// blocks and the pending one) stays within what the queued buffers can take
// and the slack, after every message.
TEST_F(ReceivePath, HostileChunkSequencesDeliverOnlyWhatTheClientSent) {
  struct Step {
    uint32_t total;
    uint32_t sent;
    uint16_t size;
    uint8_t block;  // which of the client's blocks the bytes are from
    int times;
    bool shortCompletion;
  };
  auto chunk = [](uint32_t total, uint32_t sent, uint16_t size, uint8_t block, int times = 1) {
    return Step{total, sent, size, block, times, false};
  };
  struct Delivered {
    uint8_t block;  // 0: a short completion, no bytes written
    uint32_t bytes;
  };
  struct Case {
    const char* what;
    uint32_t device;
    std::vector<uint32_t> buffers;
    std::vector<Step> steps;
    std::vector<Delivered> expected;  // by queued buffer, oldest first; the rest get nothing
    RecordedDrop drop;
    uint32_t drops;  // at least this many of that reason
  };
  const uint16_t k = REMOTEWIDM_WIM_DATA_CHUNK_SIZE;
  const uint32_t over = 1000 + kRecordedDataSlack + 1;
  const Case cases[] = {
      {"continuation without a start",
       kDeviceWaveIn,
       {4000},
       {chunk(3000, k, 3000 - k, 1)},
       {},
       RecordedDrop::OutOfSequence,
       1},
      {"shrinking total",
       kDeviceWaveIn,
       {4000, 4000},
       {chunk(3000, 0, k, 1), chunk(2000, k, 2000 - k, 1), chunk(3000, k, 3000 - k, 1), chunk(1000, 0, 1000, 2)},
       {{1, 3000}, {2, 1000}},
       RecordedDrop::OutOfSequence,
       1},
      {"growing total",
       kDeviceWaveIn,
       {4000, 4000},
       {chunk(3000, 0, k, 1), chunk(5000, k, 3000 - k, 1), chunk(3000, 2 * k, 100, 1), chunk(1000, 0, 1000, 2)},
       {{2, 1000}},
       RecordedDrop::OutOfSequence,
       2},
      {"a gap",
       kDeviceWaveIn,
       {5000, 5000},
       {chunk(4000, 0, k, 1), chunk(4000, 2 * k, 4000 - 2 * k, 1), chunk(1000, 0, 1000, 2)},
       {{2, 1000}},
       RecordedDrop::OutOfSequence,
       1},
      {"an overlap",
       kDeviceWaveIn,
       {4000},
       {chunk(3000, 0, k, 1), chunk(3000, 1000, k, 3), chunk(3000, k, 3000 - k, 1)},
       {{1, 3000}},
       RecordedDrop::OutOfSequence,
       1},
      {"a repeat",
       kDeviceWaveIn,
       {4000, 4000},
       {chunk(4000, 0, k, 1), chunk(4000, k, k, 1), chunk(4000, k, k, 3), chunk(4000, 2 * k, 4000 - 2 * k, 1),
        chunk(4000, 2 * k, 4000 - 2 * k, 3)},
       {{1, 4000}},
       RecordedDrop::OutOfSequence,
       2},
      {"a first chunk beyond the bound",
       kDeviceWaveIn,
       {1000},
       {chunk(over, 0, k, 1), chunk(over, k, k, 1)},
       {},
       RecordedDrop::OverBound,
       1},
      {"complete blocks on wave out",
       kDeviceWaveOut,
       {4000},
       {chunk(k, 0, k, 1, 200)},
       {},
       RecordedDrop::NoRecordDevice,
       200},
      {"short completions on wave out",
       kDeviceWaveOut,
       {4000},
       {Step{0, 0, 0, 0, 200, true}},
       {},
       RecordedDrop::NoRecordDevice,
       200},
      {"complete blocks on wave in with no buffer queued",
       kDeviceWaveIn,
       {},
       {chunk(k, 0, k, 1, 200)},
       {},
       RecordedDrop::OverBound,
       150},
      {"short completions on wave in with no buffer queued",
       kDeviceWaveIn,
       {},
       {Step{0, 0, 0, 0, 5000, true}},
       {},
       RecordedDrop::OverBound,
       3000},
  };
  auto byteOf = [](uint8_t block, uint32_t offset) { return static_cast<uint8_t>(block * 37u + offset * 11u + 5u); };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zelRemoteInstance.uDeviceType = c.device;
    std::vector<std::unique_ptr<AppBuffer>> buffers;
    for (uint32_t length : c.buffers) {
      buffers.push_back(std::make_unique<AppBuffer>(length));
      Queue(*buffers.back());
    }
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.times; ++i) {
        if (step.shortCompletion) {
          Receive(MakeRecordedShort(ZELRECORDEDBLOCKINFO{}));
        } else {
          ZELREMOTEWIMDATA m;
          m.ulTotalSizeOfData = step.total;
          m.ulBytesSent = step.sent;
          m.usActualBufferSize = step.size;
          m.dwBytesRecorded = step.total;
          for (uint32_t b = 0; b < step.size; ++b) m.data[b] = byteOf(step.block, step.sent + b);
          Receive(m);
        }
        ASSERT_LE(RecordedDataHeld(), RecordedDataBound());
      }
    }
    for (size_t b = 0; b < buffers.size(); ++b) {
      SCOPED_TRACE(b);
      const AppBuffer& buffer = *buffers[b];
      const uint8_t* bytes = buffer.memory.get();
      if (b >= c.expected.size()) {
        EXPECT_EQ(0u, Returned(buffer));
        EXPECT_EQ(0u, buffer.header.dwBytesRecorded);
        for (uint32_t i = 0; i < buffer.header.dwBufferLength; ++i) ASSERT_EQ(0x5A, bytes[i]) << i;
        continue;
      }
      const Delivered& d = c.expected[b];
      ASSERT_EQ(1u, Returned(buffer));
      ASSERT_EQ(d.bytes, buffer.header.dwBytesRecorded);
      for (uint32_t i = 0; i < d.bytes; ++i) ASSERT_EQ(byteOf(d.block, i), bytes[i]) << i;
      for (uint32_t i = d.bytes; i < buffer.header.dwBufferLength; ++i) ASSERT_EQ(0x5A, bytes[i]) << i;
    }
    EXPECT_GE(RecordedDropCount(c.drop), c.drops);
    DiscardQueuedState();
    effects.calls.clear();
  }
}

// The blocks that wait for a buffer are bounded by what the buffers queued
// can take: the oldest of them go first when a buffer leaves less room, and
// the ones kept are delivered, in order, to the buffers that come.
TEST_F(ReceivePath, WaitingBlocksKeepWithinTheBound) {
  std::vector<std::vector<uint8_t>> sent;
  for (uint32_t n = 0; RecordedDropCount(RecordedDrop::OverBound) == 0; ++n) {
    ASSERT_LT(n, 100u);
    sent.push_back(Ramp(1000 + n));
    ReceiveBlock(sent.back(), 1000 + n);
    ASSERT_LE(RecordedDataHeld(), RecordedDataBound());
  }
  // Dropped only when it would not have fitted.
  EXPECT_GT(RecordedDataHeld() + sent.back().size() + sizeof(RECORDEDDATAELEMENT), uint64_t{kRecordedDataSlack});
  EXPECT_FALSE(
      LogCapture::Find("LogErrorCode", "REMOTEWIDM_WIM_DATA block beyond what the record buffers can take, dropped")
          .empty());
  AppBuffer first(4000), second(4000);
  Queue(first);
  Queue(second);
  // A small block behind the waiting ones: the first buffer takes the oldest.
  ReceiveBlock(Ramp(10), 10);
  ASSERT_EQ(1u, Returned(first));
  ASSERT_EQ(1u, Returned(second));
  EXPECT_EQ(sent[0].size(), first.header.dwBytesRecorded);
  EXPECT_EQ(0, memcmp(sent[0].data(), first.memory.get(), sent[0].size()));
  EXPECT_EQ(sent[1].size(), second.header.dwBytesRecorded);
  EXPECT_LE(RecordedDataHeld(), RecordedDataBound());
}

TEST_F(ReceivePath, EveryHeaderComesBackOnceWhateverArrives) {
  AppBuffer a(500), b(500);
  Queue(a);
  Queue(b);
  ZELREMOTEWOMDONE done;
  for (int i = 0; i < 5; ++i) Receive(done);
  ReceiveBlock(Ramp(10), 10);
  uint8_t disconnect[2] = {REMOTE_DISCONNECT, 0};
  HandleReceivedMessages(disconnect, 2, effects);
  EXPECT_EQ(1u, Returned(a));
  EXPECT_EQ(1u, Returned(b));
  EXPECT_TRUE(SnapshotWavHdrList().headers.empty());
  EXPECT_TRUE(DeviceClosePending());
}

TEST_F(ReceivePath, MessageCutShortIsNotRead) {
  ZELREMOTEWOMDONE done;
  auto bytes = Encode(done);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 10);
  AppBuffer a(10);
  Queue(a);
  HandleReceivedMessages(cut.data(), static_cast<uint32_t>(cut.size()), effects);
  EXPECT_EQ(0u, Returned(a));
}

TEST_F(ReceivePath, CompletionsForTheOtherDeviceReturnNothing) {
  AppBuffer record(100);
  Queue(record);
  Receive(ZELREMOTEWOMDONE{});  // wave in is open: nothing was played
  EXPECT_EQ(0u, Returned(record));

  // The queue is shared by both directions, so the recording header has to go before the device
  // type changes.
  DiscardQueuedState();
  zelRemoteInstance.uDeviceType = kDeviceWaveOut;
  AppBuffer playback(100);
  Queue(playback);
  ReceiveBlock(Ramp(50), 50);  // recorded data never fills a playback buffer
  EXPECT_EQ(0u, Returned(playback));
  EXPECT_EQ(0x5A, playback.memory.get()[0]);
}

// Only the acknowledgement of the close in flight ends the device; a
// REMOTE_CLOSE that no close waits for (or while a query does) is dropped.
TEST_F(ReceivePath, OnlyTheAwaitedCloseAcknowledgementEndsTheWalk) {
  uint8_t close[2] = {REMOTE_CLOSE, 0};
  struct Case {
    const char* name;
    uint16_t awaited;  // 0: no request in flight
    WalkOutcome outcome;
  };
  for (const Case& c : {Case{"no close in flight", 0, WalkOutcome::Continue},
                        Case{"a query in flight", REMOTEWODM_GETSPEED, WalkOutcome::Continue},
                        Case{"the close in flight", REMOTE_CLOSE, WalkOutcome::CloseAcknowledged}}) {
    SCOPED_TRACE(c.name);
    ReplyExchange& exchange = ReplyExchange::Instance();
    uint32_t dropped = exchange.Dropped();
    if (c.awaited) exchange.Expect(c.awaited);
    EXPECT_EQ(c.outcome, HandleReceivedMessages(close, 2, effects));
    EXPECT_EQ(dropped + (c.outcome == WalkOutcome::Continue ? 1 : 0), exchange.Dropped());
    exchange.End();
  }
  EXPECT_TRUE(effects.calls.empty());
}

// A query or a close that the event wakes must find the channel free to read
// (otherwise it waits for a receiver thread that is gone) and the device
// closed; the session's device is given back last.
TEST_F(ReceivePath, EndOfTheThreadFreesTheReadRightBeforeItWakesTheWaiter) {
  DeviceAskReceiverToEnd();
  EndDevice(effects, true);
  EXPECT_EQ((std::vector<std::string>{"read", "event", "device"}), effects.steps);
  EXPECT_FALSE(DeviceOpenSucceeded());

  effects.steps.clear();
  EnterOpenDevice();
  EndDevice(effects, false);  // a thread that never got the right to read
  EXPECT_EQ((std::vector<std::string>{"event", "device"}), effects.steps);
}

// An answer completes the query of its id and wakes it; one of another id
// (or one that comes after the query ended) answers nothing and is dropped.
// The receive path stores no field: the query takes its answer.
TEST_F(ReceivePath, QueryAnswersCompleteOnlyTheRequestOfTheirId) {
  ReplyExchange& exchange = ReplyExchange::Instance();
  const uint16_t ids[] = {REMOTEWODM_GETSPEED, REMOTEWODM_GETTONE, REMOTEWIDM_GETVORLEVEL, REMOTEWIDM_GETEOSLEVEL,
                          REMOTEWIDM_GETEOSTIME};
  for (uint16_t id : ids) {
    SCOPED_TRACE(id);
    ZELREMOTEVALUE other;
    other.wMessageId = id == REMOTEWODM_GETSPEED ? REMOTEWODM_GETTONE : REMOTEWODM_GETSPEED;
    other.dwValue = 7;
    ZELREMOTEVALUE reply;
    reply.wMessageId = id;
    reply.dwValue = 1000u + id;
    exchange.Expect(id);
    int signals = effects.signals;
    uint32_t dropped = exchange.Dropped();
    Receive(other);
    EXPECT_FALSE(exchange.Completed());
    EXPECT_EQ(signals, effects.signals);
    EXPECT_EQ(dropped + 1, exchange.Dropped());
    Receive(reply);
    ASSERT_TRUE(exchange.Completed());
    EXPECT_EQ(signals + 1, effects.signals);
    uint8_t taken[kLargestReplySize] = {};
    ASSERT_TRUE(exchange.Take(taken));
    ZELREMOTEVALUE decoded;
    ASSERT_TRUE(Decode(taken, ZELREMOTEVALUE::kWireSize, decoded));
    EXPECT_EQ(1000u + id, decoded.dwValue);
    exchange.End();
    Receive(reply);
    EXPECT_EQ(dropped + 2, exchange.Dropped()) << "late: it answers nothing";
    EXPECT_EQ(0u, QueryAnswerField(id)->load());
  }
}

}  // namespace
