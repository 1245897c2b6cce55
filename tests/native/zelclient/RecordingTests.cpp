// Recording: queued buffers filled after START and sent in chunks, the
// granularity, short completions, reset, and sound from files.
#include <gtest/gtest.h>
#include <math.h>
#include <sndfile.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

constexpr uint32_t kDoneFlags = kWhdrPrepared | kWhdrDone;

// A sine file of `frames` frames, every channel at the given amplitude.
void WriteSineFile(const std::string& path, int rate, int channels, int frames, double amplitude) {
  // The tone is 200 Hz. A fatal assertion in here returns from this helper only, and the calling
  // test goes on.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  // Samples are interleaved, and libsndfile takes floats as fractions of full scale: 0.25 becomes
  // a 16-bit peak of about 8192.
  std::vector<float> samples((size_t)frames * channels);
  for (int f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c)
      samples[f * channels + c] = (float)(amplitude * sin(2 * M_PI * 200.0 * f / rate));
  }
  sf_writef_float(file, samples.data(), frames);
  sf_close(file);
}

TEST(ZelClientRecording, QueuedBuffersAreFilledInOrderAfterStartAndSentInChunks) {
  ClientUnderTest client({"--fast", "--record-signal", "tone"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  // One chunk carries up to 1550 bytes. 4000 goes as 1550 + 1550 + 900, 3100 as exactly two chunks
  // with no empty one after them, and 1550 as one.
  const uint32_t lengths[] = {4000, 4000, 3100, 1550};
  const uint32_t chunks[] = {3, 3, 2, 1};
  for (uint32_t length : lengths) server.AddBuffer(length);
  EXPECT_TRUE(server.Silent(300));  // nothing before START
  server.Command(REMOTEWIDM_START);
  uint32_t position = 0;
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    RecordedBlock block;
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    position += lengths[i];
    EXPECT_EQ(block.data.size(), lengths[i]);
    EXPECT_EQ(block.chunks, chunks[i]);
    EXPECT_EQ(block.last.dwBytesRecorded, lengths[i]);
    EXPECT_EQ(block.last.dwFlags, kDoneFlags);
    EXPECT_EQ(block.last.dwwavHdr, i + 1);
    // The position runs on over the buffers and includes the one just completed: 4000, 8000,
    // 11100, 12650.
    EXPECT_EQ(block.last.peakSignal.dwPosition, position);
    // A 440 Hz tone at half of full scale.
    EXPECT_NEAR(block.last.peakSignal.wPeak, 16383, 60);
    // The signal value is the RMS level of the tone: 16383 / sqrt(2) is about 11585.
    EXPECT_NEAR(block.last.peakSignal.wSignal, 11585, 120);
  }
  EXPECT_TRUE(server.Silent(300));  // every queued buffer is done
}

TEST(ZelClientRecording, AGranularitySmallerThanTheBufferCompletesItEarly) {
  struct Case {
    uint32_t granularity;
    uint32_t bytes;
  };
  // With 2-byte frames 1001 is cut to 1000, so no sample is split. 8000 is more than the buffer
  // holds and leaves it at 4000, and 0 sets no limit.
  const Case cases[] = {{1000, 1000}, {1001, 1000}, {8000, 4000}, {0, 4000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.granularity);
    ClientUnderTest client({"--fast"});
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
    server.SetValue(REMOTEWIDM_SETGRANULARITY, c.granularity);
    server.AddBuffer(4000);
    server.AddBuffer(4000);
    server.Command(REMOTEWIDM_START);
    for (uint32_t i = 1; i <= 2; ++i) {
      RecordedBlock block;
      ASSERT_TRUE(ReadRecordedBlock(server, block));
      EXPECT_EQ(block.data.size(), c.bytes);
      EXPECT_EQ(block.last.dwBytesRecorded, c.bytes);
      // The position counts recorded bytes, not buffer lengths: 1000 and 2000 for the first case,
      // although 8000 bytes were queued.
      EXPECT_EQ(block.last.peakSignal.dwPosition, i * c.bytes);
    }
  }
}

TEST(ZelClientRecording, ShortCompletionsCarryTheCountsWithoutData) {
  ClientUnderTest client({"--fast", "--short-completions", "--record-signal", "tone"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 16, 2)).mmResult, 0u);
  server.AddBuffer(3200);
  server.AddBuffer(6400);
  server.Command(REMOTEWIDM_START);
  uint32_t position = 0;
  for (uint32_t length : {3200u, 6400u}) {
    Bytes m = server.ReadUntil(REMOTEWIDM_WIM_DATA_SHORT);
    ZELREMOTEWIMDATASHORT done;
    ASSERT_TRUE(Decode(m.data(), m.size(), done));
    position += length;
    EXPECT_EQ(done.dwBytesRecorded, length);
    EXPECT_EQ(done.dwFlags, kDoneFlags);
    EXPECT_EQ(done.peakSignal.dwPosition, position);
    EXPECT_NEAR(done.peakSignal.wPeak, 16383, 60);
  }
  // ReadUntil drops messages with other ids, so full data messages sent beside the short ones
  // would go unnoticed above; the transcript shows that there were none.
  EXPECT_TRUE(client.TranscriptWith({{"name", "REMOTEWIDM_WIM_DATA"}}).empty());
}

