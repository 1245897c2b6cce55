/*
 * Checks the builder that gathers chunks in one block and hands out bytes from its front as
 * separate buffers. The bytes still to be handed out lie between BufferOffset and BufferSize:
 * consuming moves only the offset, while adding a chunk brings them back to offset 0 and puts the
 * chunk behind them. Test data comes from Ramp, whose bytes count upward, so a lost or misplaced
 * byte shows up in a comparison. Guard objects replace the buffer allocator within a scope to make
 * allocations fail or to count them.
 */
#include <gtest/gtest.h>

#include "DynamicBufferBuilder.h"
#include "LogCapture.h"
#include "ScriptedSource.h"

namespace {

// Copies the bytes not yet handed out, so a later change to the block does not alter a result
// already taken.
std::vector<uint8_t> Content(const DynamicBufferBuilder& b) {
  const uint8_t* start = b.BufferData() + b.BufferOffset();
  return std::vector<uint8_t>(start, start + (b.BufferSize() - b.BufferOffset()));
}

// A request for zero bytes counts as available even before there is a block.
TEST(DynamicBufferBuilder, StartsEmpty) {
  DynamicBufferBuilder b;
  EXPECT_EQ(b.BufferData(), nullptr);
  EXPECT_EQ(b.BufferSize(), 0u);
  EXPECT_EQ(b.BufferOffset(), 0u);
  EXPECT_TRUE(b.IsContentAvailable(0));
  EXPECT_FALSE(b.IsContentAvailable(1));
  EXPECT_FALSE(b.ConsumeBuffer(1));
}

// After every chunk the block holds exactly the bytes not yet handed out,
// from offset 0.
TEST(DynamicBufferBuilder, EveryChunkCompactsTheBlock) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> expected;
  // The unread count after each step is 6, 11 then 0, 0, 1 and 0: the second step adds 5 to the 6
  // left over and takes none, and the third adds nothing and takes all 11. Empty chunks and empty
  // requests are thus covered with and without content.
  const struct {
    uint32_t add;
    uint32_t consume;
  } steps[] = {{10, 4}, {5, 0}, {0, 11}, {0, 0}, {3000, 2999}, {7, 8}};
  uint8_t next = 0;
  for (const auto& s : steps) {
    std::vector<uint8_t> chunk = Ramp(next, s.add);
    // Wraps at 256 just as Ramp does, so the pattern runs on unbroken from one chunk to the next.
    next = (uint8_t)(next + s.add);
    ASSERT_TRUE(b.AddChunk(chunk.data(), s.add));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(b.BufferOffset(), 0u);
    EXPECT_EQ(b.BufferSize(), expected.size());
    EXPECT_EQ(Content(b), expected);

    std::shared_ptr<Buffer> out = b.ConsumeBuffer(s.consume);
    // Holds for a request of 0 bytes too: it gives a buffer of length 0, not the empty handle that
    // means failure.
    ASSERT_TRUE(out);
    ASSERT_EQ(out->Length(), s.consume);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + s.consume, out->Data()));
    expected.erase(expected.begin(), expected.begin() + s.consume);
    EXPECT_EQ(Content(b), expected);
  }
}

TEST(DynamicBufferBuilder, ConsumingNeitherMovesNorShrinksTheBlock) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> chunk = Ramp(1, 100);
  ASSERT_TRUE(b.AddChunk(chunk.data(), 100));
  const uint8_t* block = b.BufferData();
  ASSERT_TRUE(b.ConsumeBuffer(30));
  ASSERT_TRUE(b.ConsumeBuffer(70));
  EXPECT_EQ(b.BufferData(), block);
  // The size still counts the bytes handed out; that nothing is left shows only in the offset
  // having reached it.
  EXPECT_EQ(b.BufferSize(), 100u);
  EXPECT_EQ(b.BufferOffset(), 100u);
  EXPECT_FALSE(b.IsContentAvailable(1));
}

