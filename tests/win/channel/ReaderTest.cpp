// Exact-size and whole-message reads from the channel through the channel
// reader, and its recovery when the channel breaks.
#include "ChannelFixture.h"

#include <vector>

#include "AudioServerReader.h"
#include "DeviceLife.h"
#include "INIT.h"
#include "WireMessages.h"

namespace {

// Shortens the calls below. The message's size depends on its id, as the test of whole message
// sizes shows.
std::vector<uint8_t> Value(uint16_t id, uint32_t value) { return ValueMessage(id, value); }

using ChannelReader = ChannelTest;

TEST_F(ChannelReader, TwoMessagesInOneChunkTakeOneChannelRead) {
  std::vector<uint8_t> both = Value(REMOTEWODM_GETSPEED, 40);
  auto second = Value(REMOTEWODM_GETTONE, 60);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client->Write(both));
  Sleep(100);  // both arrive before the first read

  uint8_t buffer[1600];
  uint32_t length = 0;
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  // The 2-byte id and 8 bytes of content.
  EXPECT_EQ(10u, length);
  EXPECT_EQ(40u, ValueOf(buffer, length));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_EQ(REMOTEWODM_GETTONE, GetWireU16(buffer));
  EXPECT_EQ(60u, ValueOf(buffer, length));
  // The log line stands for one read of the channel, so a count of 1 means that the second message
  // came out of the reader's buffer.
  EXPECT_EQ(1u, log.Count("AudioServerReader::ActualRead"));
}

TEST_F(ChannelReader, LargeRequestTakesSeveralChunksAndKeepsTheSurplus) {
  std::vector<uint8_t> stream(6100);
  // The pattern repeats only after 256 bytes, so data shifted by less than that does not match.
  for (size_t i = 0; i < stream.size(); ++i) stream[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(client->Write(stream));
  Sleep(100);

  std::vector<uint8_t> got(6000);
  ASSERT_EQ(1, ReadExactSizeFromVirtualChannel(got.data(), 6000));
  EXPECT_TRUE(std::equal(got.begin(), got.end(), stream.begin()));
  size_t reads = log.Count("AudioServerReader::ActualRead");
  // Only a lower bound, because the stream may be handed over in more pieces than the reader asks
  // for.
  EXPECT_GE(reads, 3u);
  // Size less offset is what is buffered and not yet read: 6100 - 6000 = 100.
  EXPECT_EQ(100u, channelReader.Builder().BufferSize() - channelReader.Builder().BufferOffset());

  std::vector<uint8_t> rest(100);
  ASSERT_EQ(1, ReadExactSizeFromVirtualChannel(rest.data(), 100));
  EXPECT_TRUE(std::equal(rest.begin(), rest.end(), stream.begin() + 6000));
  EXPECT_EQ(reads, log.Count("AudioServerReader::ActualRead")) << "the surplus is served from the buffer";
}

TEST_F(ChannelReader, ZeroBytesReadNothing) {
  // A fill value that shows whether the call touched the buffer. The return value of 1 means that
  // asking for nothing is a success.
  uint8_t untouched = 0xAA;
  EXPECT_EQ(1, ReadExactSizeFromVirtualChannel(&untouched, 0));
  EXPECT_EQ(0xAA, untouched);
  EXPECT_EQ(0u, log.Count("AudioServerReader::ActualRead"));
  EXPECT_EQ(0u, log.Count("BufferedReader::Read"));
}

TEST_F(ChannelReader, MessagesCutIntoSevenByteReadsArriveWhole) {
  // Chunk borders anywhere: the bridge hands out at most 7 bytes per read.
  DrvFree();
  SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", "7");
  DeviceLoaded();
  ASSERT_TRUE(InitRemoteChannel());
  client = peer.Accept();
  ASSERT_NE(nullptr, client);

  std::vector<std::vector<uint8_t>> messages;
  for (uint32_t i = 0; i < 20; ++i) messages.push_back(Value(i % 2 ? REMOTEWIDM_GETVORLEVEL : REMOTEWODM_SETSPEED, i));
  ZELREMOTEWIMDATA data;
  data.ulTotalSizeOfData = 1550;
  data.usActualBufferSize = 1550;
  for (size_t i = 0; i < data.data.size(); ++i) data.data[i] = static_cast<uint8_t>(i);
  auto dataBytes = Encode(data);
  messages.emplace_back(dataBytes.begin(), dataBytes.end());
  for (auto& m : messages) ASSERT_TRUE(client->Write(m));

  uint8_t buffer[1600];
  for (auto& expected : messages) {
    uint32_t length = 0;
    ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
    ASSERT_EQ(expected.size(), length);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer));
  }
  SetEnvironmentVariableA("ZEL_BRIDGE_READ_CAP", nullptr);
}

