// VOR and EOS events from the generated speech signal, checked against the
// recorded sound itself.
#include <gtest/gtest.h>
#include <math.h>

#include <sndfile.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

constexpr uint32_t kWindowBytes = 320;  // 10 ms at 16000 Hz, 16 bit, mono

double LevelPercent(const Bytes& data, size_t from, size_t bytes) {
  double sum = 0;
  size_t n = 0;
  for (size_t i = from; i + 1 < from + bytes && i + 1 < data.size(); i += 2, ++n) {
    double v = (int16_t)GetWireU16(data.data() + i);
    sum += v * v;
  }
  return n ? sqrt(sum / n) * 100.0 / 32767.0 : 0.0;
}

struct Recording {
  Bytes data;
  std::vector<ZELREMOTEPARAM> events;
};

// Records `buffers` buffers of 100 ms and keeps every event in order.
Recording Record(ScriptedServer& server, uint32_t buffers) {
  Recording r;
  for (uint32_t i = 0; i < buffers; ++i) server.AddBuffer(3200);
  server.Command(REMOTEWIDM_START);
  ZELBLOCKASSEMBLY assembly;
  uint32_t blocks = 0;
  while (blocks < buffers) {
    Bytes m = server.Read();
    if (m.empty()) break;
    uint16_t id = GetWireU16(m.data());
    if (id == REMOTEWIDM_VOR || id == REMOTEWIDM_EOS) {
      ZELREMOTEPARAM e;
      Decode(m.data(), m.size(), e);
      r.events.push_back(e);
    } else if (id == REMOTEWIDM_WIM_DATA) {
      ZELREMOTEWIMDATA chunk;
      Decode(m.data(), m.size(), chunk);
      if (AddRecordedChunk(assembly, chunk) == ChunkResult::Complete) {
        r.data.insert(r.data.end(), assembly.block.begin(), assembly.block.end());
        ++blocks;
      }
    }
  }
  return r;
}

