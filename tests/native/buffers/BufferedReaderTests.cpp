#include <gtest/gtest.h>

#include <random>

#include "BufferedReader.h"
#include "LogCapture.h"
#include "ScriptedSource.h"

namespace {

constexpr uint32_t kChunk = 2540;

std::vector<uint8_t> ReadExactly(BufferedReader& reader, uint32_t size, bool* ok = nullptr) {
  std::vector<uint8_t> dest(size);
  uint32_t length = 0xDEAD;
  bool result = reader.Read(dest.data(), size, length);
  if (ok) *ok = result;
  if (result) EXPECT_EQ(length, size);
  return dest;
}

TEST(BufferedReader, ConstructionLogsItsChunkSizeAndStartsEmpty) {
  LogCapture::Clear();
  ScriptedReader reader(kChunk);
  std::vector<LogLine> lines = LogCapture::Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].operation, "LogTrace");
  EXPECT_EQ(lines[0].text, "BufferedReader::BufferedReader");
  EXPECT_EQ(lines[1].operation, "LogTraceValue");
  EXPECT_EQ(lines[1].name, "actualReadBufferSize");
  EXPECT_EQ(lines[1].value, "2540");
  for (const LogLine& l : lines) {
    EXPECT_EQ(l.module, "CtrlRedCom.LIB");
    EXPECT_EQ(l.file, "ControlRedirection/CommonLib/BufferedReader.cpp");
  }
  EXPECT_EQ(reader.ActualReadBufferSize(), kChunk);
  EXPECT_EQ(reader.Builder().BufferSize(), 0u);
}

TEST(BufferedReader, TwoMessagesInOneChunkTakeOneRead) {
  // REMOTE_LOAD (2 bytes) and a REMOTEWIDM_GETVORLEVEL reply (10 bytes).
  std::vector<uint8_t> chunk = {0x63, 0x00, 0x16, 0x00, 0, 0, 0, 0, 40, 0, 0, 0};
  ScriptedReader reader(kChunk, {{true, chunk}});
  EXPECT_EQ(ReadExactly(reader, 2), std::vector<uint8_t>(chunk.begin(), chunk.begin() + 2));
  EXPECT_EQ(ReadExactly(reader, 2), std::vector<uint8_t>(chunk.begin() + 2, chunk.begin() + 4));
  EXPECT_EQ(ReadExactly(reader, 8), std::vector<uint8_t>(chunk.begin() + 4, chunk.end()));
  EXPECT_EQ(reader.ReadsMade(), 1u);
  EXPECT_EQ(reader.askedSizes, std::vector<uint32_t>{kChunk});
}

TEST(BufferedReader, ALargeRequestReadsWholeChunksAndKeepsTheSurplus) {
  std::vector<uint8_t> stream = Ramp(0, 3 * kChunk);
  ScriptedReader reader(kChunk);
  for (int i = 0; i < 3; ++i) {
    reader.Append({true, std::vector<uint8_t>(stream.begin() + i * kChunk, stream.begin() + (i + 1) * kChunk)});
  }
  EXPECT_EQ(ReadExactly(reader, 6000), std::vector<uint8_t>(stream.begin(), stream.begin() + 6000));
  EXPECT_EQ(reader.ReadsMade(), 3u);
  EXPECT_EQ(reader.askedSizes, std::vector<uint32_t>(3, kChunk));
  EXPECT_EQ(reader.Builder().BufferSize() - reader.Builder().BufferOffset(), 3 * kChunk - 6000);

  EXPECT_EQ(ReadExactly(reader, 3 * kChunk - 6000), std::vector<uint8_t>(stream.begin() + 6000, stream.end()));
  EXPECT_EQ(reader.ReadsMade(), 3u);
}

TEST(BufferedReader, AnEmptySuccessfulChunkAddsNothingAndTheNextIsRead) {
  ScriptedReader reader(kChunk, {{true, {}}, {true, {}}, {true, Ramp(5, 4)}});
  EXPECT_EQ(ReadExactly(reader, 4), Ramp(5, 4));
  EXPECT_EQ(reader.ReadsMade(), 3u);
}

TEST(BufferedReader, ARequestOfNothingReadsNothing) {
  ScriptedReader reader(kChunk);
  uint8_t dest = 0xAA;
  uint32_t length = 99;
  EXPECT_TRUE(reader.Read(&dest, 0, length));
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(dest, 0xAA);
  EXPECT_EQ(reader.ReadsMade(), 0u);
}

