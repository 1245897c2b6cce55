// The receiver thread: what each message from the client does once a device
// is open.
#include "SessionFixture.h"  // winsock2.h before windows.h

#include "CallbackDelivery.h"
#include "WAVECUST.h"
#include "WireMessages.h"

namespace {

class Receiver : public SessionTest {
 protected:
  // The open's own callback is awaited and then cleared, so the counts in the tests start from
  // zero. A failed ASSERT leaves this helper only, and the calling test runs on.
  void OpenDevice(DWORD type) {
    ASSERT_EQ(0u, OpenAccepted(type));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    CallbackRecorder::Instance().Clear();
  }
  // Queues an empty playback block and reads its one message off the channel, so later reads start
  // at the next message. The driver hands back this same header address, so the header must live
  // until it is returned or the device is closed. The check is an EXPECT because an ASSERT cannot
  // be used in a function that returns a value.
  WAVEHDR* QueuedPlayback(WAVEHDR& header) {
    header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    EXPECT_EQ(0u, WaveWrite(2, &header, sizeof header));
    client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
    return &header;
  }
};

TEST_F(Receiver, DisconnectOnWaveOutReturnsBuffersThenErrorThenRtv) {
  OpenDevice(2);
  WAVEHDR headers[2] = {};
  QueuedPlayback(headers[0]);
  QueuedPlayback(headers[1]);
  SendToDriver({REMOTE_DISCONNECT, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(4));
  auto calls = CallbackRecorder::Instance().Calls();
  ASSERT_EQ(4u, calls.size());
  EXPECT_EQ(static_cast<UINT>(WOM_DONE), calls[0].message);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&headers[0]), calls[0].param1);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&headers[1]), calls[1].param1);
  EXPECT_TRUE(calls[0].headerFlags & kHeaderReturnedWithError);
  EXPECT_TRUE(calls[1].headerFlags & kHeaderReturnedWithError);
  EXPECT_EQ(WOM_ERR, calls[2].message);
  EXPECT_EQ(WOM_RTV, calls[3].message);
  // The thread clears the open flag first and gives the semaphores back last: wait for its end.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.hRemoteSrvThread, 10000));
  EXPECT_FALSE(DeviceIsOpen());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_EQ(2u, log.Count("Disconnect- returning sent buffers"));
}