TEST_F(ChannelReader, LostChannelIsReopenedAndTheReadAbandoned) {
  client->Close();
  uint8_t buffer[2];
  // Returns 0 although the channel has been reopened by then: the bytes asked for belonged to the
  // old connection, and the caller has to start afresh.
  EXPECT_EQ(0, ReadExactSizeFromVirtualChannel(buffer, 2));
  auto reopened = AcceptReopen();
  ASSERT_NE(nullptr, reopened);
  EXPECT_EQ("ZelXMvr", reopened->ChannelName());

  auto lines = log.Lines();
  // 233 is ERROR_PIPE_NOT_CONNECTED, the error that makes the reader reopen the channel.
  long failed = TestLog::IndexOf(lines, "ReadFromVirtualChannel failed in ReadExactSizeFromVirtualChannel (code 233)");
  long trying = TestLog::IndexOf(lines, "Trying to reopen channels");
  long finished = TestLog::IndexOf(lines, "Reopen channel finished");
  ASSERT_GE(failed, 0) << "the bridge's error survives the reader's own logging";
  EXPECT_LT(failed, trying);
  EXPECT_LT(trying, finished);
  EXPECT_EQ("MCI/MavroServerExtensionLib/Server.cpp", lines[failed].file);

  // The new channel is read from its first byte.
  auto message = Value(REMOTEWODM_GETSPEED, 9);
  ASSERT_TRUE(reopened->Write(message));
  uint8_t whole[1600];
  uint32_t length = 0;
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(whole, 1600, &length));
  EXPECT_EQ(9u, ValueOf(whole, length));
}

TEST_F(ChannelReader, BytesLeftByABrokenChannelAreDropped) {
  auto message = Value(REMOTEWODM_GETSPEED, 1);
  ASSERT_TRUE(client->Write(message.data(), 1));  // half an id, then the channel breaks
  client->Close();
  uint8_t buffer[1600];
  uint32_t length = 0;
  EXPECT_FALSE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  auto reopened = AcceptReopen();
  ASSERT_NE(nullptr, reopened);
  auto next = Value(REMOTEWIDM_GETEOSTIME, 2500);
  ASSERT_TRUE(reopened->Write(next));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  // Had the single old byte been kept, it would have formed a wrong id together with the first
  // byte of this message.
  EXPECT_EQ(REMOTEWIDM_GETEOSTIME, GetWireU16(buffer));
  EXPECT_EQ(2500u, ValueOf(buffer, length));
}

// A read that fails half way through a message (a timeout, not a lost
// channel) takes nothing of it: the next read is that message, whole, once
// its content has come, not one that starts inside its content.
TEST_F(ChannelReader, AMessageWhoseContentIsLateIsReadAgainFromItsId) {
  auto message = Value(REMOTEWODM_GETSPEED, 77);
  ASSERT_TRUE(client->Write(message.data(), 5));  // the id and 3 bytes of the content
  Sleep(100);
  uint8_t id[2];
  ASSERT_EQ(1, PeekExactSizeFromVirtualChannel(id, 2));  // the 5 bytes are buffered
  // The id is already buffered, so the fault strikes the channel read made for the content. A
  // timeout does not reopen the channel, and the same client can send the rest.
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::ReadFails, ERROR_SEM_TIMEOUT));
  uint8_t buffer[1600];
  uint32_t length = 0;
  EXPECT_FALSE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_TRUE(log.Contains("ReadExactSizeFromVirtualChannel(content) failed in ReadFullMessageFromVirtualChannel"));

  // The rest of the first message, from its sixth byte, with a second one right behind it. A
  // reader that had dropped the buffered 5 bytes would misread both.
  ASSERT_TRUE(client->Write(message.data() + 5, message.size() - 5));
  auto next = Value(REMOTEWODM_GETTONE, 31);
  ASSERT_TRUE(client->Write(next));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_EQ(REMOTEWODM_GETSPEED, GetWireU16(buffer));
  EXPECT_EQ(77u, ValueOf(buffer, length));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_EQ(REMOTEWODM_GETTONE, GetWireU16(buffer));
  EXPECT_EQ(31u, ValueOf(buffer, length));
}

// Bytes that a replaced channel left buffered are not handed out as the new
// channel's, though they would satisfy the read without a chunk of it.
TEST_F(ChannelReader, BytesOfAReplacedChannelAreNotReadAsTheNewOnes) {
  std::vector<uint8_t> both = Value(REMOTEWODM_GETSPEED, 1);
  auto second = Value(REMOTEWODM_GETTONE, 2);
  both.insert(both.end(), second.begin(), second.end());
  ASSERT_TRUE(client->Write(both));
  Sleep(100);
  uint8_t buffer[1600];
  uint32_t length = 0;
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));  // the second stays buffered
  ASSERT_TRUE(Channel::Instance().Reopen());                              // as a write that met the loss reopens
  auto reopened = AcceptReopen();
  ASSERT_NE(nullptr, reopened);
  ASSERT_TRUE(reopened->Write(Value(REMOTEWIDM_GETEOSTIME, 2500)));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_EQ(REMOTEWIDM_GETEOSTIME, GetWireU16(buffer));
  EXPECT_EQ(2500u, ValueOf(buffer, length));
}

