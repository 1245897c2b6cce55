// Playback blocks cut into REMOTEWODM_WRITE messages, recorded blocks into
// REMOTEWIDM_WIM_DATA messages, and their checked reassembly.
#include <gtest/gtest.h>

#include <random>

#include "ClientBlocks.h"
#include "RemoteProtocol.h"
#include "WireBytes.h"

namespace {

using PlaybackMessage = std::array<uint8_t, ZELREMOTEWODMWRITE::kWireSize>;
using RecordedMessage = std::array<uint8_t, ZELREMOTEWIMDATA::kWireSize>;

// The fixed seed makes the bytes the same on every run, so a failing size can be reproduced.
Bytes Samples(uint32_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = (uint8_t)rng();
  return b;
}

// Flags and loops are nonzero so that a header field lost on the way shows up in the comparison.
WAVEHDR32 HeaderFor(uint32_t length) {
  WAVEHDR32 hdr;
  hdr.dwBufferLength = length;
  hdr.dwBytesRecorded = 0;
  hdr.dwFlags = 0x00000003;  // prepared | begin-loop, as the application set them
  hdr.dwLoops = 2;
  return hdr;
}

// The block exactly as the client must see it: u32 0, header image, samples.
Bytes ExpectedBlock(const WAVEHDR32& hdr, const Bytes& samples) {
  // The 36 bytes are the leading u32 plus a 32-byte header image, and the offsets below are
  // written as 4 + the field's place in that image. Header fields not set here are expected to be
  // zero on the wire.
  Bytes block(36, 0);
  Set32(block, 4 + 4, hdr.dwBufferLength);
  Set32(block, 4 + 8, hdr.dwBytesRecorded);
  Set32(block, 4 + 16, hdr.dwFlags);
  Set32(block, 4 + 20, hdr.dwLoops);
  block.insert(block.end(), samples.begin(), samples.end());
  return block;
}

// Reads the wire by hand instead of through Decode, so an error shared by encoder and decoder
// cannot hide.
uint32_t Wire16(const PlaybackMessage& m, size_t at) { return m[at] | (m[at + 1] << 8); }
uint32_t Wire32(const PlaybackMessage& m, size_t at) {
  // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted
  // by 24 would not fit a signed int.
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | ((uint32_t)m[at + 3] << 24);
}

// Checks every message byte by byte against the block it must carry.
void ExpectPlaybackMessagesCarry(const std::vector<PlaybackMessage>& messages, const Bytes& block) {
  // Rounds up to whole chunks of 1584 bytes: a block of 1585 bytes gives (1585 + 1583) / 1584 = 2.
  uint32_t expectedCount = (uint32_t)((block.size() + 1583) / 1584);
  ASSERT_EQ(messages.size(), expectedCount) << block.size();
  for (size_t i = 0; i < messages.size(); ++i) {
    const PlaybackMessage& m = messages[i];
    uint32_t offset = (uint32_t)(i * 1584);
    uint32_t size = std::min<uint32_t>(1584, (uint32_t)block.size() - offset);
    ASSERT_EQ(Wire16(m, 0), REMOTEWODM_WRITE);
    ASSERT_EQ(Wire32(m, 2), 0u);
    ASSERT_EQ(Wire32(m, 6), block.size());
    ASSERT_EQ(Wire32(m, 10), offset);
    ASSERT_EQ(Wire16(m, 14), size);
    ASSERT_TRUE(std::equal(block.begin() + offset, block.begin() + offset + size, m.begin() + 16));
    // Whatever follows the chunk must be zero. Even a full chunk ends at byte 1600 of the
    // 1602-byte message, so the last two bytes are checked each time.
    for (size_t j = 16 + size; j < m.size(); ++j) ASSERT_EQ(m[j], 0) << j;
  }
}

TEST(PlaybackChunks, EdgeSizesFromTheBufferQueue) {
  struct Case {
    uint32_t bufferLength;
    std::vector<uint32_t> chunkSizes;
  };
  // The 36-byte head counts towards the first chunk. 1548 samples bytes make a block of 1584,
  // exactly one chunk, and one byte more makes a second chunk of size 1. An empty buffer still
  // sends its head.
  const Case cases[] = {
      {0, {36}}, {1, {37}}, {1548, {1584}}, {1549, {1584, 1}}, {3132, {1584, 1584}}, {3133, {1584, 1584, 1}},
  };
  for (const Case& c : cases) {
    Bytes samples = Samples(c.bufferLength, c.bufferLength);
    WAVEHDR32 hdr = HeaderFor(c.bufferLength);
    std::vector<PlaybackMessage> messages = BuildPlaybackMessages(hdr, samples.data());
    ASSERT_EQ(messages.size(), c.chunkSizes.size()) << c.bufferLength;
    for (size_t i = 0; i < messages.size(); ++i) {
      EXPECT_EQ(Wire16(messages[i], 14), c.chunkSizes[i]) << c.bufferLength << " chunk " << i;
    }
    ExpectPlaybackMessagesCarry(messages, ExpectedBlock(hdr, samples));
  }
}

TEST(PlaybackChunks, MessageCountIsTheBlockInWholeChunksRoundedUp) {
  for (uint32_t n = 0; n < 6000; n += 7) {
    uint32_t blockSize = PlaybackBlockSize(n);
    ASSERT_EQ(blockSize, n + 36);
    ASSERT_EQ(PlaybackChunkCount(blockSize), (n + 36 + 1583) / 1584) << n;
  }
  // UINT32_MAX - 36 is the longest buffer whose block size fits 32 bits. One byte more would wrap,
  // and the result 0 stands for "does not fit", which no real block can have since the head alone
  // is 36.
  EXPECT_EQ(PlaybackBlockSize(UINT32_MAX - 36), UINT32_MAX);
  EXPECT_EQ(PlaybackBlockSize(UINT32_MAX - 35), 0u);
  // Adding 1583 before dividing would wrap here in 32 bits to 1582 and give 0 chunks, so the
  // rounding has to avoid that sum.
  EXPECT_EQ(PlaybackChunkCount(UINT32_MAX), 2711470u);  // 4294967295 / 1584, rounded up
}

TEST(PlaybackChunks, RefusesWhatCannotBeSent) {
  WAVEHDR32 hdr = HeaderFor(10);
  EXPECT_TRUE(BuildPlaybackMessages(hdr, nullptr).empty());
  // 46 is the 36-byte head plus the 10 bytes announced by the header. The size passed in must
  // match exactly, so both 45 and 47 are refused.
  uint8_t block[46];
  EXPECT_FALSE(WritePlaybackBlock(hdr, block, block, 45));
  EXPECT_FALSE(WritePlaybackBlock(hdr, block, block, 47));
  ZELREMOTEWODMWRITE chunk;
  // An offset equal to the block size leaves no bytes to carry, and a chunk is never empty.
  EXPECT_FALSE(MakePlaybackChunk(block, 46, 46, chunk));
  WAVEHDR32 huge = HeaderFor(UINT32_MAX);
  EXPECT_TRUE(BuildPlaybackMessages(huge, block).empty());
}

// A chunk made from the header and the samples where they stand is the
// chunk of the block they make, for every chunk of many sizes, across the
// head's border and the samples' end.
TEST(PlaybackChunks, ChunksMadeWithoutTheBlockAreTheBlocksChunks) {
  // The sizes lie around the points where the arithmetic changes: no samples, the length of the
  // head, and one byte to either side of a full first or second chunk.
  for (uint32_t n : {0u, 1u, 35u, 36u, 1547u, 1548u, 1549u, 1584u, 3132u, 3133u, 4410u, 9999u}) {
    Bytes samples = Samples(n, n + 1);
    WAVEHDR32 hdr = HeaderFor(n);
    uint32_t blockSize = PlaybackBlockSize(n);
    Bytes block(blockSize);
    ASSERT_TRUE(WritePlaybackBlock(hdr, samples.data(), block.data(), blockSize));
    for (uint32_t offset = 0; offset < blockSize; offset += REMOTEWODM_WRITE_CHUNK_SIZE) {
      ZELREMOTEWODMWRITE fromBlock, direct;
      // The old content is made nonzero so that a short last chunk whose tail is not cleared
      // differs from the other message.
      direct.data.fill(0xEE);
      ASSERT_TRUE(MakePlaybackChunk(block.data(), blockSize, offset, fromBlock));
      ASSERT_TRUE(MakePlaybackChunkOf(hdr, samples.data(), offset, direct)) << n << "@" << offset;
      PlaybackMessage a, b;
      EncodeTo(fromBlock, a.data());
      EncodeTo(direct, b.data());
      EXPECT_EQ(a, b) << n << "@" << offset;
    }
    ZELREMOTEWODMWRITE chunk;
    EXPECT_FALSE(MakePlaybackChunkOf(hdr, samples.data(), blockSize, chunk)) << n;
  }
  ZELREMOTEWODMWRITE chunk;
  // Null samples are refused only when the header announces some; with length 0 there is nothing
  // to read and the head alone is sent.
  EXPECT_FALSE(MakePlaybackChunkOf(HeaderFor(10), nullptr, 0, chunk));
  EXPECT_TRUE(MakePlaybackChunkOf(HeaderFor(0), nullptr, 0, chunk));
  // The pointer is not null here, so the refusal comes from the length, whose block size does not
  // fit 32 bits.
  EXPECT_FALSE(MakePlaybackChunkOf(HeaderFor(UINT32_MAX), reinterpret_cast<const uint8_t*>(&chunk), 0, chunk));
}

// Server-side messages through the client-side reassembly give back the
// header and the samples, for many sizes.
TEST(PlaybackChunks, RoundTripThroughReassembly) {
  std::mt19937 rng(2026);
  std::vector<uint32_t> sizes = {0, 1, 1547, 1548, 1549, 1550, 3131, 3132, 3133, 100000};
  for (int i = 0; i < 60; ++i) sizes.push_back(rng() % 20000);

  // One assembly serves all sizes, so each first chunk must also replace the finished block left
  // by the size before.
  ZELBLOCKASSEMBLY assembly;
  for (uint32_t n : sizes) {
    Bytes samples = Samples(n, n + 1);
    WAVEHDR32 hdr = HeaderFor(n);
    std::vector<PlaybackMessage> messages = BuildPlaybackMessages(hdr, samples.data());
    ASSERT_FALSE(messages.empty());
    for (size_t i = 0; i < messages.size(); ++i) {
      ExactBlock wire(messages[i].data(), messages[i].size());
      ZELREMOTEWODMWRITE chunk;
      ASSERT_TRUE(Decode(wire.bytes, wire.size, chunk));
      // Complete may come only with the last message; an earlier one would hand over a truncated
      // block.
      ChunkResult expected = i + 1 == messages.size() ? ChunkResult::Complete : ChunkResult::Pending;
      ASSERT_EQ(AddPlaybackChunk(assembly, chunk), expected) << n << " chunk " << i;
    }
    ASSERT_EQ(assembly.block, ExpectedBlock(hdr, samples));

    WAVEHDR32 back;
    const uint8_t* backSamples = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(SplitPlaybackBlock(assembly.block.data(), assembly.block.size(), back, backSamples, count));
    EXPECT_EQ(back.dwBufferLength, n);
    EXPECT_EQ(back.dwFlags, hdr.dwFlags);
    EXPECT_EQ(back.dwLoops, hdr.dwLoops);
    ASSERT_EQ(count, n);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), backSamples));
  }
}