// Seeing the two expected calls does not show that a third is not on its way, so the test ends the
// thread and the delivery before it compares the whole list.
TEST_F(Receiver, DisconnectOnWaveInHasNoRtv) {
  OpenDevice(1);
  WAVEHDR header = {};
  header.dwBufferLength = 100;
  ASSERT_EQ(0u, WaveWrite(1, &header, sizeof header));
  client->ReadExact(ZELREMOTEWIDMADDBUFFER::kWireSize);
  SendToDriver({REMOTE_DISCONNECT, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(2));
  // Once the receiver thread has ended nothing more is queued for the
  // application, and ending the delivery makes every queued call first.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.hRemoteSrvThread, 10000));
  if (auto delivery = CallbackDelivery::DetachFromDevice()) delivery->Finish({});
  EXPECT_EQ((std::vector<UINT>{WIM_DATA, WIM_ERR}), CallbackRecorder::Instance().Messages());
}

// Six messages are sent back to back and must come out in the same order. The two with a body pass
// on their parameter, the bare ids give zero, and the playback notifications get through although
// a recording device is open.
TEST_F(Receiver, NotificationsReachTheApplicationWithTheirParameter) {
  OpenDevice(1);
  ZELREMOTEPARAM vor;
  vor.wMessageId = REMOTEWIDM_VOR;
  vor.dwParam1 = 1;
  ZELREMOTEPARAM eos;
  eos.wMessageId = REMOTEWIDM_EOS;
  eos.dwParam1 = 44100;
  SendToDriver(Bytes(vor));
  SendToDriver(Bytes(eos));
  SendToDriver({REMOTEWIDM_RTV, 0});
  SendToDriver({REMOTEWODM_RTV, 0});
  SendToDriver({REMOTEWIDM_ERR, 0});
  SendToDriver({REMOTEWODM_ERR, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(6));
  auto calls = CallbackRecorder::Instance().Calls();
  std::vector<std::pair<UINT, DWORD_PTR>> got;
  for (auto& c : calls) got.emplace_back(c.message, c.param1);
  EXPECT_EQ((std::vector<std::pair<UINT, DWORD_PTR>>{
                {WIM_VOR, 1}, {WIM_EOS, 44100}, {WIM_RTV, 0}, {WOM_RTV, 0}, {WIM_ERR, 0}, {WOM_ERR, 0}}),
            got);
  for (auto& c : calls) EXPECT_NE(GetCurrentThreadId(), c.threadId) << "callbacks come from the receiver thread";
  CloseAcknowledged(1);
}

// A query's answer reaches the query of its id: an answer of another id
// that comes first (a query that gave up, or none at all) answers nothing,
// and no field changes for it.
TEST_F(Receiver, QueryGetsTheAnswerOfItsOwnId) {
  OpenDevice(1);
  struct Asked {
    DWORD value = 0;
    MMRESULT result = 0xFFFF;
  } asked;
  HANDLE asker = CreateThread(
      nullptr, 0,
      [](LPVOID p) WINAPI -> DWORD {
        auto a = static_cast<Asked*>(p);
        a->result = WaveGetVORLevel(&a->value);
        return 0;
      },
      &asked, 0, nullptr);
  auto request = client->ReadExact(ZELREMOTEVALUE::kWireSize);
  EXPECT_EQ(REMOTEWIDM_GETVORLEVEL, GetWireU16(request.data()));
  SendToDriver(ValueMessage(REMOTEWIDM_GETEOSLEVEL, 55));
  SendToDriver(ValueMessage(REMOTEWIDM_GETVORLEVEL, 40));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(asker, 10000));
  CloseHandle(asker);
  EXPECT_EQ(0u, asked.result);
  EXPECT_EQ(40u, asked.value);
  EXPECT_EQ(0u, zelRemoteInstance.dwEosLevel) << "the answer nobody asked for is dropped";
  EXPECT_EQ(1u, log.Count("Message that answers no request dropped (code 23)"));
  // An answer after its query has ended is dropped as well.
  SendToDriver(ValueMessage(REMOTEWIDM_GETVORLEVEL, 40));
  CloseAcknowledged(1);
  EXPECT_EQ(1u, log.Count("Message that answers no request dropped (code 22)"));
}

TEST_F(Receiver, PlayedBufferComesBackWithTheClientsFlagsAndPosition) {
  OpenDevice(2);
  WAVEHDR headers[2] = {};
  QueuedPlayback(headers[0]);
  QueuedPlayback(headers[1]);
  ZELREMOTEWOMDONE done;
  done.dwFlags = ~static_cast<uint32_t>(WHDR_INQUEUE);
  done.peakSignal.wPeak = 1200;
  done.peakSignal.wSignal = 300;
  done.peakSignal.dwPosition = 4410;
  SendToDriver(Bytes(done));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  auto call = CallbackRecorder::Instance().Calls()[0];
  EXPECT_EQ(static_cast<UINT>(WOM_DONE), call.message);
  EXPECT_EQ(reinterpret_cast<DWORD_PTR>(&headers[0]), call.param1) << "the oldest queued header";
  EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), call.headerFlags);
  EXPECT_EQ(4410u, zelRemoteInstance.dwPosition);
  EXPECT_EQ(1200u, zelRemoteInstance.wCurrentPeak);
  EXPECT_EQ(300u, zelRemoteInstance.wCurrentSignal);
  MMTIME time{};
  time.wType = TIME_MS;
  EXPECT_EQ(0u, WaveGetPos(2, &time, sizeof time));
  EXPECT_EQ(static_cast<UINT>(TIME_SAMPLES), time.wType);
  EXPECT_EQ(2205u, time.u.sample);
  time.wType = TIME_BYTES;
  EXPECT_EQ(0u, WaveGetPos(2, &time, sizeof time));
  EXPECT_EQ(4410u, time.u.cb);
  EXPECT_EQ(static_cast<MMRESULT>(MMSYSERR_INVALPARAM), WaveGetPos(2, &time, 11));
  CloseAcknowledged(2);
}

