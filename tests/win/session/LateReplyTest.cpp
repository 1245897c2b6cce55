// Replies that come late, or that nobody asked for, against the scripted
// peer: each request gets the reply of its own id or none, and no exchange is
// ever left one message behind.
#include "SessionFixture.h"
#include "WireMessages.h"

namespace {

struct Asked {
  DWORD value = 0xDEAD;
  MMRESULT result = 0xFFFF;
};

class LateReply : public SessionTest {
 protected:
  void OpenDevice(DWORD type) {
    ASSERT_EQ(0u, OpenAccepted(type));
    ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
    CallbackRecorder::Instance().Clear();
  }
  // A query on a thread of its own, as a second application thread asks.
  HANDLE StartQuery(MMRESULT (*query)(LPDWORD), Asked& asked) {
    query_ = query;
    asked_ = &asked;
    return CreateThread(
        nullptr, 0,
        [](LPVOID p) WINAPI -> DWORD {
          auto self = static_cast<LateReply*>(p);
          self->asked_->result = self->query_(&self->asked_->value);
          return 0;
        },
        this, 0, nullptr);
  }
  static bool Ended(HANDLE thread, DWORD timeoutMs) {
    bool ended = WaitForSingleObject(thread, timeoutMs) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return ended;
  }
  void Answer(uint16_t id, uint32_t value) {
    auto request = client->ReadExact(ZELREMOTEVALUE::kWireSize);
    ASSERT_EQ(id, GetWireU16(request.data()));
    SendToDriver(ValueMessage(id, value));
  }

 private:
  MMRESULT (*query_)(LPDWORD) = nullptr;
  Asked* asked_ = nullptr;
};

// A speed query whose answer comes after it gave up, then a tone query and a
// speed query: each gets its own answer, and the late one answers nothing.
TEST_F(LateReply, ALateAnswerAnswersNoLaterQuery) {
  for (bool deviceOpen : {false, true}) {
    SCOPED_TRACE(deviceOpen ? "a device open: the receiver thread reads" : "no device: the query reads itself");
    zelRemoteInstance.dwSpeed = 0;
    const std::string dropped = "Message that answers no request dropped (code 10)";
    size_t droppedBefore = log.Count(dropped);
    if (deviceOpen) OpenDevice(1);
    Asked speed;
    HANDLE asker = StartQuery(WaveGetSpeed, speed);
    auto request = client->ReadExact(ZELREMOTEVALUE::kWireSize);
    ASSERT_EQ(REMOTEWODM_GETSPEED, GetWireU16(request.data()));
    ASSERT_TRUE(Ended(asker, 40000));
    // Without a device no reply could be read; with one the wait gave up
    // and the value is the one the field had.
    EXPECT_EQ(deviceOpen ? static_cast<MMRESULT>(MMSYSERR_NOERROR) : static_cast<MMRESULT>(MMSYSERR_ERROR),
              speed.result);
    SendToDriver(ValueMessage(REMOTEWODM_GETSPEED, 72));  // late

    Asked tone;
    asker = StartQuery(WaveGetTone, tone);
    Answer(REMOTEWODM_GETTONE, 30);
    ASSERT_TRUE(Ended(asker, 15000));
    EXPECT_EQ(0u, tone.result);
    EXPECT_EQ(30u, tone.value) << "the tone query got its own answer";
    EXPECT_EQ(0u, zelRemoteInstance.dwSpeed) << "the late answer is stored nowhere";

    Asked again;
    asker = StartQuery(WaveGetSpeed, again);
    Answer(REMOTEWODM_GETSPEED, 73);
    ASSERT_TRUE(Ended(asker, 15000));
    EXPECT_EQ(73u, again.value) << "not one message behind";
    EXPECT_EQ(droppedBefore + 1, log.Count(dropped));
    if (deviceOpen) CloseAcknowledged(1);
  }
}

// An acknowledgement of a close that nobody waits for, and a query's answer
// that comes while the close waits, end nothing: the device runs on, and
// the close ends on its own acknowledgement.
TEST_F(LateReply, AStrayAcknowledgementEndsNoDevice) {
  OpenDevice(1);
  SendToDriver({REMOTE_CLOSE, 0});
  ZELREMOTEPARAM vor;
  vor.wMessageId = REMOTEWIDM_VOR;
  vor.dwParam1 = 7;
  SendToDriver(Bytes(vor));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1)) << "the receiver thread reads on";
  EXPECT_EQ(static_cast<UINT>(WIM_VOR), CallbackRecorder::Instance().Calls()[0].message);
  EXPECT_EQ(DeviceState::Open, CurrentDeviceState());

  HANDLE closer = CreateThread(
      nullptr, 0, [](LPVOID) WINAPI -> DWORD { return WaveClose(1); }, nullptr, 0, nullptr);
  client->ReadExact(ZELREMOTECLOSE::kWireSize);
  SendToDriver(ValueMessage(REMOTEWIDM_GETVORLEVEL, 40));
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(closer, 300)) << "the close waits for its own";
  SendToDriver({REMOTE_CLOSE, 0});
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 15000));
  CloseHandle(closer);
  EXPECT_EQ(DeviceState::Closed, CurrentDeviceState());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_EQ(1u, log.Count("Message that answers no request dropped (code 2)"));
  EXPECT_EQ(1u, log.Count("Message that answers no request dropped (code 22)"));
}