// Each data byte holds its own position in the block modulo 256, so byte i of a correctly
// assembled block equals (uint8_t)i. The chunk at 1584, for example, starts with 48. The data is
// always filled whole, and size is only the number announced, which lets a test announce more than
// the chunk can hold. The pattern is no valid block head, so reassembly must accept it without
// looking at the content; SplitPlaybackBlock is what checks the header.
ZELREMOTEWODMWRITE PlaybackChunk(uint32_t total, uint32_t sent, uint32_t size) {
  ZELREMOTEWODMWRITE c;
  c.ulTotalSizeOfData = total;
  c.ulBytesSent = sent;
  c.usActualBufferSize = (uint16_t)size;
  for (size_t i = 0; i < c.data.size(); ++i) c.data[i] = (uint8_t)(sent + i);
  return c;
}

// Each hostile chunk comes after a proper first chunk of a 4000-byte block
// (1584 bytes in); it is refused, and the block then goes on as if it had
// never come.
TEST(PlaybackReassembly, RefusesHostileChunksAndKeepsThePendingBlock) {
  struct Case {
    const char* what;
    ZELREMOTEWODMWRITE chunk;
  };
  // The wrapping case needs 64-bit or subtracting arithmetic to be caught: 0xFFFFFF00 + 1584 is
  // 1328 in 32 bits, which looks well inside the total. The last two cases have offset 0, so they
  // look like starts and must be checked before the pending block is given up.
  const Case cases[] = {
      {"zero actual size", PlaybackChunk(4000, 1584, 0)},
      {"actual size above 1584", PlaybackChunk(4000, 1584, 1585)},
      {"actual size 0xFFFF", PlaybackChunk(4000, 1584, 0xFFFF)},
      {"beyond the block", PlaybackChunk(4000, 3168, 1584)},
      {"total changed mid-block", PlaybackChunk(5000, 1584, 1584)},
      {"gap in the block", PlaybackChunk(4000, 1600, 100)},
      {"overlap in the block", PlaybackChunk(4000, 1000, 1584)},
      {"offset wraps around", PlaybackChunk(0xFFFFFFFF, 0xFFFFFF00, 1584)},
      {"new block smaller than its head", PlaybackChunk(35, 0, 35)},
      {"new block smaller than its chunk", PlaybackChunk(100, 0, 200)},
  };
  for (const Case& c : cases) {
    ZELBLOCKASSEMBLY assembly;
    ASSERT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(4000, 0, 1584)), ChunkResult::Pending);
    EXPECT_EQ(AddPlaybackChunk(assembly, c.chunk), ChunkResult::Rejected) << c.what;
    // Size and total must both be as they were, or the proper second chunk below would be taken
    // for a gap or a changed total.
    EXPECT_EQ(assembly.block.size(), 1584u) << c.what;
    EXPECT_LE(assembly.block.size(), assembly.ulTotalSizeOfData);
    EXPECT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(4000, 1584, 1584)), ChunkResult::Pending);
    // The last chunk carries the rest: 4000 - 2 * 1584 = 832.
    EXPECT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(4000, 3168, 832)), ChunkResult::Complete) << c.what;
    ASSERT_EQ(assembly.block.size(), 4000u);
    for (uint32_t i = 0; i < 4000; ++i) ASSERT_EQ(assembly.block[i], (uint8_t)i) << c.what;
  }
}