// A sample is one frame of the open format: the client's byte position over
// its block alignment.
TEST_F(Receiver, PositionInSamplesCountsFramesOfTheOpenFormat) {
  struct Case {
    WORD bits;
    WORD channels;
    DWORD samples;
  };
  // The same 4410 bytes are divided by block alignments of 1, 2 and 4. The last gives 1102.5,
  // which is cut to 1102, so a partly played frame does not count.
  for (Case c : {Case{8, 1, 4410}, Case{16, 1, 2205}, Case{16, 2, 1102}}) {
    format = Pcm(22050, c.bits, c.channels);
    OpenDevice(2);
    WAVEHDR header{};
    QueuedPlayback(header);
    ZELREMOTEWOMDONE done;
    done.peakSignal.dwPosition = 4410;
    SendToDriver(Bytes(done));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    EXPECT_EQ(0u, WaveGetPos(2, &time, sizeof time));
    EXPECT_EQ(static_cast<UINT>(TIME_SAMPLES), time.wType);
    EXPECT_EQ(c.samples, time.u.sample) << c.bits << "-bit, " << c.channels << " channel(s)";
    time.wType = TIME_BYTES;
    EXPECT_EQ(0u, WaveGetPos(2, &time, sizeof time));
    EXPECT_EQ(4410u, time.u.cb);
    CloseAcknowledged(2);
    // OpenDevice waits for one recorded call. Calls left over from this pass would satisfy that
    // wait before the next open's callback has arrived.
    CallbackRecorder::Instance().Clear();
  }
}

// An application that asks the driver from inside its callback. Callbacks
// are not made on the receiver thread, so the thread that reads the answer is
// free to read it: the query gets its answer.
struct QueryInCallback {
  // The open and close notifications arrive here too and must pass without a query. For WIM_VOR
  // the query blocks until the client's answer is read, and its outcome is stored before the event
  // is set, so the test may read it after its wait.
  static void CALLBACK Proc(HDRVR, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
    if (message != WIM_VOR) return;
    result = WaveGetVORLevel(&value);
    SetEvent(done);
  }
  static inline HANDLE done = nullptr;
  // The result and the value start as an error and as all ones, so a query that never ran cannot
  // look like a success.
  static inline MMRESULT result = MMSYSERR_ERROR;
  static inline DWORD value = 0xFFFFFFFF;
};

TEST_F(Receiver, QueryFromInsideACallbackGetsItsAnswer) {
  QueryInCallback::done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  desc.dwCallback = reinterpret_cast<DWORD_PTR>(&QueryInCallback::Proc);
  ASSERT_EQ(0u, OpenAccepted(1));
  zelRemoteInstance.dwVorLevel = 17;
  ZELREMOTEPARAM vor;
  vor.wMessageId = REMOTEWIDM_VOR;
  vor.dwParam1 = 1;
  SendToDriver(Bytes(vor));
  auto request = client->ReadExact(ZELREMOTEVALUE::kWireSize);
  ASSERT_EQ(ZELREMOTEVALUE::kWireSize, request.size());
  EXPECT_EQ(REMOTEWIDM_GETVORLEVEL, GetWireU16(request.data()));
  SendToDriver(ValueMessage(REMOTEWIDM_GETVORLEVEL, 40));
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(QueryInCallback::done, 20000));
  EXPECT_EQ(0u, QueryInCallback::result);
  EXPECT_EQ(40u, QueryInCallback::value);
  CloseAcknowledged(1);
  CloseHandle(QueryInCallback::done);
}

