// The content size that each id fixes, and the whole sizes in each direction.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "LogCapture.h"
#include "RemoteProtocol.h"

namespace {

// The protocol's table, as the client and the server must both know it.
const std::map<uint16_t, uint32_t>& ContentTable() {
  static const std::map<uint16_t, uint32_t> table = {
      {1, 52},  {2, 0},   {50, 0},   {51, 0},  {52, 0},  {53, 0},  {98, 0},  {99, 0},
      {100, 0}, {3, 1600}, {4, 4},   {12, 4},  {14, 4},  {16, 4},  {21, 4},  {25, 4},
      {26, 4},  {5, 28},  {7, 8},    {8, 8},   {10, 8},  {11, 8},  {17, 8},  {18, 8},
      {19, 8},  {20, 8},  {22, 8},   {23, 8},  {24, 8},  {13, 44}, {15, 1596}, {54, 48},
  };
  return table;
}

TEST(ContentSize, EveryIdAgreesWithTheTableAndUnknownIdsAreLogged) {
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    auto it = ContentTable().find((uint16_t)id);
    bool known = it != ContentTable().end();
    uint32_t expected = known ? it->second : 0;

    LogCapture::Clear();
    ASSERT_EQ(GetAudioMessageContentSize((uint16_t)id), expected) << id;
    ASSERT_EQ(AudioMessageContentSize((uint16_t)id), expected) << id;
    ASSERT_EQ(IsKnownMessageId((uint16_t)id), known) << id;
    ASSERT_EQ(ClientToServerMessageSize((uint16_t)id), expected + 2) << id;

    std::vector<LogLine> lines = LogCapture::Lines();
    ASSERT_EQ(lines.size(), known ? 1u : 2u) << id;
    EXPECT_EQ(lines[0].operation, "LogTraceValue");
    EXPECT_EQ(lines[0].name, "messageId");
    EXPECT_EQ(lines[0].value, std::to_string(id));
    if (!known) {
      EXPECT_EQ(lines[1].operation, "LogErrorCode");
      EXPECT_EQ(lines[1].text, "unknown messageId");
      EXPECT_EQ(lines[1].code, id);
    }
  }
}

TEST(ContentSize, LogsAsTheDriverFromItsOwnSourceFile) {
  LogCapture::Clear();
  GetAudioMessageContentSize(6);
  for (const LogLine& line : LogCapture::Lines()) {
    EXPECT_EQ(line.module, "MavroServerExtensionLib");
    EXPECT_EQ(line.file, "MCI/RemoteProtocol/GetAudioMessageContentSize.cpp");
  }
}

TEST(MessageSize, ServerSendsThreeMessagesWithAnotherLengthThanTheTable) {
  struct Case {
    uint16_t id;
    uint32_t serverToClient;
    uint32_t clientToServer;
  };
  const Case cases[] = {
      {REMOTE_CLOSE, 10, 2},          {REMOTEWODM_GETNUMDEVS, 2, 6},
      {REMOTEWIDM_GETNUMDEVS, 2, 6},  {REMOTE_OPEN, 54, 54},
      {REMOTEWODM_WRITE, 1602, 1602}, {REMOTEWIDM_ADDBUFFER, 46, 46},
      {REMOTEWODM_GETSPEED, 10, 10},  {REMOTEWIDM_START, 6, 6},
      {REMOTE_LOAD, 2, 2},            {REMOTEWIDM_WIM_DATA, 1598, 1598},
      {6, 2, 2},                      {1000, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerToClientMessageSize(c.id), c.serverToClient) << c.id;
    EXPECT_EQ(ClientToServerMessageSize(c.id), c.clientToServer) << c.id;
  }
}

TEST(MessageId, IsReadLittleEndianAndNeedsTwoBytes) {
  const uint8_t bytes[] = {0x36, 0x00, 0xFF};
  uint16_t id = 0xAAAA;
  EXPECT_FALSE(ReadMessageId(bytes, 0, id));
  EXPECT_FALSE(ReadMessageId(bytes, 1, id));
  EXPECT_EQ(id, 0xAAAA);
  ASSERT_TRUE(ReadMessageId(bytes, 2, id));
  EXPECT_EQ(id, REMOTEWIDM_WIM_DATA_SHORT);
  ASSERT_TRUE(ReadMessageId(bytes + 1, 2, id));
  EXPECT_EQ(id, 0xFF00);
}

TEST(MessageName, NamesEveryKnownIdAndNothingElse) {
  EXPECT_STREQ(RemoteMessageName(REMOTEWIDM_WIM_DATA), "REMOTEWIDM_WIM_DATA");
  EXPECT_STREQ(RemoteMessageName(REMOTE_END), "REMOTE_END");
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    bool named = std::string(RemoteMessageName((uint16_t)id)) != "unknown";
    ASSERT_EQ(named, IsKnownMessageId((uint16_t)id)) << id;
  }
}

}  // namespace