TEST(PlaybackReassembly, ContinuationWithoutAStartIsRefused) {
  ZELBLOCKASSEMBLY assembly;
  EXPECT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(4000, 1584, 1584)), ChunkResult::Rejected);
  ASSERT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(100, 0, 100)), ChunkResult::Complete);
  // Offset 100 continues exactly where the block ends, but the block is already complete, so
  // nothing may be appended to it.
  EXPECT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(100, 100, 1)), ChunkResult::Rejected);
  EXPECT_EQ(assembly.block.size(), 100u);
}

TEST(PlaybackReassembly, AStartAbandonsAnUnfinishedBlock) {
  ZELBLOCKASSEMBLY assembly;
  ASSERT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(4000, 0, 1584)), ChunkResult::Pending);
  // Offset 0 marks a start, and its total of 50 need not agree with the 4000 of the block it
  // replaces.
  ASSERT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(50, 0, 50)), ChunkResult::Complete);
  EXPECT_EQ(assembly.block.size(), 50u);
}

TEST(PlaybackReassembly, AHugeAnnouncedBlockTakesOnlyTheMemoryOfWhatArrived) {
  ZELBLOCKASSEMBLY assembly;
  ASSERT_EQ(AddPlaybackChunk(assembly, PlaybackChunk(0xFFFFFFFF, 0, 1584)), ChunkResult::Pending);
  EXPECT_EQ(assembly.block.size(), 1584u);
  // Nearly 4 GiB are announced and 1584 bytes have come. Reserving the announced total up front
  // would let a single message claim all that memory.
  EXPECT_LE(assembly.block.capacity(), 1u << 20);
}

