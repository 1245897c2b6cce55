// GET answers from the connection's state; SETs change it.
#include <gtest/gtest.h>

#include "ClientUnderTest.h"
#include "ScriptedServer.h"

namespace {

struct Answer {
  uint16_t id = 0;
  uint32_t value = 0;
  size_t bytes = 0;
};

// Sends a GET and takes the client's next message as its answer, whatever its id, so no event may
// be waiting. The wire size picks the struct to decode: device counts come as 6 bytes, values as
// 10. The id and size are kept for the test to compare.
Answer Ask(ScriptedServer& server, uint16_t id) {
  server.Get(id);
  Bytes reply = server.Read();
  Answer a;
  a.bytes = reply.size();
  if (reply.size() == ZELREMOTENUMDEVS::kWireSize) {
    ZELREMOTENUMDEVS n;
    Decode(reply.data(), reply.size(), n);
    a.id = n.wMessageId;
    a.value = n.dwNumDevs;
  } else {
    ZELREMOTEVALUE v;
    Decode(reply.data(), reply.size(), v);
    a.id = v.wMessageId;
    a.value = v.dwValue;
  }
  return a;
}

TEST(ZelClientValues, GetsAnswerTheDefaultsWithTheirOwnIds) {
  struct Case {
    uint16_t id;
    uint32_t value;
    size_t bytes;
  };
  const Case cases[] = {
      {REMOTEWODM_GETSPEED, 50, 10},   {REMOTEWODM_GETTONE, 50, 10},      {REMOTEWIDM_GETVORLEVEL, 10, 10},
      {REMOTEWIDM_GETEOSLEVEL, 5, 10}, {REMOTEWIDM_GETEOSTIME, 1000, 10}, {REMOTEWODM_GETNUMDEVS, 1, 6},
      {REMOTEWIDM_GETNUMDEVS, 1, 6},
  };
  ClientUnderTest client;
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  // The same answers are expected before and after a device is opened. Recording is not started,
  // so no recorded data can come in between a GET and its answer.
  for (bool open : {false, true}) {
    if (open) ASSERT_EQ(server.Open(REMOTE_DEVICE_WAVE_IN, Pcm(16000, 16, 1)).mmResult, 0u);
    for (const Case& c : cases) {
      SCOPED_TRACE(RemoteMessageName(c.id));
      Answer a = Ask(server, c.id);
      EXPECT_EQ(a.id, c.id);
      EXPECT_EQ(a.value, c.value);
      EXPECT_EQ(a.bytes, c.bytes);
    }
  }
}

TEST(ZelClientValues, ConfiguredDefaultsAndSetsAreWhatTheGetsReturn) {
  ClientUnderTest client({"--speed", "30", "--tone", "60", "--vor-level", "25", "--eos-level", "15", "--eos-time",
                          "750", "--wave-in-devices", "2", "--wave-out-devices", "0"});
  ASSERT_TRUE(client.Started());
  ScriptedServer server(client.Port());
  EXPECT_EQ(Ask(server, REMOTEWODM_GETSPEED).value, 30u);
  EXPECT_EQ(Ask(server, REMOTEWODM_GETTONE).value, 60u);
  EXPECT_EQ(Ask(server, REMOTEWIDM_GETVORLEVEL).value, 25u);
  EXPECT_EQ(Ask(server, REMOTEWIDM_GETEOSLEVEL).value, 15u);
  EXPECT_EQ(Ask(server, REMOTEWIDM_GETEOSTIME).value, 750u);
  // Unequal counts show up a mix-up of the two directions.
  EXPECT_EQ(Ask(server, REMOTEWIDM_GETNUMDEVS).value, 2u);
  EXPECT_EQ(Ask(server, REMOTEWODM_GETNUMDEVS).value, 0u);

  const std::pair<uint16_t, uint16_t> setThenGet[] = {
      {REMOTEWODM_SETSPEED, REMOTEWODM_GETSPEED},       {REMOTEWODM_SETTONE, REMOTEWODM_GETTONE},
      {REMOTEWIDM_SETVORLEVEL, REMOTEWIDM_GETVORLEVEL}, {REMOTEWIDM_SETEOSLEVEL, REMOTEWIDM_GETEOSLEVEL},
      {REMOTEWIDM_SETEOSTIME, REMOTEWIDM_GETEOSTIME},
  };
  // Each SET gets a number of its own, 71 to 75, so one stored in the wrong setting is noticed
  // when its own GET is asked.
  uint32_t value = 71;
  for (const auto& pair : setThenGet) {
    SCOPED_TRACE(RemoteMessageName(pair.first));
    server.SetValue(pair.first, value);
    EXPECT_EQ(Ask(server, pair.second).value, value);
    ++value;
  }
  // A SET has no answer.
  server.SetValue(REMOTEWIDM_SETGRANULARITY, 640);
  // REMOTE_LOAD goes out as a bare id and draws no answer either; the one check below covers both
  // messages.
  ZELREMOTEHEADSHORT load;
  load.wMessageId = REMOTE_LOAD;
  server.SendMessage(load);
  EXPECT_TRUE(server.Silent(200));
}

}  // namespace
