// Playback blocks: reassembly, one WOM_DONE per block with position, peak and
// signal, the output file, bad chunks and reset.
#include <filesystem>

#include <gtest/gtest.h>
#include <sndfile.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

// Decode's result is not passed on. The id is cleared first, so that a struct nothing was decoded
// into does not pass for a WOM_DONE where the caller checks wMessageId.
ZELREMOTEWOMDONE ReadDone(ScriptedServer& server) {
  Bytes m = server.ReadUntil(REMOTEWODM_WOM_DONE);
  ZELREMOTEWOMDONE done;
  done.wMessageId = 0;
  Decode(m.data(), m.size(), done);
  return done;
}

// The result holds pattern.size() * times bytes: four 16-bit samples repeated 750 times make 6000.
// Zero times gives an empty block.
Bytes Repeated(const Bytes& pattern, size_t times) {
  Bytes out;
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
  return out;
}

TEST(ZelClientPlayback, EachBlockIsAnsweredInOrderWithPositionPeakAndSignal) {
  struct Block {
    const char* name;
    Bytes samples;
    uint16_t peak;
    // Root mean square over the block: with samples 0, 0, 0, 30000 it is sqrt(30000² / 4) = 15000,
    // while the peak stays 30000.
    uint16_t signal;
  };
  // The blocks hold 2000, 6000, 3200, 0 and 4 bytes, so the positions expected are 2000, 8000,
  // 11200, 11200 and 11204. The empty block is answered like the others without moving the
  // position. The magnitude of -32768 is 32768, which is limited to 32767.
  const Block blocks[] = {
      {"constant magnitude", Repeated(Samples16({1000, -1000}), 500), 1000, 1000},
      {"square wave over several chunks", Repeated(Samples16({16384, 16384, -16384, -16384}), 750), 16384, 16384},
      {"half silent", Repeated(Samples16({0, 0, 0, 30000}), 400), 30000, 15000},
      {"empty", Bytes{}, 0, 0},
      {"full scale negative", Samples16({-32768, -32768}), 32767, 32767},
  };
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, 0u);
  // All blocks are written before the first reply is read, so the replies also have to keep the
  // order of the writes.
  for (const Block& b : blocks) server.Write(b.samples);
  uint32_t position = 0, number = 0;
  for (const Block& b : blocks) {
    SCOPED_TRACE(b.name);
    ZELREMOTEWOMDONE done = ReadDone(server);
    // The position counts bytes, not samples or frames, and runs on across blocks.
    position += (uint32_t)b.samples.size();
    EXPECT_EQ(done.wMessageId, REMOTEWODM_WOM_DONE);
    // Headers are numbered from 1 in the order written, so the number ties each reply to its
    // block.
    EXPECT_EQ(done.dwwavHdr, ++number);
    EXPECT_EQ(done.peakSignal.dwPosition, position);
    EXPECT_EQ(done.peakSignal.wPeak, b.peak);
    EXPECT_EQ(done.peakSignal.wSignal, b.signal);
    EXPECT_EQ(done.dwFlags, kWhdrPrepared | kWhdrDone);
  }
}

TEST(ZelClientPlayback, EightBitSamplesAreMeasuredAroundTheirCentre) {
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 2)).mmResult, 0u);
  server.Write(Repeated(Bytes{128, 192}, 100));
  ZELREMOTEWOMDONE done = ReadDone(server);
  // 8-bit samples are unsigned around 128: 128 counts as 0 and 192 as 64, scaled by 256 to the
  // 16-bit range, which gives 16384.
  EXPECT_EQ(done.peakSignal.wPeak, 64 * 256);
  EXPECT_EQ(done.peakSignal.wSignal, 11585);  // 16384 / sqrt(2)
  // 100 pairs of one byte per channel: the position covers the bytes of both channels, not the 100
  // frames.
  EXPECT_EQ(done.peakSignal.dwPosition, 200u);
}