TEST(BufferedReader, AFailedReadWritesNothingAndKeepsWhatWasBuffered) {
  ScriptedReader reader(kChunk, {{true, Ramp(0, 5)}, {false, {}}});
  std::vector<uint8_t> dest(10, 0xCC);
  uint32_t length = 0xDEAD;
  LogCapture::Clear();
  EXPECT_FALSE(reader.Read(dest.data(), 10, length));
  EXPECT_EQ(dest, std::vector<uint8_t>(10, 0xCC));
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(reader.Builder().BufferSize() - reader.Builder().BufferOffset(), 5u);

  std::vector<LogLine> failed = LogCapture::Find("LogErrorText", "ActualRead failed in BufferedReader::Read");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].module, "CtrlRedCom.LIB");
  EXPECT_EQ(failed[0].file, "ControlRedirection/CommonLib/BufferedReader.cpp");

  reader.Append({true, Ramp(5, 5)});
  EXPECT_EQ(ReadExactly(reader, 10), Ramp(0, 10));
}

TEST(BufferedReader, LogsTheReadAsItGoes) {
  ScriptedReader reader(kChunk, {{true, Ramp(0, 6)}});
  LogCapture::Clear();
  ReadExactly(reader, 4);
  std::vector<std::string> sequence;
  for (const LogLine& l : LogCapture::Lines()) {
    if (l.file == "ControlRedirection/CommonLib/BufferedReader.cpp") {
      sequence.push_back(l.operation + " " + l.text + l.name + (l.value.empty() ? "" : "=" + l.value));
    }
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{
                          "LogTrace BufferedReader::Read",
                          "LogTraceValue bufferSize=4",
                          "LogValue currentReadLength=6",
                          "LogMessage return data from buffer",
                      }));
}

// A source that claims more bytes than it was given room for.
class OverclaimingReader : public BufferedReader {
 public:
  OverclaimingReader() : BufferedReader(16) {}
  bool ActualRead(uint8_t*, uint32_t bufferSize, uint32_t& readLength) override {
    readLength = bufferSize + 1;
    return true;
  }
};

TEST(BufferedReader, ASourceClaimingMoreThanTheChunkIsAFailure) {
  OverclaimingReader reader;
  uint8_t dest[4] = {1, 2, 3, 4};
  uint32_t length = 77;
  EXPECT_FALSE(reader.Read(dest, 4, length));
  EXPECT_EQ(length, 77u);
  EXPECT_EQ(reader.Builder().BufferSize(), 0u);
}

TEST(BufferedReader, NoMemoryFailsTheReadWithoutWritingAnything) {
  // The one allocation is the builder's block, which the chunk is read into.
  ScriptedReader reader(kChunk, {{true, Ramp(0, 8)}});
  std::vector<uint8_t> dest(8, 0xCC);
  uint32_t length = 0xDEAD;
  {
    FailingAllocations noMemory(0);
    EXPECT_FALSE(reader.Read(dest.data(), 8, length));
  }
  EXPECT_EQ(dest, std::vector<uint8_t>(8, 0xCC));
  EXPECT_EQ(length, 0xDEADu);
  EXPECT_EQ(reader.ReadsMade(), 0u);
  EXPECT_EQ(ReadExactly(reader, 8), Ramp(0, 8));
}

// The receiver's pattern: whole chunks that cut messages anywhere, read as an
// id and then the content its size. Once the block has grown to hold a
// message and a chunk, no read allocates, and the block stays that size.
TEST(BufferedReader, ASteadyStreamAllocatesNothingOnceTheBlockHasGrown) {
  const uint32_t contents[] = {1596, 1596, 1596, 44, 8, 1596, 24};
  std::vector<uint32_t> requests;
  std::vector<uint8_t> stream;
  std::mt19937 rng(7);
  for (int message = 0; message < 600; ++message) {
    uint32_t content = contents[message % std::size(contents)];
    for (uint32_t part : {2u, content}) {
      requests.push_back(part);
      for (uint32_t i = 0; i < part; ++i) stream.push_back((uint8_t)rng());
    }
  }
  ScriptedReader reader(kChunk);
  for (size_t at = 0; at < stream.size(); at += kChunk) {
    size_t n = std::min<size_t>(kChunk, stream.size() - at);
    reader.Append({true, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n)});
  }
  std::vector<uint8_t> received;
  auto readRequests = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      std::vector<uint8_t> part = ReadExactly(reader, requests[i]);
      received.insert(received.end(), part.begin(), part.end());
    }
  };
  // The block grows a few times, each time a message meets a chunk's border
  // later in it than before; then never again.
  size_t half = requests.size() / 2;
  readRequests(0, half);
  {
    CountedAllocations counted;
    readRequests(half, requests.size());
    EXPECT_EQ(counted.Made(), 0);
  }
  EXPECT_EQ(received, stream);
  EXPECT_LE(reader.Builder().BlockCapacity(), 1596 + kChunk);
}

