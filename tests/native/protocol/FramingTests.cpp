// The content size that each id fixes, and the whole sizes in each direction.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "RemoteProtocol.h"

namespace {

// The protocol's table, as the client and the server must both know it.
const std::map<uint16_t, uint32_t>& ContentTable() {
  // Maps an id to the size of what follows the two id bytes: id 3 has 1600 here and 1602 as a
  // whole message. The numbers are written out again instead of taken from the protocol code, so a
  // size changed there has to be changed here on purpose.
  static const std::map<uint16_t, uint32_t> table = {
      {1, 52}, {2, 0},  {50, 0}, {51, 0}, {52, 0}, {53, 0}, {98, 0}, {99, 0},  {100, 0},   {3, 1600}, {4, 4},
      {12, 4}, {14, 4}, {16, 4}, {21, 4}, {25, 4}, {26, 4}, {5, 28}, {7, 8},   {8, 8},     {10, 8},   {11, 8},
      {17, 8}, {18, 8}, {19, 8}, {20, 8}, {22, 8}, {23, 8}, {24, 8}, {13, 44}, {15, 1596}, {54, 48},
  };
  return table;
}

TEST(ContentSize, EveryIdAgreesWithTheTableAndUnknownIdsAreLogged) {
  // The counter is 32 bits wide because a uint16_t could never exceed 0xFFFF and the loop would
  // not end.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    auto it = ContentTable().find((uint16_t)id);
    bool known = it != ContentTable().end();
    uint32_t expected = known ? it->second : 0;

    // Cleared for every id, so the line counts below belong to this id alone.
    LogCapture::Clear();
    // An unknown id gives 0, the same as a known id without content, so only IsKnownMessageId and
    // the error line tell them apart.
    ASSERT_EQ(GetAudioMessageContentSize((uint16_t)id), expected) << id;
    ASSERT_EQ(AudioMessageContentSize((uint16_t)id), expected) << id;
    ASSERT_EQ(IsKnownMessageId((uint16_t)id), known) << id;
    ASSERT_EQ(ClientToServerMessageSize((uint16_t)id), expected + 2) << id;

    std::vector<LogLine> lines = LogCapture::Lines();
    // GetAudioMessageContentSize accounts for these lines; the three other lookups called above
    // must add none, or the count would be higher.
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
  // Id 6 is not in the table, so the error line is produced as well as the trace line and both
  // have their origin checked.
  GetAudioMessageContentSize(6);
  for (const LogLine& line : LogCapture::Lines()) {
    EXPECT_EQ(line.module, "MavroServerExtensionLib");
    EXPECT_EQ(line.file, "MCI/RemoteProtocol/GetAudioMessageContentSize.cpp");
  }
}

// The direction matters for three ids: a close carries 8 more bytes when the server sends it, and
// the two device counts carry 4 bytes only when the client answers. An unknown id is treated as
// two bare bytes both ways.
TEST(MessageSize, ServerSendsThreeMessagesWithAnotherLengthThanTheTable) {
  struct Case {
    uint16_t id;
    uint32_t serverToClient;
    uint32_t clientToServer;
  };
  const Case cases[] = {
      {REMOTE_CLOSE, 10, 2},
      {REMOTEWODM_GETNUMDEVS, 2, 6},
      {REMOTEWIDM_GETNUMDEVS, 2, 6},
      {REMOTE_OPEN, 54, 54},
      {REMOTEWODM_WRITE, 1602, 1602},
      {REMOTEWIDM_ADDBUFFER, 46, 46},
      {REMOTEWODM_GETSPEED, 10, 10},
      {REMOTEWIDM_START, 6, 6},
      {REMOTE_LOAD, 2, 2},
      {REMOTEWIDM_WIM_DATA, 1598, 1598},
      {6, 2, 2},
      {1000, 2, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ServerToClientMessageSize(c.id), c.serverToClient) << c.id;
    EXPECT_EQ(ClientToServerMessageSize(c.id), c.clientToServer) << c.id;
  }
}

TEST(MessageId, IsReadLittleEndianAndNeedsTwoBytes) {
  const uint8_t bytes[] = {0x36, 0x00, 0xFF};
  // A recognisable start value shows that a failed read leaves the id alone.
  uint16_t id = 0xAAAA;
  EXPECT_FALSE(ReadMessageId(bytes, 0, id));
  EXPECT_FALSE(ReadMessageId(bytes, 1, id));
  EXPECT_EQ(id, 0xAAAA);
  ASSERT_TRUE(ReadMessageId(bytes, 2, id));
  EXPECT_EQ(id, REMOTEWIDM_WIM_DATA_SHORT);
  // One of the two successful reads starts at an odd address, so the id has to be put together
  // from bytes without assuming alignment.
  ASSERT_TRUE(ReadMessageId(bytes + 1, 2, id));
  EXPECT_EQ(id, 0xFF00);
}

// A stream of bytes that fails the read or peek it is told to fail (counting
// from 1), as the channel does: a failed read takes nothing.
class StreamReader final : public ExactSizeReader {
 public:
  StreamReader(std::vector<uint8_t> bytes, int failingRead) : bytes_(bytes.begin(), bytes.end()), fail_(failingRead) {}
  // Built on PeekExact, so a read and a peek each count as one call, and bytes are removed only
  // after the copy has succeeded.
  bool ReadExact(uint8_t* buffer, uint32_t size) override {
    if (!PeekExact(buffer, size)) return false;
    bytes_.erase(bytes_.begin(), bytes_.begin() + size);
    return true;
  }
  bool PeekExact(uint8_t* buffer, uint32_t size) override {
    ++reads;
    // The count is raised before the comparison, so a fail_ of 0 matches no call. Only the one
    // numbered call fails, which lets a later retry succeed.
    if (reads == fail_ || size > bytes_.size()) return false;
    std::copy(bytes_.begin(), bytes_.begin() + size, buffer);
    return true;
  }
  size_t Left() const { return bytes_.size(); }
  int reads = 0;