TEST(PlaybackReassembly, RandomWireBytesNeverOverrunTheBlock) {
  std::mt19937 rng(7);
  ZELBLOCKASSEMBLY assembly;
  for (int i = 0; i < 3000; ++i) {
    Bytes raw(1602);
    for (auto& b : raw) b = (uint8_t)rng();
    // Small totals and offsets, so that some chunks get accepted.
    Set32(raw, 6, rng() % 8000);
    // One chunk in four is a start; the others aim at the expected offset or one byte to either
    // side, so both accepted and refused continuations occur. While the block is empty, the lower
    // neighbour wraps to 0xFFFFFFFF, which is a useful input too.
    Set32(raw, 10, (rng() % 4) == 0 ? 0 : (uint32_t)assembly.block.size() + rng() % 3 - 1);
    // Sizes go up to 1699, past the 1584 that a chunk can hold.
    Set16(raw, 14, rng() % 1700);
    ZELREMOTEWODMWRITE chunk;
    ASSERT_TRUE(Decode(raw.data(), raw.size(), chunk));
    // The result is ignored because either answer is fine for random input; what must hold after
    // every chunk is the bound checked next.
    AddPlaybackChunk(assembly, chunk);
    ASSERT_LE(assembly.block.size(), assembly.ulTotalSizeOfData);
  }
}