TEST(DynamicBufferBuilder, NotEnoughContentGivesAnEmptyHandleAndChangesNothing) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> chunk = Ramp(1, 10);
  ASSERT_TRUE(b.AddChunk(chunk.data(), 10));
  ASSERT_TRUE(b.ConsumeBuffer(4));
  LogCapture::Clear();
  // Six bytes are left of the ten, so seven is the smallest request that must fail.
  EXPECT_FALSE(b.ConsumeBuffer(7));
  EXPECT_EQ(b.BufferOffset(), 4u);
  EXPECT_EQ(b.BufferSize(), 10u);
  EXPECT_EQ(LogCapture::Find("LogMessage", "not enugh data for ConsumeBuffer").size(), 1u);
}

TEST(DynamicBufferBuilder, HandedOutBuffersOutliveTheBuilder) {
  std::shared_ptr<Buffer> kept;
  {
    DynamicBufferBuilder b;
    std::vector<uint8_t> chunk = Ramp(9, 50);
    ASSERT_TRUE(b.AddChunk(chunk.data(), 50));
    kept = b.ConsumeBuffer(50);
    std::vector<uint8_t> more = Ramp(0, 20);
    // The 20 bytes fit the block that held the first 50. A handed-out buffer that merely pointed
    // into the block would have its start overwritten here, and would dangle once the builder is
    // gone.
    ASSERT_TRUE(b.AddChunk(more.data(), 20));
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(std::vector<uint8_t>(kept->Data(), kept->Data() + kept->Length()), Ramp(9, 50));
}

TEST(DynamicBufferBuilder, NoMemoryForTheNewBlockKeepsTheContent) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> chunk = Ramp(1, 10);
  ASSERT_TRUE(b.AddChunk(chunk.data(), 10));
  ASSERT_TRUE(b.ConsumeBuffer(3));
  const uint8_t* block = b.BufferData();
  {
    FailingAllocations noMemory(0);
    // With 7 bytes unread, 5 more make 12, which the block for 10 cannot hold, so AddChunk has to
    // allocate. Ramp's own vector does not use the replaced allocator.
    std::vector<uint8_t> more = Ramp(11, 5);
    EXPECT_FALSE(b.AddChunk(more.data(), 5));
    // Enough bytes are there, so this fails only because the buffer to hand out cannot be
    // allocated; the offset must not move.
    EXPECT_FALSE(b.ConsumeBuffer(2));
  }
  EXPECT_EQ(b.BufferData(), block);
  EXPECT_EQ(b.BufferSize(), 10u);
  EXPECT_EQ(b.BufferOffset(), 3u);
  EXPECT_EQ(Content(b), Ramp(4, 7));
}

// A chunk that fits behind the content, once the content has moved to the
// start, is copied into the block it has; only a larger one allocates.
TEST(DynamicBufferBuilder, AChunkThatFitsTheBlockAllocatesNothing) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> hundred = Ramp(0, 100);
  ASSERT_TRUE(b.AddChunk(hundred.data(), 100));
  const uint8_t* block = b.BufferData();
  // The block starts with room for 100. The first three steps need 100, 100 and 40 bytes; the
  // fourth needs 40 + 61 = 101, one too many, and allocates. The fifth needs 100 + 1 = 101, which
  // fits the new block exactly.
  const struct {
    uint32_t consume;
    uint32_t add;
    int allocations;
  } steps[] = {{100, 100, 0}, {40, 40, 0}, {90, 30, 0}, {0, 61, 1}, {1, 1, 0}, {101, 0, 0}};
  std::vector<uint8_t> expected = hundred;
  uint8_t next = 100;
  for (const auto& s : steps) {
    ASSERT_TRUE(b.ConsumeBuffer(s.consume));
    expected.erase(expected.begin(), expected.begin() + s.consume);
    std::vector<uint8_t> chunk = Ramp(next, s.add);
    next = (uint8_t)(next + s.add);
    // Starts counting after ConsumeBuffer, whose handed-out buffer is an allocation of its own.
    CountedAllocations counted;
    ASSERT_TRUE(b.AddChunk(chunk.data(), s.add));
    expected.insert(expected.end(), chunk.begin(), chunk.end());
    EXPECT_EQ(counted.Made(), s.allocations) << s.consume << "/" << s.add;
    if (s.allocations == 0) EXPECT_EQ(b.BufferData(), block);
    // Takes up the new address after the step that grows the block, so the later steps are
    // compared with the block now in use.
    block = b.BufferData();
    EXPECT_EQ(b.BufferOffset(), 0u);
    EXPECT_EQ(Content(b), expected);
  }
}