 private:
  std::deque<uint8_t> bytes_;
  int fail_;
};

std::vector<uint8_t> IdAndContent(uint16_t id, uint32_t contentSize) {
  std::vector<uint8_t> bytes(2 + contentSize, 0x5A);
  bytes[0] = id & 0xFF;
  bytes[1] = id >> 8;
  return bytes;
}

TEST(Framing, EachOutcomeAndWhereTheNextReadStarts) {
  struct Case {
    const char* what;
    uint16_t id;
    uint32_t contentSize;  // of the message put on the stream
    uint32_t bufferSize;
    int failingRead;  // 0: none
    FramingOutcome outcome;
    uint32_t messageLength;
    uint32_t neededSize;
  };
  // A message that fits is peeked twice, first the id and then the whole, so failing call 1 or 2
  // takes nothing off the stream. For one that is too large, call 2 takes the id and call 3 starts
  // the drain, and a failure there leaves the stream in an unknown place. The write message needs
  // 1602 bytes, two more than the 1600-byte buffer.
  const Case cases[] = {
      {"a recorded chunk", REMOTEWIDM_WIM_DATA, 1596, 1600, 0, FramingOutcome::MessageRead, 1598, 0},
      {"a bare id", REMOTE_LOAD, 0, 1600, 0, FramingOutcome::MessageRead, 2, 0},
      {"an unknown id is a bare id", 6, 0, 1600, 0, FramingOutcome::MessageRead, 2, 0},
      {"a message as large as the buffer", REMOTEWODM_WOM_DONE, 28, 30, 0, FramingOutcome::MessageRead, 30, 0},
      {"the id cannot be read", REMOTEWODM_WOM_DONE, 28, 1600, 1, FramingOutcome::IdUnread, 0, 0},
      {"the content cannot be read (yet)", REMOTEWODM_WOM_DONE, 28, 1600, 2, FramingOutcome::ContentUnread, 0, 0},
      {"larger than the buffer", REMOTEWODM_WRITE, 1600, 1600, 0, FramingOutcome::RefusedDrained, 0, 1602},
      {"drained in pieces of the buffer", REMOTEWIDM_WIM_DATA, 1596, 100, 0, FramingOutcome::RefusedDrained, 0, 1598},
      {"larger, and its id cannot be taken", REMOTEWODM_WRITE, 1600, 1600, 2, FramingOutcome::RefusedUndrained, 0,
       1602},
      {"larger, and the drain fails", REMOTEWODM_WRITE, 1600, 1600, 3, FramingOutcome::RefusedUndrained, 0, 1602},
      {"no room for an id", REMOTE_LOAD, 0, 1, 0, FramingOutcome::BufferTooSmall, 0, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> stream = IdAndContent(c.id, c.contentSize);
    // A second message follows, so a read that took too much or too little shows in what comes
    // next.
    std::vector<uint8_t> next = IdAndContent(REMOTEWIDM_RTV, 0);
    stream.insert(stream.end(), next.begin(), next.end());
    StreamReader reader(stream, c.failingRead);
    // The extra byte behind the announced size is a guard: any write past the buffer changes it.
    std::vector<uint8_t> buffer(c.bufferSize + 1, 0xEE);
    ZELFRAMEDMESSAGE framed = ReadOneMessage(reader, buffer.data(), c.bufferSize);
    EXPECT_EQ(framed.outcome, c.outcome) << c.what;
    EXPECT_EQ(framed.messageLength, c.messageLength) << c.what;
    EXPECT_EQ(framed.neededSize, c.neededSize) << c.what;
    EXPECT_EQ(buffer[c.bufferSize], 0xEE) << c.what << ": nothing written behind the buffer";
    if (c.outcome == FramingOutcome::MessageRead) {
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + c.messageLength),
                IdAndContent(c.id, c.contentSize))
          << c.what;
    }
    if (c.outcome == FramingOutcome::IdUnread || c.outcome == FramingOutcome::ContentUnread) {
      // Nothing was taken: the next read is the same message, whole, and
      // not one that starts inside it.
      ASSERT_EQ(ReadOneMessage(reader, buffer.data(), c.bufferSize).outcome, FramingOutcome::MessageRead) << c.what;
      EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 2 + c.contentSize),
                IdAndContent(c.id, c.contentSize))
          << c.what;
    }
    // These two outcomes are left out because the first may stop inside a message, and with the
    // second the same one-byte buffer could not hold the next id either.
    if (c.outcome != FramingOutcome::RefusedUndrained && c.outcome != FramingOutcome::BufferTooSmall) {
      // The next read starts at the next message.
      ASSERT_EQ(ReadOneMessage(reader, buffer.data(), c.bufferSize).outcome, FramingOutcome::MessageRead) << c.what;
      EXPECT_EQ(buffer[0], REMOTEWIDM_RTV) << c.what;
      EXPECT_EQ(reader.Left(), 0u) << c.what;
    }
  }
}