// Support staff search the log by the file names of the driver's layout: the
// receive path and the delivery are part of Server.
TEST_F(Receiver, ReceivePathAndDeliveryLinesNameServer) {
  OpenDevice(1);
  WAVEHDR header{};
  std::vector<char> memory(100);
  header.lpData = memory.data();
  header.dwBufferLength = 100;
  // The buffer has to be queued before the recorded data arrives, so that the block of 10 bytes
  // has somewhere to go and both receive lines are logged.
  ASSERT_EQ(0u, WaveWrite(1, &header, sizeof header));
  client->ReadExact(ZELREMOTEWIDMADDBUFFER::kWireSize);
  ZELRECORDEDBLOCKINFO info;
  info.dwBytesRecorded = 10;
  std::vector<uint8_t> block(10, 7);
  for (auto& m : BuildRecordedMessages(info, block.data(), 10)) SendToDriver(std::vector<uint8_t>(m.begin(), m.end()));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  // The close comes before the search because one of the three texts, REMOTE_CLOSE, is logged by
  // it.
  CloseAcknowledged(1);
  for (const char* text : {"*** REMOTEWIDM_WIM_DATA ***", "======= second memcopy =========", "REMOTE_CLOSE"}) {
    auto lines = log.WithText(text);
    ASSERT_FALSE(lines.empty()) << text;
    EXPECT_EQ("MCI/MavroServerExtensionLib/Server.cpp", lines[0].file) << text;
  }
}

TEST_F(Receiver, CompletionWithNothingQueuedReturnsNoHeader) {
  OpenDevice(2);
  ZELREMOTEWOMDONE done;
  done.dwFlags = 0xFFFFFFFF;
  SendToDriver(Bytes(done));
  SendToDriver(Bytes(done));
  // Messages are handled in order, so once WIM_EOS has arrived both completions have been dealt
  // with. It stands alone in the list, which shows that no WOM_DONE was made up for a missing
  // header.
  ZELREMOTEPARAM marker;
  marker.wMessageId = REMOTEWIDM_EOS;
  SendToDriver(Bytes(marker));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ((std::vector<UINT>{WIM_EOS}), CallbackRecorder::Instance().Messages());
  EXPECT_EQ(2u, log.Count("REMOTEWODM_WOM_DONE without a queued buffer"));
  CloseAcknowledged(2);
}

// The skipped messages are bare two-byte ids, and the WIM_RTV sent last shows that the thread is
// still running and reads the next message from its start.
TEST_F(Receiver, UnknownIdsAreSkippedAndTheStreamGoesOn) {
  OpenDevice(1);
  SendToDriver({6, 0});
  SendToDriver({77, 0});
  SendToDriver({REMOTE_END, 0});
  SendToDriver({0, 0});
  SendToDriver({REMOTEWIDM_RTV, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ((std::vector<UINT>{WIM_RTV}), CallbackRecorder::Instance().Messages());
  // The count is a lower bound: at least two of the four ids must end in the default branch, and
  // the test leaves open which.
  EXPECT_GE(log.Count("default => shalt not be"), 2u);
  CloseAcknowledged(1);
}

// DRV_FREE made inside a callback: the free still waits for the receiver
// thread to end before it closes the handles that thread uses.
HANDLE freeingReceiver = nullptr;
std::atomic<int> receiverEndedAtFree{-1};

void CALLBACK FreeingCallback(HDRVR, UINT message, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (message != WIM_VOR) return;
  DrvFree();
  receiverEndedAtFree = WaitForSingleObject(freeingReceiver, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

TEST_F(Receiver, FreeInsideACallbackWaitsForTheReceiverThread) {
  desc.dwCallback = reinterpret_cast<DWORD_PTR>(&FreeingCallback);
  ASSERT_EQ(0u, OpenAccepted(1));
  ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), zelRemoteInstance.hRemoteSrvThread, GetCurrentProcess(),
                              &freeingReceiver, 0, FALSE, DUPLICATE_SAME_ACCESS));
  ZELREMOTEPARAM vor;
  vor.wMessageId = REMOTEWIDM_VOR;
  SendToDriver(Bytes(vor));
  for (int i = 0; i < 1000 && receiverEndedAtFree < 0; ++i) Sleep(10);
  EXPECT_EQ(1, receiverEndedAtFree.load()) << "the receiver thread had ended when the free returned";
  EXPECT_EQ(nullptr, zelRemoteInstance.ReadSemaphore);
  CloseHandle(freeingReceiver);
}

}  // namespace