// A chunk whose length would take the content past 32 bits is refused before
// a byte of it is read, and the content stays as it was.
TEST(DynamicBufferBuilder, AChunkBeyondThirtyTwoBitsOfContentIsRefused) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> chunk = Ramp(1, 10);
  ASSERT_TRUE(b.AddChunk(chunk.data(), 10));
  ASSERT_TRUE(b.ConsumeBuffer(3));
  // Seven bytes are unread, so UINT32_MAX - 6 is the smallest length whose sum no longer fits 32
  // bits. The chunk really holds 10 bytes; copying before the check would run far past its end.
  for (uint32_t length : {UINT32_MAX - 6, UINT32_MAX}) {
    LogCapture::Clear();
    EXPECT_FALSE(b.AddChunk(chunk.data(), length)) << length;
    EXPECT_FALSE(LogCapture::Find("LogErrorCode", "chunk too large for DynamicBufferBuilder::AddChunk").empty());
    EXPECT_EQ(Content(b), Ramp(4, 7));
  }
}

TEST(DynamicBufferBuilder, LogsEveryStepOfAChunkAndAConsume) {
  DynamicBufferBuilder b;
  std::vector<uint8_t> chunk = Ramp(0, 6);
  ASSERT_TRUE(b.AddChunk(chunk.data(), 6));
  ASSERT_TRUE(b.ConsumeBuffer(2));
  // Drops the lines of the set-up, which leaves 4 unread bytes. The logged sizes follow from that:
  // 4 + 6 = 10, and the offset is 5 after the last consume.
  LogCapture::Clear();
  ASSERT_TRUE(b.AddChunk(chunk.data(), 6));
  ASSERT_TRUE(b.ConsumeBuffer(5));

  struct Expected {
    const char* operation;
    const char* textOrName;
    const char* value;
  };
  const Expected expected[] = {
      {"LogTrace", "DynamicBufferBuilder::AddChunk", ""},
      {"LogTraceValue", "chunkLength", "6"},
      {"LogValue", "currentBufferContentLength", "4"},
      {"LogValue", "newBufferSize", "10"},
      {"LogMessage", "setting new buffer", ""},
      {"LogValue", "_BufferOffset", "0"},
      {"LogValue", "_BufferSize", "10"},
      {"LogTrace", "DynamicBufferBuilder::ConsumeBuffer", ""},
      {"LogTraceValue", "requiredSize", "5"},
      {"LogTrace", "DynamicBufferBuilder::IsContentAvailable", ""},
      {"LogTraceValue", "requiredSize", "5"},
      {"LogValue", "totalSize", "10"},
      {"LogValue", "_BufferOffset", "5"},
      {"LogValue", "_BufferSize", "10"},
  };
  std::vector<LogLine> lines = LogCapture::Lines();
  // Stops the test on a different number of lines, so the loop below cannot index past the
  // expected ones.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].operation, expected[i].operation) << i;
    // Joins text and name so that one expected column serves both the lines that carry a message
    // and those that carry a named value.
    EXPECT_EQ(lines[i].text + lines[i].name, expected[i].textOrName) << i;
    EXPECT_EQ(lines[i].value, expected[i].value) << i;
    EXPECT_EQ(lines[i].module, "CtrlRedCom.LIB");
    EXPECT_EQ(lines[i].file, "ControlRedirection/CommonLib/DynamicBufferBuilder.cpp");
  }
}

}  // namespace
