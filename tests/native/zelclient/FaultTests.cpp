// Faults on demand, from the command line and from a scenario file.
#include <gtest/gtest.h>

#include "ClientUnderTest.h"
#include "FormatNegotiation.h"
#include "ScriptedServer.h"

namespace {

// A message too short for an id, such as the empty result of a failed read, gives 0xFFFF, so
// comparing it with an expected id fails instead of reading past the end.
uint16_t IdOf(const Bytes& m) { return m.size() >= 2 ? GetWireU16(m.data()) : 0xFFFF; }

// Milliseconds since midnight: a time of 01:02:03.004 gives 3723004. The date is left out, so the
// two times compared must be from the same day.
int64_t MillisecondsOf(const std::string& isoTime) {
  // "YYYY-MM-DDTHH:MM:SS.mmmZ"
  int h = std::stoi(isoTime.substr(11, 2)), m = std::stoi(isoTime.substr(14, 2));
  int s = std::stoi(isoTime.substr(17, 2)), ms = std::stoi(isoTime.substr(20, 3));
  return ((h * 60 + m) * 60 + s) * 1000LL + ms;
}

TEST(ZelClientFaults, DisconnectAfterBuffersGivesUpTheDevice) {
  ClientUnderTest client({"--fast", "--disconnect-after-buffers", "2"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
  // One block more than the fault's count, so there is something left that must not be played.
  for (int i = 0; i < 3; ++i) server.Write(Bytes(100, 128));
  EXPECT_EQ(IdOf(server.Read()), REMOTEWODM_WOM_DONE);
  EXPECT_EQ(IdOf(server.Read()), REMOTEWODM_WOM_DONE);
  // The id goes over the wire as two bytes, low byte first. Only the device is given up: the
  // connection stays and takes the new open at the end.
  EXPECT_EQ(server.Read(), (Bytes{REMOTE_DISCONNECT, 0}));
  EXPECT_TRUE(server.Silent(300));  // the third block is not played
  server.Close(REMOTE_DEVICE_WAVE_OUT);
  EXPECT_TRUE(server.Silent(300));  // nothing open to acknowledge
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
}

TEST(ZelClientFaults, DropAfterMessagesLosesTheChannelAtThatMessage) {
  ClientUnderTest client({"--drop-after-messages", "2"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  server.Get(REMOTEWODM_GETSPEED);
  EXPECT_EQ(IdOf(server.Read()), REMOTEWODM_GETSPEED);
  server.Get(REMOTEWODM_GETSPEED);
  EXPECT_TRUE(server.ClosedByClient());
  // The only message sent back is the answer to the first request. The second request reaches the
  // count, and the channel goes before it is answered.
  EXPECT_EQ(client.TranscriptWith({{"dir", "c->s"}}).size(), 1u);
  EXPECT_EQ(client.TranscriptWith({{"event", "dropped"}}).size(), 1u);
}

TEST(ZelClientFaults, AScenarioDropsTheFirstConnectionAtItsOpenAndServesTheReopen) {
  // The drop counts only opens on connection 1, and the forced result belongs to connection 3, so
  // connection 2 runs without a fault and stands for the reopen.
  TemporaryFile scenario(R"({"faults": [
      {"action": "drop", "connection": 1, "after_messages": 1, "of": "REMOTE_OPEN"},
      {"action": "open_result", "connection": 3, "result": 32}]})");
  ClientUnderTest client({"--scenario", scenario.Path()});
  ASSERT_TRUE(client.Started());
  ScriptedServer first(client.Port());
  first.Get(REMOTEWODM_GETTONE);  // not counted: only opens are
  EXPECT_EQ(IdOf(first.Read()), REMOTEWODM_GETTONE);
  ZELREMOTEOPEN lost = first.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1));
  // No reply came before the channel was lost, which shows as an id of 0.
  EXPECT_EQ(lost.wMessageId, 0);
  EXPECT_TRUE(first.ClosedByClient());

  ScriptedServer second(client.Port());
  EXPECT_EQ(second.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  ScriptedServer third(client.Port());
  EXPECT_EQ(third.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 32u);
}

TEST(ZelClientFaults, ANeverAcknowledgedCloseStillClosesTheDevice) {
  ClientUnderTest client({"--no-close-ack"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
  server.Close(REMOTE_DEVICE_WAVE_IN);
  EXPECT_TRUE(server.Silent(500));
  // This second open shows that the device was closed although no acknowledgement was sent.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
}

TEST(ZelClientFaults, RepliesAreDelayed) {
  ClientUnderTest client({"--reply-delay", "300"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  server.Get(REMOTEWIDM_GETEOSTIME);
  EXPECT_EQ(IdOf(server.Read()), REMOTEWIDM_GETEOSTIME);
  // Both times come from the client's own transcript, so delays in the test process do not count
  // towards the 300 ms.
  auto request = client.TranscriptWith({{"dir", "s->c"}, {"name", "REMOTEWIDM_GETEOSTIME"}});
  auto reply = client.TranscriptWith({{"dir", "c->s"}, {"name", "REMOTEWIDM_GETEOSTIME"}});
  ASSERT_EQ(request.size(), 1u);
  ASSERT_EQ(reply.size(), 1u);
  EXPECT_GE(MillisecondsOf(reply[0]["time"]) - MillisecondsOf(request[0]["time"]), 300);
}

TEST(ZelClientFaults, AFormatQueryIsDelayedAndForcedAsAnOpenIs) {
  // The delay holds for every REMOTE_OPEN; the forced result from the second on.
  TemporaryFile scenario(R"({"faults": [
      {"action": "delay", "ms": 300, "message": "REMOTE_OPEN"},
      {"action": "open_result", "result": 10, "after_messages": 2, "of": "REMOTE_OPEN"}]})");
  ClientUnderTest client({"--scenario", scenario.Path()});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  // The first query is only delayed. The second is also the second REMOTE_OPEN, where the forced
  // result begins, so it returns 10.
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1), kCallbackFunction | ZEL_WAVE_FORMAT_QUERY).mmResult,
            0u);
  EXPECT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1), kCallbackFunction | ZEL_WAVE_FORMAT_QUERY).mmResult,
            10u);
  auto requests = client.TranscriptWith({{"dir", "s->c"}, {"name", "REMOTE_OPEN"}});
  auto replies = client.TranscriptWith({{"dir", "c->s"}, {"name", "REMOTE_OPEN"}});
  ASSERT_EQ(requests.size(), 2u);
  ASSERT_EQ(replies.size(), 2u);
  // Pairs the lines by position, which works because the second query is sent only after the first
  // has been answered.
  for (size_t i = 0; i < 2; ++i)
    EXPECT_GE(MillisecondsOf(replies[i]["time"]) - MillisecondsOf(requests[i]["time"]), 300) << i;
  EXPECT_TRUE(server.Get(REMOTEWODM_GETSPEED));
  EXPECT_EQ(IdOf(server.Read()), REMOTEWODM_GETSPEED) << "the connection is still in step";
}