TEST_F(ChannelReader, OtherErrorsFailWithoutReopen) {
  // The connection itself stays healthy; only the reported error differs from that of a lost
  // channel.
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::ReadFails, ERROR_ACCESS_DENIED));
  uint8_t buffer[2];
  EXPECT_EQ(0, ReadExactSizeFromVirtualChannel(buffer, 2));
  // 5 is ERROR_ACCESS_DENIED.
  EXPECT_TRUE(log.Contains("ReadExactSizeFromVirtualChannel failed (code 5)"));
  EXPECT_FALSE(log.Contains("Trying to reopen channels"));
  ExpectMarkerNext("the channel stays as it was");
}

TEST_F(ChannelReader, RetriesEveryHalfSecondWhileTheChannelStaysDown) {
  client->Close();
  // With the listener gone, each attempt to reopen is refused and the reader stays in its retry
  // loop.
  peer.StopListening();
  struct Args {
    // Starts at a value that the call is not expected to return, so the 0 checked at the end must
    // come from the reader.
    int result = -1;
  } args;
  HANDLE reader = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        uint8_t buffer[2];
        static_cast<Args*>(p)->result = ReadExactSizeFromVirtualChannel(buffer, 2);
        return 0;
      },
      &args, 0, nullptr);
  // A third failed open comes only from a reader still trying after two.
  ASSERT_TRUE(log.WaitForCount("OpenVirtualChannel failed", 3));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(reader, 0)) << "gave up while the channel was down";
  LoopbackPeer later;  // the client is back, at a new endpoint
  // The connection can arrive only if a retry looks up the endpoint again instead of keeping the
  // one from the first open.
  ASSERT_NE(nullptr, later.Accept(10000));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(reader, 10000));
  CloseHandle(reader);
  // As after a short loss, the read is given up even though the channel is back.
  EXPECT_EQ(0, args.result);
  EXPECT_GE(log.Count("OpenVirtualChannel failed"), 2u);
  // The failed attempts must not log a finish; only the one that succeeded does.
  EXPECT_EQ(1u, log.Count("Reopen channel finished"));
}

TEST_F(ChannelReader, WholeMessageSizesFollowTheId) {
  struct Case {
    uint16_t id;
    uint32_t length;
  };
  // The lengths include the 2-byte id, so 2 means a message without content. The unknown id 6 is
  // read as such a message and logged, not refused.
  for (Case c : {Case{REMOTE_LOAD, 2}, Case{REMOTE_CLOSE, 2}, Case{6, 2}, Case{REMOTEWIDM_WIM_DATA, 1598},
                 Case{REMOTEWODM_WOM_DONE, 30}, Case{REMOTEWIDM_GETNUMDEVS, 6}, Case{REMOTE_OPEN, 54}}) {
    std::vector<uint8_t> message(c.length, 0);
    PutWireU16(message.data(), c.id);
    ASSERT_TRUE(client->Write(message));
    uint8_t buffer[1600];
    // Starts at a value that none of the cases expects, so the length must have been stored by the
    // call.
    uint32_t length = 99;
    EXPECT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length)) << c.id;
    EXPECT_EQ(c.length, length) << c.id;
  }
  EXPECT_TRUE(log.Contains("unknown messageId (code 6)"));
}

TEST_F(ChannelReader, MessageLargerThanTheBufferIsRefused) {
  // Two bytes more than the 1600-byte buffer below can take.
  std::vector<uint8_t> write(1602, 0);
  PutWireU16(write.data(), REMOTEWODM_WRITE);
  ASSERT_TRUE(client->Write(write));
  uint8_t buffer[1600];
  uint32_t length = 99;
  EXPECT_FALSE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  // A refused message reports length 0, so the caller cannot take the buffer's content for a
  // message.
  EXPECT_EQ(0u, length);
  EXPECT_TRUE(log.Contains("buffer too small (code 1602)"));

  // The refused content was dropped: the next read starts at the next message.
  ASSERT_TRUE(client->Write(Value(REMOTEWODM_GETTONE, 31)));
  ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
  EXPECT_EQ(REMOTEWODM_GETTONE, GetWireU16(buffer));
  EXPECT_EQ(31u, ValueOf(buffer, length));
}

}  // namespace