// The receiver thread that ends after a disconnect wakes GetMsgEvent with
// nobody waiting. The next device's close, which the client never
// acknowledges, still waits for the acknowledgement, then has its receiver
// thread end, and leaves the device closed: the next open works.
TEST_F(LateReply, ADisconnectLeavesNothingForTheNextClose) {
  OpenDevice(1);
  SendToDriver({REMOTE_DISCONNECT, 0});
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));  // WIM_ERR
  HANDLE closer = CreateThread(
      nullptr, 0, [](LPVOID) WINAPI -> DWORD { return WaveClose(1); }, nullptr, 0, nullptr);
  client->ReadExact(ZELREMOTECLOSE::kWireSize);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 5000)) << "a lost device closes at once";
  CloseHandle(closer);

  OpenDevice(1);
  closer = CreateThread(
      nullptr, 0, [](LPVOID) WINAPI -> DWORD { return WaveClose(1); }, nullptr, 0, nullptr);
  client->ReadExact(ZELREMOTECLOSE::kWireSize);
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(closer, 2000))
      << "the signal the first device left does not end this wait";
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(closer, 60000));
  CloseHandle(closer);
  EXPECT_EQ(DeviceState::Closed, CurrentDeviceState());
  EXPECT_TRUE(ChannelSemaphoreFree());
  EXPECT_EQ(nullptr, zelRemoteInstance.hRemoteSrvThread) << "the receiver thread has ended";

  CallbackRecorder::Instance().Clear();
  ASSERT_EQ(0u, OpenAccepted(1));
  ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
  EXPECT_EQ(static_cast<UINT>(WIM_OPEN), CallbackRecorder::Instance().Calls()[0].message);
  CloseAcknowledged(1);
}

// A reply that answers nothing (a query's answer after the query gave up, an
// open's or a close's answer nobody waits for) in front of each exchange,
// with and without a device open: the exchange gets its own answer, the
// stray one is dropped and counted, and the exchange after it is not one
// message behind. A late answer of the same id as the next request answers
// that request, and the request's own answer is dropped in its turn.
enum class Exchange { ToneQuery, SpeedQuery, Open, Close };

struct StrayCase {
  const char* name;
  std::vector<uint8_t> stray;
  uint16_t strayId;
  Exchange exchange;
  bool deviceOpen;
};

std::ostream& operator<<(std::ostream& out, const StrayCase& c) { return out << c.name; }

std::vector<uint8_t> LateSpeed() { return ValueMessage(REMOTEWODM_GETSPEED, 72); }

std::vector<uint8_t> StrayOpenAnswer() {
  ZELREMOTEOPEN reply;
  reply.wMessageId = REMOTE_OPEN;
  reply.mmResult = MMSYSERR_ALLOCATED;
  return Bytes(reply);
}

class StrayReplies : public LateReply, public ::testing::WithParamInterface<StrayCase> {};

