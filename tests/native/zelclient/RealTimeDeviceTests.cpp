// The device in real time, as a dictation device keeps it: recording goes on
// at the clock's pace whether or not a buffer is queued, sound that finds no
// buffer waits in the device's store and beyond it is lost; playback that
// runs out of blocks leaves gaps. Both are reported in the transcript.
#include <gtest/gtest.h>
#include <unistd.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

constexpr uint32_t kBuffer = 3200;  // 100 ms at 16000 Hz, 16 bit, mono

uint64_t Sum(const std::vector<nlohmann::json>& lines, const char* key) {
  uint64_t sum = 0;
  for (const auto& line : lines) sum += line[key].get<uint64_t>();
  return sum;
}

TEST(ZelClientRealTime, SoundBeyondTheStoreIsLostAndTheLossIsTranscribedWithItsPositionAndLength) {
  ClientUnderTest client({"--record-signal", "tone", "--device-store-ms", "200"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  server.AddBuffer(kBuffer);
  server.Command(REMOTEWIDM_START);
  RecordedBlock first;
  ASSERT_TRUE(ReadRecordedBlock(server, first));
  EXPECT_EQ(first.data.size(), kBuffer);
  // The host holds the buffer back for far longer than the store lasts.
  usleep(1000 * 1000);
  const uint32_t kMore = 6;
  for (uint32_t i = 0; i < kMore; ++i) server.AddBuffer(kBuffer);
  uint64_t delivered = first.data.size();
  for (uint32_t i = 0; i < kMore; ++i) {
    RecordedBlock block;
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    EXPECT_EQ(block.data.size(), kBuffer);
    delivered += block.data.size();
    EXPECT_EQ(block.last.peakSignal.dwPosition, delivered);  // the stream has no hole: lost sound is not counted
  }
  server.Command(REMOTEWIDM_RESET);
  RecordedBlock rest;
  while (ReadRecordedBlock(server, rest, 500)) delivered += rest.data.size();

  ASSERT_TRUE(client.WaitForTranscript({{"event", "record_stopped"}}));
  auto losses = client.TranscriptWith({{"event", "record_lost"}});
  ASSERT_EQ(losses.size(), 1u);
  // The first buffer and the store's 200 ms were kept; the loss begins after them.
  EXPECT_EQ(losses[0]["position"], 1600 + 3200);
  EXPECT_EQ(losses[0]["stream_position"], kBuffer + 6400);
  EXPECT_GT(losses[0]["samples"].get<uint64_t>(), 0u);
  auto stopped = client.TranscriptWith({{"event", "record_stopped"}});
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["lost_samples"], losses[0]["samples"]);
  EXPECT_EQ(stopped[0]["losses"], 1);
  // Every captured sample was delivered, lost, or still in the store at the reset.
  EXPECT_EQ(stopped[0]["captured_samples"].get<uint64_t>(),
            delivered / 2 + Sum(losses, "samples") + stopped[0]["stored_samples_dropped"].get<uint64_t>());
}

TEST(ZelClientRealTime, WithBuffersQueuedNothingIsLostAndTheSoundIsTheSourceExactly) {
  auto record = [](std::vector<std::string> options, std::vector<nlohmann::json>* stopped) {
    ClientUnderTest client(options);
    ScriptedServer server(client.Port());
    server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1));
    for (int i = 0; i < 3; ++i) server.AddBuffer(kBuffer);
    server.Command(REMOTEWIDM_START);
    Bytes sound;
    for (int i = 0; i < 12; ++i) {
      RecordedBlock block;
      if (!ReadRecordedBlock(server, block)) break;
      sound.insert(sound.end(), block.data.begin(), block.data.end());
      server.AddBuffer(kBuffer);  // handed back at once, as a host keeps them queued
    }
    server.Command(REMOTEWIDM_RESET);
    if (stopped) {
      client.WaitForTranscript({{"event", "record_stopped"}});
      *stopped = client.TranscriptWith({{"event", "record_stopped"}});
      EXPECT_TRUE(client.TranscriptWith({{"event", "record_lost"}}).empty());
      // Each buffer has the time its last sample was captured.
      EXPECT_EQ(client.TranscriptWith({{"event", "record_captured"}}).size(), 12u);
    }
    return sound;
  };
  std::vector<nlohmann::json> stopped;
  Bytes timed = record({"--seed", "5"}, &stopped);
  Bytes waiting = record({"--fast", "--seed", "5"}, nullptr);
  ASSERT_EQ(timed.size(), 12u * kBuffer);
  EXPECT_EQ(timed, waiting);
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0]["lost_samples"], 0);
}

TEST(ZelClientRealTime, PlaybackThatRunsOutOfBlocksReportsTheGap) {
  struct Case {
    const char* name;
    bool pause;  // wait for the first block to be played before writing the second
  };
  const Case cases[] = {{"blocks queued ahead", false}, {"a block late by 300 ms", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientUnderTest client;
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, 0u);
    // Blocks queued ahead are half a second each, so that a test machine
    // holding a write up for a moment does not make a gap of its own.
    const Bytes block(c.pause ? kBuffer : 5 * kBuffer, 0);
    server.Write(block);
    if (c.pause) {
      ASSERT_FALSE(server.ReadUntil(REMOTEWODM_WOM_DONE).empty());
      usleep(300 * 1000);
    }
    server.Write(block);
    server.Write(block);
    for (int i = c.pause ? 1 : 0; i < 3; ++i) ASSERT_FALSE(server.ReadUntil(REMOTEWODM_WOM_DONE).empty());
    server.Command(REMOTEWODM_RESET);
    ASSERT_TRUE(client.WaitForTranscript({{"event", "play_stopped"}}));
    auto gaps = client.TranscriptWith({{"event", "play_underrun"}});
    auto stopped = client.TranscriptWith({{"event", "play_stopped"}});
    EXPECT_EQ(stopped[0]["played_samples"], 3 * block.size() / 2);
    if (!c.pause) {
      EXPECT_TRUE(gaps.empty());
      EXPECT_EQ(stopped[0]["underruns"], 0);
      continue;
    }
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0]["position"], 1600);                  // after the first block
    EXPECT_GE(gaps[0]["samples"].get<uint64_t>(), 4800u);  // at least the pause
    EXPECT_EQ(stopped[0]["underruns"], 1);
    EXPECT_EQ(stopped[0]["gap_samples"], gaps[0]["samples"]);
  }
}

}  // namespace
