// WaveOpen and WaveClose against a scripted peer.
#include "SessionFixture.h"

namespace {

using OpenClose = SessionTest;

TEST_F(OpenClose, OpenSendsTheRequestAndTakesTheClientsFormat) {
  HANDLE opener = StartOpen(1, CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
  auto request = client->ReadExact(54);
  ASSERT_EQ(54u, request.size());
  // id, device type, 8 reserved, the 18-byte format, 10 reserved, mapped id, flags, result
  std::vector<uint8_t> expected(54, 0);
  PutWireU16(&expected[0], REMOTE_OPEN);
  PutWireU32(&expected[2], 1);
  PutWireU16(&expected[14], WAVE_FORMAT_PCM);
  PutWireU16(&expected[16], 1);
  PutWireU32(&expected[18], 22050);
  PutWireU32(&expected[22], 44100);
  PutWireU16(&expected[26], 2);
  PutWireU16(&expected[28], 16);
  PutWireU32(&expected[42], 7);
  PutWireU32(&expected[46], CALLBACK_FUNCTION | WAVE_FORMAT_DIRECT);
  EXPECT_EQ(expected, request);

  ZELREMOTEOPEN reply;
  Decode(request.data(), request.size(), reply);
  reply.wavFormat.nSamplesPerSec = 16000;
  reply.wavFormat.nAvgBytesPerSec = 32000;
  reply.uMappedDeviceID = 3;
  SendToDriver(Bytes(reply));
  EXPECT_EQ(0u, FinishOpen(opener));
  EXPECT_EQ(16000u, format.nSamplesPerSec);
  EXPECT_EQ(32000u, format.nAvgBytesPerSec);
  EXPECT_EQ(3u, desc.uMappedDeviceID);
  EXPECT_TRUE(DeviceIsOpen());
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  auto calls = CallbackRecorder::Instance().Calls();
  EXPECT_EQ(static_cast<UINT>(WIM_OPEN), calls[0].message);
  EXPECT_EQ(0xC0FFEEu, calls[0].instance);
  EXPECT_FALSE(ChannelSemaphoreFree()) << "the open device holds the session's semaphore";
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 200))
      << "the receiver thread holds the right to read";
  CloseAcknowledged(1);
}

TEST_F(OpenClose, ClientsRefusalIsTheResultAndFreesTheDevice) {
  HANDLE opener = StartOpen(2);
  ZELWAVEFORMAT offered{};
  offered.wFormatTag = WAVE_FORMAT_PCM;
  offered.nChannels = 2;
  offered.nSamplesPerSec = 48000;
  offered.nAvgBytesPerSec = 192000;
  offered.nBlockAlign = 4;
  AnswerOpen(WAVERR_BADFORMAT, &offered);
  EXPECT_EQ(static_cast<MMRESULT>(WAVERR_BADFORMAT), FinishOpen(opener));
  EXPECT_EQ(48000u, format.nSamplesPerSec) << "the client's format is taken whatever the result";
  EXPECT_EQ(2u, format.nChannels);
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_TRUE(log.Contains("ERROR in Wave Open (code 32)"));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
}

// Messages that answer no request (a lost device's query answer, the
// acknowledgement of a close nobody waited for) may be in the channel before
// the open's answer: they are dropped, and the answer is the open's. Past 64
// of them the next message is taken for the answer, and another id fails the
// open.
TEST_F(OpenClose, MessagesBeforeTheAnswerAreDroppedUpToALimit) {
  struct Case {
    int strays;
    MMRESULT result;
  };
  for (Case c : {Case{1, MMSYSERR_NOERROR}, Case{64, MMSYSERR_NOERROR}, Case{65, MMSYSERR_ERROR}}) {
    SCOPED_TRACE(c.strays);
    const std::string droppedText = "Message that answers no request dropped (code 10)";
    const std::string wrongText = "Wrong answer in Wave Open (code 0)";
    size_t droppedBefore = log.Count(droppedText), wrongBefore = log.Count(wrongText);
    HANDLE opener = StartOpen(1);
    auto request = client->ReadExact(54);
    ZELREMOTEVALUE stray;
    stray.wMessageId = REMOTEWODM_GETSPEED;
    for (int i = 0; i < c.strays; ++i) SendToDriver(Bytes(stray));
    ZELREMOTEOPEN reply;
    Decode(request.data(), request.size(), reply);
    SendToDriver(Bytes(reply));
    EXPECT_EQ(c.result, FinishOpen(opener));
    EXPECT_EQ(static_cast<size_t>(c.strays < 64 ? c.strays : 64), log.Count(droppedText) - droppedBefore);
    if (c.result == MMSYSERR_NOERROR) {
      EXPECT_EQ(wrongBefore, log.Count(wrongText));
      CloseAcknowledged(1);
    } else {
      EXPECT_EQ(wrongBefore + 1, log.Count(wrongText));
      EXPECT_TRUE(ChannelSemaphoreFree());
      // The open's own answer, left behind the 65th stray, goes before the next case.
      uint8_t buffer[1600];
      uint32_t length = 0;
      ASSERT_TRUE(ReadFullMessageFromVirtualChannel(buffer, 1600, &length));
      EXPECT_EQ(REMOTE_OPEN, GetWireU16(buffer));
    }
  }
}