TEST(PlaybackBlock, SplitRefusesABlockWhoseHeaderDisagreesWithItsSize) {
  Bytes samples = Samples(100, 3);
  Bytes block = ExpectedBlock(HeaderFor(100), samples);
  WAVEHDR32 hdr;
  const uint8_t* data = nullptr;
  uint32_t count = 0;
  EXPECT_FALSE(SplitPlaybackBlock(block.data(), block.size() - 1, hdr, data, count));
  EXPECT_FALSE(SplitPlaybackBlock(block.data(), 35, hdr, data, count));
  // Offset 8 is the header's buffer length, which now claims 101 bytes while 100 follow the head.
  Set32(block, 8, 101);
  EXPECT_FALSE(SplitPlaybackBlock(block.data(), block.size(), hdr, data, count));
  // A refused split leaves the caller's sample pointer as it was.
  EXPECT_EQ(data, nullptr);
}

// The fields get different values so that two of them swapped on the wire cannot compare equal.
ZELRECORDEDBLOCKINFO RecordedInfo(uint32_t bytesRecorded) {
  ZELRECORDEDBLOCKINFO info;
  info.dwInstance = 0x1234;
  info.dwwavHdr = 0x5678;
  info.dwFlags = 0x00000001;
  info.dwBytesRecorded = bytesRecorded;
  info.peakSignal = {1000, 200, 44100};
  return info;
}

TEST(RecordedChunks, ThreeThousandBytesAreTwoChunksOf1550And1450) {
  Bytes block = Samples(3000, 5);
  std::vector<RecordedMessage> messages = BuildRecordedMessages(RecordedInfo(3000), block.data(), 3000);
  ASSERT_EQ(messages.size(), 2u);

  const uint32_t sent[] = {0, 1550};
  const uint32_t size[] = {1550, 1450};
  for (int i = 0; i < 2; ++i) {
    // The whole 1598-byte message is compared, so the gaps between fields and the 100 bytes behind
    // the shorter second chunk must be zero. The length 3000 stands twice, at 14 as the bytes
    // recorded and at 38 as the total size of the data.
    Bytes expected(1598, 0);
    Set16(expected, 0, 15);
    Set32(expected, 2, 0x1234);
    Set32(expected, 6, 0x5678);
    Set32(expected, 10, 1);
    Set32(expected, 14, 3000);
    Set16(expected, 22, 1000);
    Set16(expected, 24, 200);
    Set32(expected, 26, 44100);
    Set32(expected, 38, 3000);
    Set32(expected, 42, sent[i]);
    Set16(expected, 46, (uint16_t)size[i]);
    std::copy(block.begin() + sent[i], block.begin() + sent[i] + size[i], expected.begin() + 48);
    EXPECT_EQ(Bytes(messages[i].begin(), messages[i].end()), expected) << i;
  }
}