TEST(ZelClientPlayback, PlayedSamplesAreAppendedToTheOutputFileInTheNegotiatedFormat) {
  // 8000 bytes here and 12000 in the second block, so the last position is 20000 and the file must
  // hold 5000 stereo frames.
  Bytes first = Repeated(Samples16({100, -100, 200, -200}), 1000);
  Bytes second = Repeated(Samples16({7, 8}), 3000);
  ClientUnderTest client({"--fast", "--play-out", "@DIR@/played.wav"});
  ASSERT_TRUE(client.Started());
  std::string path = client.Path("played.wav");
  {
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(22050, 16, 2)).mmResult, 0u);
    server.Write(first);
    server.Write(second);
    // The reply to the first block is read and dropped, so that the next one read belongs to the
    // second block and carries the sum of both.
    ReadDone(server);
    EXPECT_EQ(ReadDone(server).peakSignal.dwPosition, first.size() + second.size());
  }
  // The client must have ended before the file is read, so that its header and samples are
  // complete.
  ASSERT_EQ(client.Stop(), 0);
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.samplerate, 22050);
  EXPECT_EQ(info.channels, 2);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // info.frames counts stereo pairs, while the vector holds single samples, hence the factor of
  // two.
  std::vector<int16_t> samples((size_t)info.frames * 2);
  EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
  sf_close(file);
  Bytes expected = first;
  expected.insert(expected.end(), second.begin(), second.end());
  EXPECT_EQ(Samples16(samples), expected);
}

// The output file outlives a run: the next run appends to it in the file's
// own format, and a block of another format is not written.
TEST(ZelClientPlayback, ALaterRunAppendsToTheOutputFileInItsOwnFormat) {
  TemporaryFile out("", ".wav");  // empty: the first run takes it as new
  // The three runs share one file. The first sets its format, the second matches it, and the third
  // differs in rate, width and channels, so written is false for it.
  struct Run {
    ZELWAVEFORMAT format;
    Bytes block;
    bool written;
  } runs[] = {
      {Pcm(16000, 16, 1), Repeated(Samples16({1000, -1000}), 500), true},
      {Pcm(16000, 16, 1), Repeated(Samples16({5, 6, 7}), 300), true},
      {Pcm(8000, 8, 2), Repeated(Bytes{100, 150}, 200), false},
  };
  // Grows over the runs as the file does: 2000 bytes after the first, 3800 after the second, and
  // still 3800 after the third.
  Bytes expected;
  for (const Run& run : runs) {
    SCOPED_TRACE(run.format.nSamplesPerSec);
    ClientUnderTest client({"--fast", "--play-out", out.Path()});
    ASSERT_TRUE(client.Started());
    {
      ScriptedServer server(client.Port());
      ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, run.format).mmResult, 0u);
      server.Write(run.block);
      // Waits for the block's reply before the connection ends, so the client is not stopped with
      // the block still to be handled.
      ReadDone(server);
    }
    ASSERT_EQ(client.Stop(), 0);
    if (run.written) expected.insert(expected.end(), run.block.begin(), run.block.end());
    // Tests both directions: the message must appear in the run whose block is left out and must
    // be absent from the others.
    EXPECT_EQ(client.Stderr().find("keeps its format (16000 Hz, 16 bits, 1 channels)") != std::string::npos,
              !run.written)
        << client.Stderr();
    SF_INFO info{};
    SNDFILE* file = sf_open(out.Path().c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::vector<int16_t> samples((size_t)info.frames);
    EXPECT_EQ(sf_readf_short(file, samples.data(), info.frames), info.frames);
    sf_close(file);
    EXPECT_EQ(Samples16(samples), expected);
  }
}

// A check at the start leaves no file behind when nothing is played.
TEST(ZelClientPlayback, AnOutputFileIsCreatedOnlyByTheFirstBlock) {
  ClientUnderTest client({"--fast", "--play-out", "@DIR@/played.wav"});
  ASSERT_TRUE(client.Started());
  ASSERT_EQ(client.Stop(), 0);
  // The client started and stopped normally with --play-out set, so the option alone does not
  // create the file.
  EXPECT_FALSE(std::filesystem::exists(client.Path("played.wav")));
}