TEST(ZelClientSpeechEvents, VorAndEosFollowTheBurstsAndPausesOfTheSignal) {
  ClientUnderTest client({"--fast", "--record-signal", "speech", "--seed", "7"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  server.SetValue(REMOTEWIDM_SETVORLEVEL, 10);
  server.SetValue(REMOTEWIDM_SETEOSLEVEL, 5);
  server.SetValue(REMOTEWIDM_SETEOSTIME, 300);
  Recording r = Record(server, 300);  // 30 s
  ASSERT_EQ(r.data.size(), 300u * 3200);

  uint32_t vorUp = 0, eos = 0;
  uint32_t expectedVor = 1;
  bool speechSinceEos = false;
  for (const ZELREMOTEPARAM& e : r.events) {
    if (e.wMessageId == REMOTEWIDM_VOR) {
      EXPECT_EQ(e.dwParam1, expectedVor);  // up and down in turn, starting up
      expectedVor ^= 1;
      if (e.dwParam1 == 1) {
        ++vorUp;
        speechSinceEos = true;
      }
      continue;
    }
    ++eos;
    SCOPED_TRACE(e.dwParam1);
    // VOR came up since the last EOS, or is still up: it holds through a
    // pause shorter than its hold time.
    EXPECT_TRUE(speechSinceEos || expectedVor == 0);
    speechSinceEos = false;
    size_t start = e.dwParam1;
    ASSERT_EQ(start % kWindowBytes, 0u);
    ASSERT_GE(start, kWindowBytes);
    ASSERT_LE(start + 9600, r.data.size());
    EXPECT_GE(LevelPercent(r.data, start - kWindowBytes, kWindowBytes), 5.0);  // the last sound
    for (size_t w = start; w < start + 9600; w += kWindowBytes) {
      EXPECT_LT(LevelPercent(r.data, w, kWindowBytes), 5.0);  // 300 ms of silence
    }
  }
  EXPECT_GE(vorUp, 5u);
  EXPECT_GE(eos, 3u);
}

// Half-scale 200 Hz for the spans marked 1, silence for those marked 0, at
// 16000 Hz mono.
void WriteBursts(const std::string& path, const std::vector<std::pair<int, int>>& spansMs) {
  SF_INFO info{};
  info.samplerate = 16000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> samples;
  for (auto [sound, ms] : spansMs) {
    for (int i = 0; i < ms * 16; ++i)
      samples.push_back(sound ? (float)(0.5 * sin(2 * M_PI * 200.0 * i / 16000)) : 0.0f);
  }
  sf_writef_float(file, samples.data(), (sf_count_t)samples.size());
  sf_close(file);
}

TEST(ZelClientSpeechEvents, VorGoesOffOnlyAfterTheLevelHasStayedBelowItForTheHoldTime) {
  // 500 ms of sound, a 200 ms dip, 500 ms of sound, 1 s of silence. Buffers
  // of one 10 ms window each, so that an event found in window n comes just
  // before buffer n.
  const std::vector<std::pair<int, int>> spans = {{1, 500}, {0, 200}, {1, 500}, {0, 1000}};
  struct Case {
    const char* hold;
    std::vector<std::pair<uint32_t, uint32_t>> events;  // VOR dwParam1, the window it came before
  };
  const Case cases[] = {
      {"300", {{1, 0}, {0, 149}}},                    // the dip is held through; off 300 ms into the silence
      {"150", {{1, 0}, {0, 64}, {1, 70}, {0, 134}}},  // the dip outlasts the hold
      {"0", {{1, 0}, {0, 50}, {1, 70}, {0, 120}}},    // off at the first window below
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hold);
    TemporaryFile bursts("", ".wav");
    WriteBursts(bursts.Path(), spans);
    ClientUnderTest client({"--fast", "--vor-hold-ms", c.hold, "--record-from", bursts.Path()});
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
    server.SetValue(REMOTEWIDM_SETVORLEVEL, 10);
    const uint32_t kWindows = 220;
    for (uint32_t i = 0; i < kWindows; ++i) server.AddBuffer(kWindowBytes);
    server.Command(REMOTEWIDM_START);
    std::vector<std::pair<uint32_t, uint32_t>> events;
    ZELBLOCKASSEMBLY assembly;
    uint32_t blocks = 0;
    while (blocks < kWindows) {
      Bytes m = server.Read();
      ASSERT_FALSE(m.empty());
      uint16_t id = GetWireU16(m.data());
      if (id == REMOTEWIDM_VOR) {
        ZELREMOTEPARAM e;
        Decode(m.data(), m.size(), e);
        events.emplace_back(e.dwParam1, blocks);
      } else if (id == REMOTEWIDM_WIM_DATA) {
        ZELREMOTEWIMDATA chunk;
        Decode(m.data(), m.size(), chunk);
        if (AddRecordedChunk(assembly, chunk) == ChunkResult::Complete) ++blocks;
      }
    }
    EXPECT_EQ(events, c.events);
  }
}

TEST(ZelClientSpeechEvents, TheSameSeedGivesTheSameSoundAndAnotherSeedAnother) {
  auto record = [](const char* seed) {
    ClientUnderTest client({"--fast", "--seed", seed});
    ScriptedServer server(client.Port());
    server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 8, 1));
    return Record(server, 30);
  };
  Recording a = record("3"), b = record("3"), c = record("4");
  EXPECT_EQ(a.data.size(), 30u * 3200);
  EXPECT_EQ(a.data, b.data);
  EXPECT_NE(a.data, c.data);
}

TEST(ZelClientSpeechEvents, ALevelAboveTheSignalGivesNoEvents) {
  ClientUnderTest client({"--fast", "--vor-level", "100", "--eos-level", "0"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  Recording r = Record(server, 100);
  EXPECT_EQ(r.data.size(), 100u * 3200);
  EXPECT_TRUE(r.events.empty());
}

}  // namespace