TEST(RecordedChunks, RoundTripThroughReassemblyForManySizes) {
  std::mt19937 rng(11);
  std::vector<uint32_t> sizes = {0, 1, 1549, 1550, 1551, 3100, 3101};
  for (int i = 0; i < 40; ++i) sizes.push_back(rng() % 30000);
  ZELBLOCKASSEMBLY assembly;
  for (uint32_t n : sizes) {
    Bytes block = Samples(n, n);
    std::vector<RecordedMessage> messages = BuildRecordedMessages(RecordedInfo(n), block.data(), n);
    // A recorded block has no head of its own, so an empty one would round to 0 chunks. It still
    // takes one message, with no data in it, and that message completes the block.
    ASSERT_EQ(messages.size(), n == 0 ? 1u : (n + 1549) / 1550) << n;
    ASSERT_EQ(RecordedChunkCount(n), messages.size());
    for (size_t i = 0; i < messages.size(); ++i) {
      ExactBlock wire(messages[i].data(), messages[i].size());
      ZELREMOTEWIMDATA chunk;
      ASSERT_TRUE(Decode(wire.bytes, wire.size, chunk));
      ASSERT_TRUE(IsRecordedChunkInsideBlock(chunk));
      EXPECT_EQ(chunk.dwBytesRecorded, n);
      ChunkResult expected = i + 1 == messages.size() ? ChunkResult::Complete : ChunkResult::Pending;
      ASSERT_EQ(AddRecordedChunk(assembly, chunk), expected) << n << " chunk " << i;
    }
    ASSERT_EQ(assembly.block, block) << n;
  }
}

TEST(RecordedChunks, ChunksThatLeaveTheirBlockAreRefused) {
  struct Case {
    const char* what;
    uint32_t total, sent, size;
  };
  // 1550 + 1451 = 3001 is one byte past the block. In the last case 0xFFFFFFF0 + 100 wraps to 84
  // in 32 bits, so a plain comparison of the sum with the total would let it through.
  const Case cases[] = {
      {"actual size above 1550", 5000, 0, 1551},
      {"beyond the block", 3000, 0, 1550 + 1451},
      {"last chunk beyond the block", 3000, 1550, 1451},
      {"offset wraps around", 0xFFFFFFFF, 0xFFFFFFF0, 100},
  };
  for (const Case& c : cases) {
    ZELREMOTEWIMDATA chunk;
    chunk.ulTotalSizeOfData = c.total;
    chunk.ulBytesSent = c.sent;
    chunk.usActualBufferSize = (uint16_t)c.size;
    EXPECT_FALSE(IsRecordedChunkInsideBlock(chunk)) << c.what;
    ZELBLOCKASSEMBLY assembly;
    EXPECT_EQ(AddRecordedChunk(assembly, chunk), ChunkResult::Rejected) << c.what;
    EXPECT_TRUE(assembly.block.empty());
  }
}

TEST(RecordedShort, CarriesTheSameFieldsWithoutData) {
  ZELREMOTEWIMDATASHORT m = MakeRecordedShort(RecordedInfo(800));
  std::array<uint8_t, 50> wire = Encode(m);
  // The fields stand at the same offsets as in the full message, up to the last peak value at 26.
  // The rest of the 50 bytes stays zero, and there are no chunk fields.
  Bytes expected(50, 0);
  Set16(expected, 0, 54);
  Set32(expected, 2, 0x1234);
  Set32(expected, 6, 0x5678);
  Set32(expected, 10, 1);
  Set32(expected, 14, 800);
  Set16(expected, 22, 1000);
  Set16(expected, 24, 200);
  Set32(expected, 26, 44100);
  EXPECT_EQ(Bytes(wire.begin(), wire.end()), expected);
}

}  // namespace