// The format check comes before any traffic, so WaveOpen can be called on the test's own thread:
// there is no answer to wait for. The refusal must also leave the channel semaphore free for the
// next open.
TEST_F(OpenClose, RefusedBeforeAnythingIsSent) {
  format.wFormatTag = 0x0098;
  EXPECT_EQ(static_cast<MMRESULT>(WAVERR_BADFORMAT), WaveOpen(1, 0, &desc, CALLBACK_FUNCTION));
  EXPECT_TRUE(log.Contains("Format no supported for now (blocksize != 120 ms) (code 32)"));
  EXPECT_EQ(0u, log.Count("WaveOpen() - exit")) << "a refused format logs no exit";
  // A request that had been sent would arrive ahead of the marker, so finding the marker next
  // shows that the channel stayed silent.
  ExpectMarkerNext("nothing sent");
  EXPECT_TRUE(ChannelSemaphoreFree());
}

// While a device is open, a plain open of the same type returns success without asking the client
// and without a second callback, and the other type is refused as allocated. Neither may disturb
// the open device, which is closed normally at the end.
TEST_F(OpenClose, SecondOpenOfTheOpenTypeSucceedsAndOtherTypeIsAllocated) {
  ASSERT_EQ(0u, OpenAccepted(1));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  // The first open may have written the client's answer into the format, so it is set again before
  // the next call.
  format = Pcm(22050, 16, 1);
  EXPECT_EQ(0u, WaveOpen(1, 0, &desc, CALLBACK_FUNCTION));
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ALLOCATED), WaveOpen(2, 0, &desc, CALLBACK_FUNCTION));
  ExpectMarkerNext("neither open reaches the client");
  EXPECT_EQ(1u, CallbackRecorder::Instance().Calls().size()) << "no second WIM_OPEN";
  // Code 4 is MMSYSERR_ALLOCATED, the result of the open of the other type.
  EXPECT_TRUE(log.Contains("!= WaitForSingleObject failed NEW (code 4)"));
  EXPECT_EQ(3u, log.Count("WaveOpen() - enter"));
  EXPECT_EQ(1u, log.Count("WaveOpen() - exit")) << "only the open that opened the device logs its exit";
  CloseAcknowledged(1);
}

TEST_F(OpenClose, AcknowledgedCloseEndsTheThreadAndFreesTheDevice) {
  ASSERT_EQ(0u, OpenAccepted(2));
  HANDLE thread = zelRemoteInstance.hRemoteSrvThread;
  ASSERT_NE(nullptr, thread);
  CloseAcknowledged(2);
  EXPECT_EQ(nullptr, zelRemoteInstance.hRemoteSrvThread) << "the handle of the ended thread is released";
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 0));
  ReleaseSemaphore(zelRemoteInstance.ReadSemaphore, 1, nullptr);
  EXPECT_EQ((std::vector<UINT>{WOM_OPEN, WOM_CLOSE}), CallbackRecorder::Instance().Messages());
  EXPECT_TRUE(log.Contains("REMOTE_CLOSE"));
  EXPECT_FALSE(log.Contains("RemoteSrvThread() - exit")) << "an acknowledged close ends without the exit line";
}

TEST_F(OpenClose, CloseAfterDisconnectReturnsAtOnce) {
  ASSERT_EQ(0u, OpenAccepted(1));
  SendToDriver({REMOTE_DISCONNECT, 0});
  for (int i = 0; i < 500 && DeviceIsOpen(); ++i) Sleep(10);
  EXPECT_FALSE(DeviceIsOpen());
  DWORD start = GetTickCount();
  EXPECT_EQ(0u, WaveClose(1));
  EXPECT_LT(GetTickCount() - start, 5000u);
  EXPECT_TRUE(ChannelSemaphoreFree());
}

TEST_F(OpenClose, UnacknowledgedCloseStopsTheThreadAtItsNextLook) {
  ASSERT_EQ(0u, OpenAccepted(2));
  EXPECT_EQ(0u, WaveClose(2));  // about 30 s: the client never answers
  EXPECT_TRUE(log.Contains("Timeout when waiting for GetMsgEvent"));
  EXPECT_TRUE(log.Contains("Close is still pending -> shutdown thread (code 0)"));
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_EQ(static_cast<UINT>(WOM_CLOSE), CallbackRecorder::Instance().Messages().back());
}