TEST(ZelClientRecording, ResetReturnsQueuedBuffersWithWhatTheyHoldAndStops) {
  ClientUnderTest client;  // real time
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);

  // Not started: they come back empty.
  server.AddBuffer(2000);
  server.AddBuffer(2000);
  server.Command(REMOTEWIDM_RESET);
  for (int i = 0; i < 2; ++i) {
    RecordedBlock block;
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    EXPECT_EQ(block.data.size(), 0u);
    EXPECT_EQ(block.last.dwBytesRecorded, 0u);
    EXPECT_EQ(block.last.dwFlags, kDoneFlags);
  }

  // Started: a 5 s buffer holds what was recorded when the reset came.
  server.AddBuffer(160000);
  server.AddBuffer(160000);
  server.Command(REMOTEWIDM_START);
  // The VOR event shows that sound has come in, so the first buffer is not empty at the reset. At
  // 32000 bytes a second in real time it is also far from full. Watching the transcript leaves the
  // socket's messages unread.
  EXPECT_TRUE(client.WaitForTranscript({{"name", "REMOTEWIDM_VOR"}, {"dwParam1", 1}}));
  server.Command(REMOTEWIDM_RESET);
  RecordedBlock partial, empty;
  ASSERT_TRUE(ReadRecordedBlock(server, partial));
  ASSERT_TRUE(ReadRecordedBlock(server, empty));
  EXPECT_GT(partial.data.size(), 0u);
  EXPECT_LT(partial.data.size(), 160000u);
  EXPECT_EQ(partial.data.size() % 2, 0u);
  EXPECT_EQ(partial.last.dwBytesRecorded, partial.data.size());
  // The position is already back at 0 when the partly filled buffer is returned, so it does not
  // show the bytes recorded.
  EXPECT_EQ(partial.last.peakSignal.dwPosition, 0u);
  EXPECT_EQ(empty.data.size(), 0u);

  // Stopped: a new buffer waits for the next START, and the position starts again.
  server.AddBuffer(320);
  EXPECT_TRUE(server.Silent(300));
  server.Command(REMOTEWIDM_START);
  RecordedBlock next;
  ASSERT_TRUE(ReadRecordedBlock(server, next));
  EXPECT_EQ(next.data.size(), 320u);
  EXPECT_EQ(next.last.peakSignal.dwPosition, 320u);
}

TEST(ZelClientRecording, AFileIsConvertedToTheNegotiatedFormatAndRecordingStopsAtItsEnd) {
  struct Case {
    const char* name;
    ZELWAVEFORMAT format;
    uint32_t expectedBytes;  // half a second
    uint16_t peak;
  };
  // Half a second is rate * block align / 2: 16000 * 2 / 2 and 8000 * 4 / 2 are both 16000, and
  // 22050 * 2 / 2 is 22050. The peak of the quarter-scale sine is expected on the 16-bit scale,
  // 8192, for 8-bit sound too.
  const Case cases[] = {
      {"resampled and mixed to mono", Pcm(16000, 16, 1), 16000, 8192},
      {"same rate, stereo kept", Pcm(8000, 16, 2), 16000, 8192},
      {"resampled to 8-bit stereo", Pcm(22050, 8, 2), 22050, 8192},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is there before the client starts, which checks it.
    TemporaryFile sine("", ".wav");
    // 4000 frames at 8000 Hz last half a second. The file object is declared before the client, so
    // it is destroyed after it.
    WriteSineFile(sine.Path(), 8000, 2, 4000, 0.25);
    ClientUnderTest client({"--fast", "--record-from", sine.Path()});
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, c.format).mmResult, 0u);
    // 32000 bytes in all are more than the longest case yields, so some buffers must be left over
    // at the file's end.
    const uint32_t kBuffers = 16, kLength = 2000;
    for (uint32_t i = 0; i < kBuffers; ++i) server.AddBuffer(kLength);
    server.Command(REMOTEWIDM_START);
    uint32_t total = 0, delivered = 0;
    while (!server.Silent(500)) {  // after the file's end the remaining buffers stay queued
      RecordedBlock block;
      ASSERT_TRUE(ReadRecordedBlock(server, block));
      ASSERT_LE(block.data.size(), kLength);
      EXPECT_EQ(block.data.size() % c.format.nBlockAlign, 0u);
      // A shorter last block may miss the crest of the sine, so only full ones are held to the
      // peak.
      if (block.data.size() == kLength) EXPECT_NEAR(block.last.peakSignal.wPeak, c.peak, c.peak * 0.03);
      total += (uint32_t)block.data.size();
      ++delivered;
    }
    ASSERT_LT(delivered, kBuffers);
    EXPECT_NEAR(total, c.expectedBytes, c.expectedBytes * 0.01);

    // The reset returns what the file's end left in the queue. These buffers must be empty, which
    // also shows that no recorded sound was held back.
    server.Command(REMOTEWIDM_RESET);
    for (uint32_t i = delivered; i < kBuffers; ++i) {
      RecordedBlock rest;
      ASSERT_TRUE(ReadRecordedBlock(server, rest));
      EXPECT_EQ(rest.data.size(), 0u);
    }
  }
}

TEST(ZelClientRecording, ALoopedFileFillsEveryBuffer) {
  TemporaryFile sine("", ".wav");
  // 1600 frames are 20 whole periods of 200 Hz and 3200 bytes in the opened format, so one pass
  // fills exactly one buffer and the blocks can be compared byte for byte.
  WriteSineFile(sine.Path(), 16000, 1, 1600, 0.5);  // 0.1 s
  ClientUnderTest client({"--fast", "--loop", "--record-from", sine.Path()});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  for (int i = 0; i < 10; ++i) server.AddBuffer(3200);
  server.Command(REMOTEWIDM_START);
  RecordedBlock first;
  for (uint32_t i = 1; i <= 10; ++i) {
    RecordedBlock block;
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    EXPECT_EQ(block.data.size(), 3200u);
    EXPECT_EQ(block.last.peakSignal.dwPosition, i * 3200);
    if (i == 1)
      first = block;
    else
      EXPECT_EQ(block.data, first.data);  // the same 0.1 s again
  }
}

}  // namespace