// A peek reads what it must and takes nothing: the next read hands the same
// bytes out, without reading again; a failed peek leaves the bytes buffered.
TEST(BufferedReader, APeekTakesNothing) {
  ScriptedReader reader(4, {{true, Ramp(0, 4)}, {false, {}}, {true, Ramp(4, 4)}});
  uint8_t peeked[3] = {};
  uint32_t got = 0;
  ASSERT_TRUE(reader.Peek(peeked, 3, got));
  EXPECT_EQ(std::vector<uint8_t>(peeked, peeked + 3), Ramp(0, 3));
  uint8_t six[6] = {};
  EXPECT_FALSE(reader.Peek(six, 6, got));
  EXPECT_EQ(ReadExactly(reader, 6), Ramp(0, 6));
  EXPECT_EQ(reader.ReadsMade(), 3u);
}

// A broken source leaves half a message buffered; the first chunk of its
// replacement, read behind those bytes, is all that is left once they are
// dropped, and the reads go on at its first byte.
TEST(BufferedReader, ANewSourcesFirstChunkSurvivesDroppingTheOldOnesBytes) {
  ScriptedReader reader(8, {{true, Ramp(0, 6)}, {false, {}}, {true, Ramp(100, 8), true}, {true, Ramp(108, 8)}});
  EXPECT_EQ(ReadExactly(reader, 4), Ramp(0, 4));
  uint32_t got = 0;
  uint8_t dest[6] = {};
  EXPECT_FALSE(reader.Read(dest, 6, got));  // 2 of the old bytes buffered, the source broke
  EXPECT_EQ(ReadExactly(reader, 6), Ramp(100, 6));
  EXPECT_EQ(ReadExactly(reader, 10), Ramp(106, 10));
}

// Any chunking of a byte stream, with empty chunks and failed reads mixed
// in, and any sizes of requests deliver the stream exactly.
TEST(BufferedReader, RandomChunkingsDeliverTheExactStream) {
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    std::mt19937 rng(seed);
    uint32_t chunkSize = 1 + rng() % 3000;
    std::vector<uint8_t> stream(rng() % 20000);
    for (auto& b : stream) b = (uint8_t)rng();

    std::vector<ReadStep> script;
    size_t failures = 0;
    for (size_t at = 0; at < stream.size();) {
      uint32_t kind = rng() % 10;
      if (kind == 0) {
        script.push_back({true, {}});
      } else if (kind == 1) {
        script.push_back({false, {}});
        ++failures;
      } else {
        size_t n = std::min<size_t>(1 + rng() % chunkSize, stream.size() - at);
        script.push_back({true, std::vector<uint8_t>(stream.begin() + at, stream.begin() + at + n)});
        at += n;
      }
    }
    ScriptedReader reader(chunkSize, script);

    std::vector<uint8_t> received;
    size_t failed = 0;
    while (received.size() < stream.size()) {
      uint32_t want = std::min<uint32_t>(rng() % 4000, (uint32_t)(stream.size() - received.size()));
      std::vector<uint8_t> dest(want, 0xEE);
      uint32_t length = 0xDEAD;
      if (reader.Read(dest.data(), want, length)) {
        ASSERT_EQ(length, want);
        received.insert(received.end(), dest.begin(), dest.end());
      } else {
        ASSERT_EQ(length, 0xDEADu);
        ASSERT_LE(++failed, failures) << "seed " << seed;
      }
    }
    ASSERT_EQ(received, stream) << "seed " << seed;
    for (uint32_t asked : reader.askedSizes) ASSERT_EQ(asked, chunkSize);
  }
}

}  // namespace
