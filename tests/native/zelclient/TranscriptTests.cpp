// The transcript: every message both ways, with its decoded fields.
#include <gtest/gtest.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

TEST(ZelClientTranscript, EveryMessageBothWaysWithItsFieldsAndNoSamples) {
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  {
    // The inner scope ends the connection: the destructor closes the socket, which brings the
    // "closed" line.
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1), kCallbackFunction, 3).mmResult, 0u);
    server.Write(Bytes(2000, 9));
    // Waiting for each answer before the next request fixes the order of the lines, which are
    // compared by index.
    server.ReadUntil(REMOTEWODM_WOM_DONE);
    server.Close(REMOTE_DEVICE_WAVE_OUT);
    server.ReadUntil(REMOTE_CLOSE);
  }
  ASSERT_TRUE(client.WaitForTranscript({{"event", "closed"}}));
  using nlohmann::json;
  // Each entry names only the fields to compare; a line may hold more. The 2000 sample bytes count
  // as 2036 in the messages, 36 more, and go as 1584 + 452, while the position in WOM_DONE counts
  // the samples alone.
  const json expected[] = {
      {{"conn", 1}, {"event", "accepted"}, {"detail", "ZelXMvr"}},
      {{"dir", "s->c"},
       {"id", 1},
       {"name", "REMOTE_OPEN"},
       {"bytes", 54},
       {"uDeviceType", 2},
       {"nSamplesPerSec", 16000},
       {"wBitsPerSample", 16},
       {"uMappedDeviceID", 3},
       {"dwFlags", kCallbackFunction}},
      {{"dir", "c->s"}, {"id", 1}, {"name", "REMOTE_OPEN"}, {"mmResult", 0}, {"nAvgBytesPerSec", 32000}},
      {{"dir", "s->c"},
       {"name", "REMOTEWODM_WRITE"},
       {"bytes", 1602},
       {"ulTotalSizeOfData", 2036},
       {"ulBytesSent", 0},
       {"usActualBufferSize", 1584}},
      {{"dir", "s->c"},
       {"name", "REMOTEWODM_WRITE"},
       {"ulTotalSizeOfData", 2036},
       {"ulBytesSent", 1584},
       {"usActualBufferSize", 452}},
      {{"dir", "c->s"},
       {"id", 5},
       {"name", "REMOTEWODM_WOM_DONE"},
       {"bytes", 30},
       {"dwPosition", 2000},
       {"dwwavHdr", 1}},
      {{"dir", "s->c"}, {"id", 2}, {"name", "REMOTE_CLOSE"}, {"bytes", 10}, {"uDeviceType", 2}},
      {{"dir", "c->s"}, {"id", 2}, {"name", "REMOTE_CLOSE"}, {"bytes", 2}},
      {{"conn", 1}, {"event", "closed"}},
  };
  std::vector<json> lines = client.Transcript();
  // A line too many or too few ends the test here, before the loop could index past the expected
  // entries.
  ASSERT_EQ(lines.size(), std::size(expected));
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i].dump());
    EXPECT_TRUE(lines[i].contains("time"));
    EXPECT_EQ(lines[i]["conn"], 1);
    for (auto it = expected[i].begin(); it != expected[i].end(); ++it) EXPECT_EQ(lines[i][it.key()], it.value());
    // No field may be an array, so no line lists sample values.
    for (auto it = lines[i].begin(); it != lines[i].end(); ++it) EXPECT_FALSE(it.value().is_array());
  }
}

TEST(ZelClientTranscript, RecordedChunksShowTheirSizesAndOffsets) {
  ClientUnderTest client({"--fast", "--vor-level", "100"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  server.AddBuffer(3000);
  server.Command(REMOTEWIDM_START);
  RecordedBlock block;
  ASSERT_TRUE(ReadRecordedBlock(server, block));
  auto add = client.TranscriptWith({{"name", "REMOTEWIDM_ADDBUFFER"}});
  ASSERT_EQ(add.size(), 1u);
  EXPECT_EQ(add[0]["dwBufferLength"], 3000);
  EXPECT_EQ(add[0]["dwWaveHdrSize"], 48);
  // 3000 bytes go as 1550 + 1450, and each chunk's offset is the sum of the sizes before it.
  auto chunks = client.TranscriptWith({{"dir", "c->s"}, {"name", "REMOTEWIDM_WIM_DATA"}});
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["ulBytesSent"], 0);
  EXPECT_EQ(chunks[0]["usActualBufferSize"], 1550);
  EXPECT_EQ(chunks[1]["ulBytesSent"], 1550);
  EXPECT_EQ(chunks[1]["usActualBufferSize"], 1450);
  for (const auto& c : chunks) {
    // Both chunks repeat the figures of the whole block; the position is that at the block's end,
    // not at the chunk's, so the first chunk already says 3000.
    EXPECT_EQ(c["ulTotalSizeOfData"], 3000);
    EXPECT_EQ(c["dwBytesRecorded"], 3000);
    EXPECT_EQ(c["dwPosition"], 3000);
  }
}

}  // namespace