// A host asks with WAVE_FORMAT_QUERY before almost every open. The client,
// which owns the formats, answers; nothing is opened or kept, so the
// application's open that follows is the first one and gets its WIM_OPEN.
TEST_F(OpenClose, FormatQueryAsksTheClientAndKeepsNothing) {
  ZELWAVEFORMAT other;
  other.wFormatTag = 1;
  other.nChannels = 2;
  other.nSamplesPerSec = 8000;
  other.nAvgBytesPerSec = 16000;
  other.nBlockAlign = 2;
  other.wBitsPerSample = 8;
  struct Case {
    uint32_t clientResult;
    const ZELWAVEFORMAT* replyFormat;  // null: the asked one
    MMRESULT expected;
  };
  // A yes for another format is no: the query asks for its format exactly.
  for (const Case& c : {Case{0, nullptr, 0}, Case{0, &other, WAVERR_BADFORMAT}, Case{32, &other, 32}}) {
    format = Pcm(22050, 16, 1);
    ZELREMOTEOPEN request;
    EXPECT_EQ(c.expected,
              OpenAccepted(1, CALLBACK_FUNCTION | WAVE_FORMAT_QUERY, c.clientResult, c.replyFormat, &request));
    EXPECT_EQ(static_cast<DWORD>(CALLBACK_FUNCTION | WAVE_FORMAT_QUERY), request.dwFlags) << "the client sees a query";
    EXPECT_EQ(22050u, format.nSamplesPerSec) << "the caller's format is left as it was";
    EXPECT_EQ(1u, format.nChannels);
    EXPECT_EQ(7u, desc.uMappedDeviceID);
    EXPECT_FALSE(DeviceIsOpen());
    EXPECT_EQ(0u, zelRemoteInstance.dwCallback) << "no callback fields kept";
    EXPECT_EQ(nullptr, zelRemoteInstance.hRemoteSrvThread) << "no receiver thread";
    EXPECT_TRUE(ChannelSemaphoreFree());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 0));
    ReleaseSemaphore(zelRemoteInstance.ReadSemaphore, 1, nullptr);
    EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty()) << "a query calls nobody back";
  }
  format = Pcm(22050, 16, 1);
  ASSERT_EQ(0u, OpenAccepted(1));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ((std::vector<UINT>{WIM_OPEN}), CallbackRecorder::Instance().Messages());
  CloseAcknowledged(1);
  EXPECT_EQ((std::vector<UINT>{WIM_OPEN, WIM_CLOSE}), CallbackRecorder::Instance().Messages());
}

TEST_F(OpenClose, FormatQueryWhileTheDeviceIsOpenFindsItBusy) {
  ASSERT_EQ(0u, OpenAccepted(2));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  for (DWORD type : {1u, 2u})
    EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ALLOCATED),
              WaveOpen(type, 0, &desc, CALLBACK_FUNCTION | WAVE_FORMAT_QUERY))
        << type;
  ExpectMarkerNext("nothing reaches the client");
  EXPECT_TRUE(DeviceIsOpen()) << "the open device stays open";
  EXPECT_EQ(1u, CallbackRecorder::Instance().Calls().size());
  CloseAcknowledged(2);
}

// DeviceIsOpen() holds while the open is being made, and the record still holds the
// callback fields of the application that opened the device before: a
// request that cannot be sent must not tell that one of an error.
TEST_F(OpenClose, OpenWhoseRequestCannotBeSentTellsNoEarlierApplication) {
  ASSERT_EQ(0u, OpenAccepted(2));
  CloseAcknowledged(2);
  CallbackRecorder::Instance().Clear();
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED, 1));
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_ERROR), WaveOpen(1, 0, &desc, CALLBACK_FUNCTION));
  EXPECT_TRUE(CallbackRecorder::Instance().Calls().empty());
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
}

// The kind of callback stays the application's while the other flags come from the client. Taking
// CALLBACK_EVENT from the answer would make the driver use the application's function pointer as
// an event handle.
TEST_F(OpenClose, ClientCannotTurnTheCallbackIntoAnotherKind) {
  HANDLE opener = StartOpen(1);
  auto request = client->ReadExact(54);
  ZELREMOTEOPEN reply;
  Decode(request.data(), request.size(), reply);
  reply.dwFlags = CALLBACK_EVENT | WAVE_ALLOWSYNC;
  SendToDriver(Bytes(reply));
  FinishOpen(opener);
  EXPECT_EQ(static_cast<DWORD>(CALLBACK_FUNCTION | WAVE_ALLOWSYNC), zelRemoteInstance.dwFlags);
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  CloseAcknowledged(1);
}

}  // namespace