TEST(ZelClientFaults, GetsAreAnsweredWithAnotherIdOnTheChosenConnectionOnly) {
  ClientUnderTest client({"--wrong-reply", "--fault-connection", "2"});
  ASSERT_TRUE(client.Started());
  ScriptedServer first(client.Port());
  first.Get(REMOTEWODM_GETSPEED);
  // The first connection is answered properly, which shows that --fault-connection limits the
  // fault to the second.
  EXPECT_EQ(IdOf(first.Read()), REMOTEWODM_GETSPEED);

  ScriptedServer second(client.Port());
  // Each pair is the id asked for and the id that comes back. The swaps do not all go both ways:
  // GETEOSTIME is answered as GETVORLEVEL, but GETVORLEVEL as GETEOSLEVEL.
  const std::pair<uint16_t, uint16_t> answers[] = {
      {REMOTEWODM_GETSPEED, REMOTEWODM_GETTONE},        {REMOTEWODM_GETTONE, REMOTEWODM_GETSPEED},
      {REMOTEWIDM_GETVORLEVEL, REMOTEWIDM_GETEOSLEVEL}, {REMOTEWIDM_GETEOSTIME, REMOTEWIDM_GETVORLEVEL},
      {REMOTEWODM_GETNUMDEVS, REMOTEWIDM_GETNUMDEVS},
  };
  for (const auto& a : answers) {
    SCOPED_TRACE(RemoteMessageName(a.first));
    second.Get(a.first);
    Bytes reply = second.Read();
    EXPECT_EQ(IdOf(reply), a.second);
  }
  // One for each pair above, and none from the first connection.
  EXPECT_EQ(client.TranscriptWith({{"fault", "wrong_reply"}}).size(), 5u);
}

TEST(ZelClientFaults, NotificationsAreSentAfterTheGivenNumberOfBuffers) {
  const uint16_t ids[] = {REMOTEWIDM_ERR, REMOTEWODM_ERR, REMOTEWIDM_RTV, REMOTEWODM_RTV, REMOTE_END};
  for (uint16_t id : ids) {
    SCOPED_TRACE(RemoteMessageName(id));
    // A new client for each id, because the fault is set on the command line and counts buffers
    // from the start.
    ClientUnderTest client({"--fast", "--send-after-buffers", std::string(RemoteMessageName(id)) + ":1"});
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(8000, 8, 1)).mmResult, 0u);
    server.SetValue(REMOTEWIDM_SETVORLEVEL, 100);  // no VOR events in between
    server.AddBuffer(100);
    server.AddBuffer(100);
    server.Command(REMOTEWIDM_START);
    RecordedBlock block;
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    // The notification has to come between the two recorded blocks. Writing the id as one byte and
    // a zero holds for ids below 256.
    EXPECT_EQ(server.Read(), (Bytes{(uint8_t)id, 0}));
    ASSERT_TRUE(ReadRecordedBlock(server, block));
    // The second buffer still comes back after the notification, so recording was not cut short,
    // even by REMOTE_END.
    EXPECT_EQ(block.last.dwwavHdr, 2u);
  }
}