TEST(QueryReply, EveryQueryCarriesItsValueWhereItsReplyPutsIt) {
  struct Case {
    uint16_t id;
    size_t valueOffset;
    size_t size;
  };
  const Case cases[] = {
      {REMOTEWODM_GETSPEED, 6, 10},    {REMOTEWODM_GETTONE, 6, 10},    {REMOTEWIDM_GETVORLEVEL, 6, 10},
      {REMOTEWIDM_GETEOSLEVEL, 6, 10}, {REMOTEWIDM_GETEOSTIME, 6, 10}, {REMOTEWODM_GETNUMDEVS, 2, 6},
      {REMOTEWIDM_GETNUMDEVS, 2, 6},
  };
  // The value bytes are 40, 0, 0, 1 from the lowest up, which read little-endian give 0x01000028.
  // Setting both ends proves that all four bytes come from the right place.
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes(c.size, 0);
    bytes[0] = (uint8_t)c.id;
    bytes[c.valueOffset] = 40;
    bytes[c.valueOffset + 3] = 1;
    ZELREMOTEQUERYREPLY reply;
    ASSERT_TRUE(Decode(bytes.data(), bytes.size(), reply)) << c.id;
    EXPECT_EQ(reply.wMessageId, c.id);
    EXPECT_EQ(reply.dwValue, 0x01000028u) << c.id;
    ZELREMOTEQUERYREPLY untouched;
    // One byte too few must be refused without storing a partial value.
    EXPECT_FALSE(Decode(bytes.data(), bytes.size() - 1, untouched)) << c.id << ": short";
    EXPECT_EQ(untouched.dwValue, 0u);
  }
  // It has the length of a query reply, so only its id can be the ground for refusing it.
  const uint8_t notAQuery[10] = {REMOTEWIDM_VOR, 0, 40, 0, 0, 0, 0, 0, 0, 0};
  ZELREMOTEQUERYREPLY reply;
  EXPECT_FALSE(Decode(notAQuery, sizeof notAQuery, reply));
}

TEST(MessageName, NamesEveryKnownIdAndNothingElse) {
  EXPECT_STREQ(RemoteMessageName(REMOTEWIDM_WIM_DATA), "REMOTEWIDM_WIM_DATA");
  EXPECT_STREQ(RemoteMessageName(REMOTE_END), "REMOTE_END");
  // Walks the whole id range, so an id added to the known ones without a name, or named without
  // being known, fails here.
  for (uint32_t id = 0; id <= 0xFFFF; ++id) {
    bool named = std::string(RemoteMessageName((uint16_t)id)) != "unknown";
    ASSERT_EQ(named, IsKnownMessageId((uint16_t)id)) << id;
  }
}

}  // namespace
