// Connections: the channel name, several at once and one after another, and
// the ways the program ends.
#include <gtest/gtest.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

// Takes the very next message as the reply, so nothing else may be on its way from the client. A
// wrong id is reported but the test goes on.
uint32_t GetValue(ScriptedServer& server, uint16_t id) {
  server.Get(id);
  Bytes reply = server.Read();
  ZELREMOTEVALUE value;
  EXPECT_TRUE(Decode(reply.data(), reply.size(), value));
  EXPECT_EQ(value.wMessageId, id);
  return value.dwValue;
}

TEST(ZelClientConnections, AnotherChannelNameIsRefusedAndTheRightOneServed) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer wrong(client.Port(), "OtherChannel");
  ASSERT_TRUE(wrong.Connected());
  wrong.Get(REMOTEWODM_GETSPEED);
  EXPECT_TRUE(wrong.ClosedByClient());
  EXPECT_TRUE(client.WaitForTranscript({{"event", "refused"}, {"detail", "OtherChannel"}}));

  ScriptedServer right(client.Port());
  EXPECT_EQ(GetValue(right, REMOTEWODM_GETSPEED), 50u);
  // The refused connection used up number 1, so the one that is served is number 2.
  EXPECT_EQ(client.TranscriptWith({{"event", "accepted"}, {"conn", 2}}).size(), 1u);
}

TEST(ZelClientConnections, ConnectionsAtOnceKeepTheirOwnDevicesAndSettings) {
  ClientUnderTest client({"--fast"});
  ASSERT_TRUE(client.Started());
  ScriptedServer first(client.Port());
  ScriptedServer second(client.Port());
  first.SetValue(REMOTEWIDM_SETVORLEVEL, 40);
  second.SetValue(REMOTEWIDM_SETVORLEVEL, 70);
  // Both levels are set before either is read: with shared settings the first connection would
  // read 70 here.
  EXPECT_EQ(GetValue(first, REMOTEWIDM_GETVORLEVEL), 40u);
  EXPECT_EQ(GetValue(second, REMOTEWIDM_GETVORLEVEL), 70u);

  EXPECT_EQ(first.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(16000, 16, 1)).mmResult, 0u);
  EXPECT_EQ(second.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 8, 1)).mmResult, 0u);
  first.Write(Samples16({1, 2, 3}));
  second.AddBuffer(100);
  second.Command(REMOTEWIDM_START);
  EXPECT_FALSE(first.ReadUntil(REMOTEWODM_WOM_DONE).empty());
  RecordedBlock block;
  ASSERT_TRUE(ReadRecordedBlock(second, block));
  EXPECT_EQ(block.data.size(), 100u);

  // A reopen is a new connection with the defaults again.
  ScriptedServer third(client.Port());
  // 10 is the default, neither the 40 nor the 70 set on the connections that are still open.
  EXPECT_EQ(GetValue(third, REMOTEWIDM_GETVORLEVEL), 10u);
}

TEST(ZelClientConnections, EndsByItselfAfterTheGivenNumberOfConnections) {
  ClientUnderTest client({"--exit-after-connections", "2"});
  ASSERT_TRUE(client.Started());
  {
    ScriptedServer one(client.Port());
    EXPECT_EQ(GetValue(one, REMOTEWODM_GETTONE), 50u);
  }
  // -1 means the client is still running: after one connection of two it must not end.
  EXPECT_EQ(client.WaitForExit(300), -1);
  {
    ScriptedServer two(client.Port());
    EXPECT_EQ(GetValue(two, REMOTEWODM_GETTONE), 50u);
  }
  EXPECT_EQ(client.WaitForExit(10000), 0);
}

TEST(ZelClientConnections, SigtermEndsItCleanlyWhilePlayingAndRecording) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer player(client.Port());
  ScriptedServer recorder(client.Port());
  ASSERT_EQ(player.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
  ASSERT_EQ(recorder.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 8, 1)).mmResult, 0u);
  // At 8000 one-byte samples a second this is ten seconds of sound, and 128 is silence in unsigned
  // 8-bit audio. Without --fast the block should still be playing when the signal comes.
  player.Write(Bytes(80000, 128));
  recorder.AddBuffer(80000);
  recorder.Command(REMOTEWIDM_START);
  // Recording has to be under way before the stop, so the test waits until the client has noted
  // the start command.
  EXPECT_TRUE(client.WaitForTranscript({{"name", "REMOTEWIDM_START"}}));
  // 0 means that SIGTERM was enough; a client that had to be killed would give -1.
  EXPECT_EQ(client.Stop(), 0) << client.Stderr();
  EXPECT_TRUE(player.ClosedByClient());
  EXPECT_TRUE(recorder.ClosedByClient());
}

}  // namespace