TEST(ZelClientFaults, HostileMessagesAreSentAsAsked) {
  // The four numbers are compared only for REMOTEWIDM_WIM_DATA; the other kinds leave them 0.
  struct Case {
    const char* kind;
    uint16_t id;
    uint32_t total, offset, size, bytesRecorded;
  };
  // Each data case breaks one relation between the fields: a chunk of 2000 bytes, an offset of
  // 5000 in a total of 1000, a total 16 short of 2^32, or 1048576 bytes recorded where the total
  // is 100.
  const Case cases[] = {
      {"unknown_id", 77, 0, 0, 0, 0},
      {"oversize_chunk", REMOTEWIDM_WIM_DATA, 4000, 0, 2000, 2000},
      {"offset_beyond_total", REMOTEWIDM_WIM_DATA, 1000, 5000, 100, 1000},
      {"huge_total", REMOTEWIDM_WIM_DATA, 0xFFFFFFF0u, 0, 1550, 1550},
      {"bytes_recorded_overflow", REMOTEWIDM_WIM_DATA, 100, 0, 100, 1u << 20},
      {"spurious_wom_done", REMOTEWODM_WOM_DONE, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ClientUnderTest client({"--fast", "--hostile", std::string(c.kind) + ":1"});
    ASSERT_TRUE(client.Started());
    ScriptedServer server(client.Port());
    ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_OUT, Pcm(8000, 8, 1)).mmResult, 0u);
    server.Write(Bytes(10, 128));
    // The proper completion of the single block comes first. In the spurious_wom_done case the
    // next message is therefore a completion that no block accounts for.
    EXPECT_EQ(IdOf(server.Read()), REMOTEWODM_WOM_DONE);
    Bytes hostile = server.Read();
    ASSERT_EQ(IdOf(hostile), c.id);
    // The length is the usual one for the id, so what is wrong with a data message lies in its
    // fields and the stream stays in step.
    EXPECT_EQ(hostile.size(), ClientToServerMessageSize(c.id));
    if (c.id == REMOTEWIDM_WIM_DATA) {
      ZELREMOTEWIMDATA chunk;
      ASSERT_TRUE(Decode(hostile.data(), hostile.size(), chunk));
      EXPECT_EQ(chunk.ulTotalSizeOfData, c.total);
      EXPECT_EQ(chunk.ulBytesSent, c.offset);
      EXPECT_EQ(chunk.usActualBufferSize, c.size);
      EXPECT_EQ(chunk.dwBytesRecorded, c.bytesRecorded);
    }
    EXPECT_EQ(client.TranscriptWith({{"fault", c.kind}}).size(), 1u);
  }
}

TEST(ZelClientFaults, AnUnknownIdFromTheServerEndsTheConnection) {
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  server.Send(Bytes{77, 0, 1, 0});  // the content of an unknown id cannot be told
  EXPECT_TRUE(server.ClosedByClient());
  EXPECT_EQ(client.TranscriptWith({{"dir", "s->c"}, {"id", 77}, {"name", "unknown"}}).size(), 1u);
  // Waits for this line because the client may write it only after the channel is seen to close.
  EXPECT_TRUE(client.WaitForTranscript({{"event", "closed"}, {"detail", "unknown message id 77"}}));
}

TEST(ZelClientFaults, ABadScenarioIsRefusedAtTheStart) {
  // Each text fails for its own reason: no JSON at all, an unknown action, a send that names no
  // message, an unknown kind, a negative count, and two triggers in one fault.
  const char* scenarios[] = {
      "not json",
      R"({"faults": [{"action": "explode"}]})",
      R"({"faults": [{"action": "send"}]})",
      R"({"faults": [{"action": "hostile", "kind": "gentle"}]})",
      R"({"faults": [{"action": "drop", "after_buffers": -1}]})",
      R"({"faults": [{"action": "drop", "after_buffers": 1, "after_messages": 2}]})",
  };
  for (const char* text : scenarios) {
    SCOPED_TRACE(text);
    // Declared before the client so that it is destroyed after it, and the file exists for as long
    // as the client may read it.
    TemporaryFile scenario(text);
    ClientUnderTest client({"--scenario", scenario.Path()});
    EXPECT_FALSE(client.Started());
    // The constructor has usually reaped the client by now, and then this returns the stored
    // status at once.
    EXPECT_EQ(client.WaitForExit(10000), 2);
  }
}

}  // namespace
