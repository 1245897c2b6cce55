// SrvSendCommand: whole writes, the reopen and retry, the return of queued
// headers when a message cannot be delivered, and the synchronous reply.
#include "ChannelFixture.h"

#include <vector>

#include "WireMessages.h"

namespace {

using CommandSender = ChannelTest;

TEST_F(CommandSender, CommandWithoutReplyIsOneWholeWrite) {
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 100);
  ASSERT_TRUE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  EXPECT_EQ(message, client->ReadExact(message.size()));
  EXPECT_EQ(1u, log.Count("Send complete (no immediate Reply Required)."));
  EXPECT_EQ(0u, log.Count("BufferedReader::Read"));
  EXPECT_EQ(1u, log.Count("  message 7"));
  EXPECT_EQ(1u, log.Count("  ulLength= 10"));
  ExpectMarkerNext("one write only");
}

TEST_F(CommandSender, ShortWriteFailsAndLeavesTheQueueAlone) {
  OpenDevice(2);
  WAVEHDR headers[2] = {};
  Queue(&headers[0]);
  Queue(&headers[1]);
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteShort));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  EXPECT_FALSE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  EXPECT_TRUE(log.Contains("Not all data could be written (code 0)"));
  EXPECT_FALSE(log.Contains("Trying to reopen channels"));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
  EXPECT_EQ((std::vector<WAVEHDR*>{&headers[0], &headers[1]}), QueuedHeaders());
}

// Ties a device type to the message that returns a buffer and the one that reports the error: 2
// gives WOM_DONE and WOM_ERR, 1 gives WIM_DATA and WIM_ERR.
struct FlushCase {
  DWORD deviceType;
  UINT bufferMessage;
  UINT errorMessage;
};

class UndeliverableCommand : public ChannelTest, public ::testing::WithParamInterface<FlushCase> {};

TEST_P(UndeliverableCommand, ReturnsEveryQueuedHeaderThenTheError) {
  const FlushCase& c = GetParam();
  OpenDevice(c.deviceType);
  WAVEHDR headers[2] = {};
  headers[0].dwFlags = WHDR_PREPARED;
  headers[1].dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
  Queue(&headers[0]);
  Queue(&headers[1]);
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  EXPECT_FALSE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));

  auto calls = CallbackRecorder::Instance().Calls();
  ASSERT_EQ(3u, calls.size());
  EXPECT_EQ(c.bufferMessage, calls[0].message);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&headers[0]), calls[0].param1);
  EXPECT_EQ(c.bufferMessage, calls[1].message);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&headers[1]), calls[1].param1);
  // Back: done and no longer queued, when the application hears of it.
  EXPECT_EQ(kHeaderReturnedWithError | WHDR_DONE | WHDR_PREPARED, calls[0].headerFlags);
  EXPECT_EQ(kHeaderReturnedWithError | WHDR_DONE | WHDR_PREPARED, calls[1].headerFlags);
  EXPECT_EQ(c.errorMessage, calls[2].message);
  EXPECT_EQ(0u, calls[2].param1);
  EXPECT_EQ(0x1234u, calls[0].instance);
  EXPECT_TRUE(QueuedHeaders().empty());
  EXPECT_EQ(2u, log.Count("Write to Virtual Channel Failed (code 5)"));
  EXPECT_FALSE(log.Contains("Trying to reopen channels"));
  EXPECT_EQ(1u, log.Count("send ERR-message (code 0)"));
}

INSTANTIATE_TEST_SUITE_P(ByDevice, UndeliverableCommand,
                         ::testing::Values(FlushCase{2, WOM_DONE, WOM_ERR}, FlushCase{1, WIM_DATA, WIM_ERR}));

TEST_F(CommandSender, NoDeviceOpenMeansNoCallbacks) {
  OpenDevice(2);
  DeviceReceiverEnded();  // given up by the client since; the callback fields stay
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  EXPECT_FALSE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
}

TEST_F(CommandSender, LostChannelIsReopenedAndTheMessageWrittenAgain) {
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 42);
  ASSERT_TRUE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  auto reopened = AcceptReopen();
  ASSERT_NE(nullptr, reopened);
  EXPECT_EQ(message, reopened->ReadExact(message.size()));
  EXPECT_TRUE(client->WaitClosed()) << "the broken channel is closed";
  auto lines = log.Lines();
  long failed = TestLog::IndexOf(lines, "Write to Virtual Channel Failed (code 233)");
  long trying = TestLog::IndexOf(lines, "Trying to reopen channels");
  long ok = TestLog::IndexOf(lines, "OpenVirtualChannel OK", trying);
  long finished = TestLog::IndexOf(lines, "Reopen channel finished");
  ASSERT_GE(failed, 0);
  EXPECT_LT(failed, trying);
  EXPECT_LT(trying, ok);
  EXPECT_LT(ok, finished);
}