TEST_P(StrayReplies, TheExchangeGetsItsOwnAnswerAndTheNextOneIsNotBehind) {
  const StrayCase& c = GetParam();
  const std::string dropped = "Message that answers no request dropped (code " + std::to_string(c.strayId) + ")";
  if (c.deviceOpen) OpenDevice(1);
  SendToDriver(c.stray);
  // The receiver thread reads it at once; without a device it waits in the
  // channel for the exchange's own read.
  if (c.deviceOpen) {
    ASSERT_TRUE(log.WaitForCount(dropped, 1));
  }

  switch (c.exchange) {
    case Exchange::ToneQuery: {
      Asked tone;
      HANDLE asker = StartQuery(WaveGetTone, tone);
      Answer(REMOTEWODM_GETTONE, 30);
      ASSERT_TRUE(Ended(asker, 15000));
      EXPECT_EQ(0u, tone.result);
      EXPECT_EQ(30u, tone.value);
      break;
    }
    case Exchange::SpeedQuery: {
      // The late answer of the same id is taken for this query's.
      Asked speed;
      HANDLE asker = StartQuery(WaveGetSpeed, speed);
      Answer(REMOTEWODM_GETSPEED, 90);
      ASSERT_TRUE(Ended(asker, 15000));
      EXPECT_EQ(0u, speed.result);
      EXPECT_EQ(72u, speed.value);
      break;
    }
    case Exchange::Open:
      ASSERT_EQ(0u, OpenAccepted(1));
      ASSERT_TRUE(CallbackRecorder::Instance().WaitForCalls(1));
      EXPECT_EQ(static_cast<UINT>(WIM_OPEN), CallbackRecorder::Instance().Calls()[0].message);
      CloseAcknowledged(1);
      break;
    case Exchange::Close:
      CloseAcknowledged(1);
      EXPECT_EQ(DeviceState::Closed, CurrentDeviceState());
      EXPECT_TRUE(ChannelSemaphoreFree());
      break;
  }
  if (c.exchange != Exchange::SpeedQuery) {
    EXPECT_EQ(1u, log.Count(dropped));
  }

  Asked next;
  HANDLE asker = StartQuery(WaveGetEOSLevel, next);
  Answer(REMOTEWIDM_GETEOSLEVEL, 44);
  ASSERT_TRUE(Ended(asker, 15000));
  EXPECT_EQ(0u, next.result);
  EXPECT_EQ(44u, next.value) << "the exchange after it is not one message behind";
  // The speed query's own answer, come after it, was dropped in its turn.
  EXPECT_EQ(1u, log.Count(dropped));
  if (c.deviceOpen && c.exchange != Exchange::Close) CloseAcknowledged(1);
}

INSTANTIATE_TEST_SUITE_P(
    BeforeEachExchange, StrayReplies,
    ::testing::Values(
        StrayCase{"LateQueryAnswerThenQuery", LateSpeed(), REMOTEWODM_GETSPEED, Exchange::ToneQuery, false},
        StrayCase{"LateQueryAnswerThenQueryWithDevice", LateSpeed(), REMOTEWODM_GETSPEED, Exchange::ToneQuery, true},
        StrayCase{"LateQueryAnswerThenOpen", LateSpeed(), REMOTEWODM_GETSPEED, Exchange::Open, false},
        StrayCase{"LateQueryAnswerThenClose", LateSpeed(), REMOTEWODM_GETSPEED, Exchange::Close, true},
        StrayCase{"StrayOpenAnswerThenQuery", StrayOpenAnswer(), REMOTE_OPEN, Exchange::ToneQuery, false},
        StrayCase{"StrayOpenAnswerThenClose", StrayOpenAnswer(), REMOTE_OPEN, Exchange::Close, true},
        StrayCase{"StrayAcknowledgementThenOpen", {REMOTE_CLOSE, 0}, REMOTE_CLOSE, Exchange::Open, false},
        StrayCase{"StrayAcknowledgementThenQuery", {REMOTE_CLOSE, 0}, REMOTE_CLOSE, Exchange::ToneQuery, false},
        StrayCase{"LateAnswerOfTheSameId", LateSpeed(), REMOTEWODM_GETSPEED, Exchange::SpeedQuery, false}),
    [](const ::testing::TestParamInfo<StrayCase>& info) { return info.param.name; });

}  // namespace