TEST(ZelClientPlayback, BadChunksAreDroppedAndTheNextGoodBlockIsPlayed) {
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);

  // Sets the three size fields separately, so a chunk can claim sizes that do not agree with each
  // other.
  auto chunk = [](uint32_t total, uint32_t offset, uint16_t size) {
    ZELREMOTEWODMWRITE c;
    c.ulTotalSizeOfData = total;
    c.ulBytesSent = offset;
    c.usActualBufferSize = size;
    return c;
  };
  // Each entry breaks one rule while the connection and the device stay usable. In the last one,
  // offset 900 plus 200 bytes ends at 1100 in a block of 1000. The longest chunk allowed is 1584
  // bytes, so 1585 is one too many.
  const ZELREMOTEWODMWRITE bad[] = {
      chunk(2000, 1584, 416),  // continues a block that never started
      chunk(100, 0, 0),        // empty chunk
      chunk(20, 0, 20),        // shorter than a block head
      chunk(100, 0, 1585),     // longer than a chunk
      chunk(1000, 900, 200),   // reaches beyond its block
  };
  for (const auto& c : bad) server.SendMessage(c);
  // A whole block whose header promises more samples than it carries.
  ZELREMOTEWODMWRITE lying = chunk(136, 0, 136);
  // The chunk is sound in itself, 136 bytes of 136, so it passes the chunk checks. The false
  // length inside the block's head is noticed only once the block is whole, which is why it counts
  // as block_dropped and not as a sixth chunk_dropped.
  PutWireU32(lying.data.data() + 8, 50);
  server.SendMessage(lying);
  EXPECT_TRUE(server.Silent(300));

  server.Write(Bytes(300, 128));
  ZELREMOTEWOMDONE done = ReadDone(server);
  EXPECT_EQ(done.dwwavHdr, 1u);
  // Exactly the good block's 300 bytes: nothing that was dropped has moved the position.
  EXPECT_EQ(done.peakSignal.dwPosition, 300u);
  EXPECT_EQ(client.TranscriptWith({{"event", "chunk_dropped"}}).size(), 5u);
  EXPECT_EQ(client.TranscriptWith({{"event", "block_dropped"}}).size(), 1u);
}

TEST(ZelClientPlayback, ResetReturnsEveryUnplayedBlockAndRestartsThePosition) {
  ClientUnderTest client;  // real time: 2 s per block
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
  for (int i = 0; i < 3; ++i) server.Write(Bytes(16000, 255));
  // Sent while the first 2 s block can at most have begun, so all three come back unfinished.
  server.Command(REMOTEWODM_RESET);
  for (uint32_t i = 1; i <= 3; ++i) {
    ZELREMOTEWOMDONE done = ReadDone(server);
    EXPECT_EQ(done.dwwavHdr, i);
    // Even the block that was under way reports position 0 and peak 0, just like those that never
    // began.
    EXPECT_EQ(done.peakSignal.dwPosition, 0u);
    EXPECT_EQ(done.peakSignal.wPeak, 0u);
  }
  server.Write(Bytes(80, 255));
  ZELREMOTEWOMDONE after = ReadDone(server);
  // The reset restarts the position but not the numbering: the next block is number 4, and its
  // position is its own 80 bytes.
  EXPECT_EQ(after.dwwavHdr, 4u);
  EXPECT_EQ(after.peakSignal.dwPosition, 80u);
  // 255 lies 127 above the centre of 128, scaled by 256.
  EXPECT_EQ(after.peakSignal.wPeak, 127 * 256);
}

TEST(ZelClientPlayback, BlocksWithoutAnOpenWaveOutDeviceAreIgnored) {
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  server.Write(Bytes(100, 1));
  EXPECT_TRUE(server.Silent(300));
  // An open device is not enough: with wave-in open, a playback block is ignored just as with no
  // device at all.
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 8, 1)).mmResult, 0u);
  server.Write(Bytes(100, 1));
  EXPECT_TRUE(server.Silent(300));
}

}  // namespace