// A write that finds the channel gone while a device is open loses the
// device at once, before any reopen: what the message was for went with it.
// The next request opens the channel again.
TEST_F(CommandSender, LostWriteWithADeviceOpenLosesTheDeviceBeforeAnyReopen) {
  OpenDevice(2);
  WAVEHDR header = {};
  Queue(&header);
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED, 1));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  EXPECT_FALSE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  EXPECT_EQ(0u, log.Count("Trying to reopen channels"));
  EXPECT_EQ(1u, log.Count("Virtual channel lost while the device is open"));
  EXPECT_EQ((std::vector<UINT>{WOM_DONE, WOM_ERR, WOM_RTV}), CallbackRecorder::Instance().Messages());
  EXPECT_EQ(kHeaderReturnedWithError | WHDR_DONE, CallbackRecorder::Instance().Calls()[0].headerFlags);
  EXPECT_EQ(DeviceState::Lost, CurrentDeviceState());
  EXPECT_FALSE(DeviceAcceptsBuffers(2)) << "a lost device takes no buffer";
}

// Without a device the message is the caller's alone: a lost write reopens
// the channel and is made once more, and a second loss gives up.
TEST_F(CommandSender, TwoLostWritesWithoutADeviceReopenTwice) {
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED, 2));
  auto message = ValueMessage(REMOTEWODM_SETSPEED, 1);
  EXPECT_FALSE(SrvSendCommand(message.data(), nullptr, static_cast<ULONG>(message.size())));
  EXPECT_EQ(2u, log.Count("Trying to reopen channels"));
  EXPECT_EQ(2u, log.Count("Reopen channel finished"));
  EXPECT_EQ(2u, log.Count("Write to Virtual Channel Failed (code 233)"));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
}

TEST_F(CommandSender, ReplyIsTheNextWholeMessage) {
  ZELREMOTEVALUE request;
  request.wMessageId = REMOTEWODM_GETSPEED;
  auto bytes = Encode(request);
  // SrvSendCommand blocks until the reply has been read, so the peer has to answer from another
  // thread.
  HANDLE answerer = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        auto connection = static_cast<PeerConnection*>(p);
        auto got = connection->ReadExact(10);
        ZELREMOTEVALUE reply;
        reply.wMessageId = REMOTEWODM_GETSPEED;
        // The answer is 77 only if all 10 request bytes arrived, so the value check below also
        // covers the request.
        reply.dwValue = got.size() == 10 ? 77 : 0;
        auto out = Encode(reply);
        connection->Write(out.data(), out.size());
        return 0;
      },
      client.get(), 0, nullptr);
  EXPECT_TRUE(SrvSendCommand(bytes.data(), g_byRemoteRecvBuffer, static_cast<ULONG>(bytes.size())));
  WaitForSingleObject(answerer, 5000);
  CloseHandle(answerer);
  EXPECT_EQ(REMOTEWODM_GETSPEED, GetWireU16(g_byRemoteRecvBuffer));
  EXPECT_EQ(77u, ValueOf(g_byRemoteRecvBuffer, sizeof g_byRemoteRecvBuffer));
  // A wait of zero succeeds only if the semaphore is free, and it takes the count. The next line
  // gives that count back, leaving the semaphore as it was.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 0)) << "released after the read";
  ReleaseSemaphore(zelRemoteInstance.ReadSemaphore, 1, nullptr);
}

// Here the write succeeds and only the reply is lost. The call fails, but the header stays queued
// and no callback is made, unlike after a failed write with the same error code.
TEST_F(CommandSender, ReplyThatCannotBeReadFailsWithoutFlush) {
  OpenDevice(1);
  WAVEHDR header = {};
  Queue(&header);
  ZELREMOTEVALUE request;
  request.wMessageId = REMOTEWODM_GETSPEED;
  auto bytes = Encode(request);
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::ReadFails, ERROR_ACCESS_DENIED));
  EXPECT_FALSE(SrvSendCommand(bytes.data(), g_byRemoteRecvBuffer, static_cast<ULONG>(bytes.size())));
  EXPECT_EQ(1u, log.Count("Read from Virtual Channel failed"));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
  EXPECT_EQ(std::vector<WAVEHDR*>{&header}, QueuedHeaders());
}

}  // namespace
