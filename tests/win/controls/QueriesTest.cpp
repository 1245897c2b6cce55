// Queries answered by the client: read synchronously when no receiver thread
// runs, otherwise answered through the receiver thread's field and GetMsgEvent.
#include "ControlsFixture.h"

#include <string>
#include <vector>

#include "ReplyExchange.h"
#include "Stopwatch.h"
#include "WAVECUST.h"

namespace {

// Runs one table of queries through the ways an answer can arrive: read by the calling thread,
// delivered by a second thread, replaced by a different message, or never coming. Each row pairs
// the call with its request and reply bytes, the field of zelRemoteInstance that holds the answer
// and the log lines to expect, so the parameterized tests need no code per query. AnsweredTexts
// builds the expected log from such a row. ReceiverStandIn supplies the second thread and must
// hold ReadSemaphore before the query starts. Output values begin as kUntouched, so a call that
// wrote nothing can be told from one that wrote 0.
constexpr DWORD kUntouched = 0xA5A5A5A5;

// Requests and replies are raw little-endian bytes with the message id in the first two. The two
// count replies carry the value at offset 2, the other five at offset 6, so 77 stands at index 2
// or index 6. The count requests are just the two id bytes, while the others have the full ten
// bytes of their reply.
struct QueryCase {
  const char* name;
  // The value the caller gets; for the device counts, the count.
  MMRESULT (*ask)(DWORD* value);
  bool count;
  // A pointer to member, so one test body can preset and inspect a different field for each row.
  std::atomic<uint32_t> ZELREMOTEINSTANCE::*field;
  std::vector<uint8_t> request;
  std::vector<uint8_t> reply;  // answering 77
  const char* enter;
  const char* exit;
  const char* received;
  const char* valueLabel;  // null: not logged
  bool eosTime;
};

void PrintTo(const QueryCase& c, std::ostream* os) { *os << c.name; }

// The count comes back as the function's own return value with no error code beside it, so this
// wrapper reports success even when the query failed. The failure tests therefore expect
// MMSYSERR_NOERROR and a count of 0.
MMRESULT AskWaveInDevs(DWORD* value) {
  *value = WaveInGetNumDevs();
  return MMSYSERR_NOERROR;
}
MMRESULT AskWaveOutDevs(DWORD* value) {
  *value = WaveOutGetNumDevs();
  return MMSYSERR_NOERROR;
}
// Asks for bytes; the answer must come in milliseconds. The value stays
// where it was when the query fails.
MMRESULT AskEosTime(DWORD* value) {
  // The incoming value is placed in the union first and copied out again after the call. A failed
  // query thus hands kUntouched back to the test, as the other queries do by not writing. Reading
  // u.cb after the type became TIME_MS works because cb and ms are DWORDs sharing the same union
  // storage.
  MMTIME time = {};
  time.wType = TIME_BYTES;
  time.u.cb = *value;
  MMRESULT result = WaveGetEOSTime(&time, sizeof time);
  EXPECT_EQ(result == MMSYSERR_NOERROR ? TIME_MS : TIME_BYTES, time.wType);
  *value = time.u.cb;
  return result;
}

const QueryCase kQueries[] = {
    {"WaveInCount",
     AskWaveInDevs,
     true,
     &ZELREMOTEINSTANCE::dwWaveInDevs,
     {21, 0},
     {21, 0, 77, 0, 0, 0},
     "WaveInGetNumDevs() - enter",
     "WaveInGetNumDevs() - exit",
     "*** REMOTEWODM_GETNUMDEVS received ***",
     nullptr,
     false},
    {"WaveOutCount",
     AskWaveOutDevs,
     true,
     &ZELREMOTEINSTANCE::dwWaveOutDevs,
     {12, 0},
     {12, 0, 77, 0, 0, 0},
     "WaveOutGetNumDevs() - enter",
     "WaveOutGetNumDevs() - exit",
     "*** REMOTEWODM_GETNUMDEVS received ***",
     nullptr,
     false},
    {"Speed",
     [](DWORD* v) { return WaveGetSpeed(v); },
     false,
     &ZELREMOTEINSTANCE::dwSpeed,
     {10, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {10, 0, 0, 0, 0, 0, 77, 0, 0, 0},
     "WaveGetSpeed() - enter",
     "WaveGetSpeed() - exit",
     "*** REMOTEWODM_GETSPEED received ***",
     "zelRemoteInstance.dwSpeed",
     false},
    {"Tone",
     [](DWORD* v) { return WaveGetTone(v); },
     false,
     &ZELREMOTEINSTANCE::dwTone,
     {11, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {11, 0, 0, 0, 0, 0, 77, 0, 0, 0},
     "WaveGetTone() - enter",
     "WaveGetTone() - exit",
     "*** REMOTEWODM_GETTONE received ***",
     "zelRemoteInstance.dwTone",
     false},
    {"VorLevel",
     [](DWORD* v) { return WaveGetVORLevel(v); },
     false,
     &ZELREMOTEINSTANCE::dwVorLevel,
     {22, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {22, 0, 0, 0, 0, 0, 77, 0, 0, 0},
     "WaveGetVORLevel() - enter",
     "WaveGetVORLevel() - exit",
     "*** REMOTEWIDM_GETVORLEVEL received ***",
     "zelRemoteInstance.dwVorLevel",
     false},
    {"EosLevel",
     [](DWORD* v) { return WaveGetEOSLevel(v); },
     false,
     &ZELREMOTEINSTANCE::dwEosLevel,
     {23, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {23, 0, 0, 0, 0, 0, 77, 0, 0, 0},
     "WaveGetEOSLevel() - enter",
     "WaveGetEOSLevel() - exit",
     "*** REMOTEWIDM_GETEOSLEVEL received ***",
     nullptr,
     false},
    {"EosTime",
     AskEosTime,
     false,
     &ZELREMOTEINSTANCE::dwEosTime,
     {24, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {24, 0, 0, 0, 0, 0, 77, 0, 0, 0},
     "WaveGetEOSTime() - enter",
     "WaveGetEOSTime() - exit",
     "*** REMOTEWIDM_GETEOSTIME received ***",
     nullptr,
     true},
};

// The lines of a query that got an answer (or kept the field) with this value.
std::vector<std::string> AnsweredTexts(const QueryCase& c, DWORD value, bool received, bool receiverThread,
                                       bool timedOut = false) {
  std::vector<std::string> texts = {c.enter};
  // The query takes its answer itself, from the channel or from the receiver
  // thread once its wait is over.
  if (received && !receiverThread) texts.push_back(c.received);
  if (receiverThread && c.eosTime) texts.push_back("Watinging Sema");
  if (timedOut) texts.push_back("Timeout when waiting for GetMsgEvent");
  if (receiverThread && c.eosTime) texts.push_back("Watinging Sema finished");
  if (received && receiverThread) texts.push_back(c.received);
  if (c.valueLabel) texts.push_back(std::string(c.valueLabel) + " " + std::to_string(value));
  if (c.eosTime) {
    texts.push_back("Return Time type: 1");
    texts.push_back("Return EOS time: " + std::to_string(value));
  }
  texts.push_back(c.exit);
  return texts;
}

class Query : public ControlsTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(Query, WithoutReceiverThreadReadsTheReplyItself) {
  const QueryCase& c = GetParam();
  // The reply is queued before the question, because this one thread plays both sides and is
  // blocked inside the query while the reply is awaited.
  ASSERT_TRUE(client->Write(c.reply));
  DWORD value = kUntouched;
  EXPECT_EQ(MMSYSERR_NOERROR, c.ask(&value));
  EXPECT_EQ(77u, value);
  EXPECT_EQ(77u, zelRemoteInstance.*c.field);
  EXPECT_EQ(AnsweredTexts(c, 77, true, false), ControlTexts());
  ExpectSent(c.request);
  // A wait of zero succeeds only if the semaphore is free, which proves that the query released
  // it. The wait also takes the semaphore, so it comes last.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 0)) << "given back";
}

// A reply with a foreign id does not fail the query: the call reports success and returns what the
// field already held. The preset 33 differs from the 9 in the report, so a value taken from the
// wrong message would show.
TEST_P(Query, ReplyWithAnotherIdKeepsThePreviousValue) {
  const QueryCase& c = GetParam();
  zelRemoteInstance.*c.field = 33;
  const std::vector<uint8_t> vor = {25, 0, 9, 0, 0, 0};  // a VOR report instead of the answer
  ASSERT_TRUE(client->Write(vor));
  DWORD value = kUntouched;
  EXPECT_EQ(MMSYSERR_NOERROR, c.ask(&value));
  EXPECT_EQ(33u, value);
  EXPECT_EQ(33u, zelRemoteInstance.*c.field);
  // With no matching reply the "received" line is absent, while the lines that report the value
  // still appear, now with 33.
  EXPECT_EQ(AnsweredTexts(c, 33, false, false), ControlTexts());
  ExpectSent(c.request);
}

TEST_P(Query, ThatCannotBeSentOrAnsweredFails) {
  const QueryCase& c = GetParam();
  zelRemoteInstance.*c.field = 33;
  const std::vector<std::string> failed = {c.enter, c.exit};
  // Counts report failure as no device; the others leave the out value alone.
  const DWORD expectedValue = c.count ? 0 : kUntouched;
  const MMRESULT expectedResult = c.count ? MMSYSERR_NOERROR : MMSYSERR_ERROR;

  // The first half stops the request on its way out, the second lets it go and fails the read of
  // the answer. That is why nothing is sent here and the request is expected at the end.
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  DWORD value = kUntouched;
  EXPECT_EQ(expectedResult, c.ask(&value));
  EXPECT_EQ(expectedValue, value);
  EXPECT_EQ(failed, ControlTexts());
  ExpectNothingSent();

  ASSERT_TRUE(InjectBridgeFault(BridgeFault::ReadFails, ERROR_ACCESS_DENIED));
  value = kUntouched;
  EXPECT_EQ(expectedResult, c.ask(&value));
  EXPECT_EQ(expectedValue, value);
  // The field keeps 33 through both failures, yet a failed count returns 0 and not this older
  // value.
  EXPECT_EQ(33u, zelRemoteInstance.*c.field);
  ExpectSent(c.request);
}

// Plays the receiver thread's part: holds ReadSemaphore for as long as it
// lives and, when the request has reached the client, stores the answer in
// the record and sets GetMsgEvent (or, without an answer, stays silent).
// With a request size of 0 it only holds the semaphore.
class ReceiverStandIn {
 public:
  ReceiverStandIn(PeerConnection* client, size_t requestSize, bool answer, uint32_t value)
      : client_(client), requestSize_(requestSize), answer_(answer), value_(value) {
    ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    WaitForSingleObject(ready_, 10000);
  }
  ~ReceiverStandIn() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, 40000);
    CloseHandle(thread_);
    CloseHandle(stop_);
    CloseHandle(ready_);
  }
  bool Holding() const { return holding_; }
  // What reached the client; call after the query returned.
  std::vector<uint8_t> Request() {
    SetEvent(stop_);
    WaitForSingleObject(thread_, 40000);
    return request_;
  }

 private:
  static DWORD WINAPI Run(LPVOID p) {
    auto self = static_cast<ReceiverStandIn*>(p);
    self->holding_ = WaitForSingleObject(zelRemoteInstance.ReadSemaphore, 0) == WAIT_OBJECT_0;
    SetEvent(self->ready_);
    if (!self->holding_) return 0;
    if (self->requestSize_ == 0) return self->Hold();
    self->request_ = self->client_->ReadExact(self->requestSize_);
    if (self->answer_ && self->request_.size() == self->requestSize_) {
      // What the receiver thread does with an answer: it hands it to the
      // request of its id, and wakes it.
      uint8_t reply[kLargestReplySize] = {};
      PutWireU16(reply, GetWireU16(self->request_.data()));
      PutWireU32(reply + (self->requestSize_ == ZELREMOTEHEADSHORT::kWireSize ? 2 : 6), self->value_);
      ReplyExchange::Instance().Offer(reply, sizeof reply);
      SetEvent(zelRemoteInstance.GetMsgEvent);
    }
    return self->Hold();
  }
  DWORD Hold() {
    WaitForSingleObject(stop_, 40000);
    ReleaseSemaphore(zelRemoteInstance.ReadSemaphore, 1, nullptr);
    return 0;
  }

  PeerConnection* client_;
  size_t requestSize_;
  bool answer_;
  uint32_t value_;
  HANDLE ready_, stop_, thread_;
  // Written before ready_ is set and read after the constructor has waited for ready_. Its
  // initializer runs before the constructor body starts the thread, so it cannot overwrite the
  // thread's result.
  volatile bool holding_ = false;
  std::vector<uint8_t> request_;
};

TEST_P(Query, WithReceiverThreadWaitsForItsAnswer) {
  const QueryCase& c = GetParam();
  zelRemoteInstance.*c.field = 33;
  ReceiverStandIn receiver(client.get(), c.request.size(), true, 88);
  ASSERT_TRUE(receiver.Holding());
  DWORD value = kUntouched;
  EXPECT_EQ(MMSYSERR_NOERROR, c.ask(&value));
  EXPECT_EQ(88u, value);
  EXPECT_EQ(c.request, receiver.Request());
  EXPECT_EQ(AnsweredTexts(c, 88, true, true), ControlTexts());
  EXPECT_EQ(0u, log.Count("Timeout when waiting for ReadSemaphore")) << "the reply is not read by the caller";
}

TEST_P(Query, WithReceiverThreadFailsAtOnceWhenNotSent) {
  const QueryCase& c = GetParam();
  ReceiverStandIn receiver(client.get(), 0, true, 88);
  ASSERT_TRUE(receiver.Holding());
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  DWORD value = kUntouched;
  EXPECT_EQ(c.count ? MMSYSERR_NOERROR : MMSYSERR_ERROR, c.ask(&value));
  EXPECT_EQ(c.count ? 0u : kUntouched, value);
  EXPECT_EQ((std::vector<std::string>{c.enter, c.exit}), ControlTexts());
  ExpectNothingSent();
}

// The row's name becomes part of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(All, Query, ::testing::ValuesIn(kQueries),
                         [](const ::testing::TestParamInfo<QueryCase>& info) { return std::string(info.param.name); });

// Takes 30 s: the query gives up waiting for the receiver thread.
TEST_F(ControlsTest, QueryWithoutAnswerFromReceiverThreadKeepsTheValue) {
  const QueryCase& c = kQueries[6];
  ASSERT_TRUE(c.eosTime);
  zelRemoteInstance.dwEosTime = 44;
  ReceiverStandIn receiver(client.get(), c.request.size(), false, 0);
  ASSERT_TRUE(receiver.Holding());
  Stopwatch watch;
  DWORD value = kUntouched;
  EXPECT_EQ(MMSYSERR_NOERROR, c.ask(&value));
  EXPECT_GE(watch.ElapsedMs(), 29000u);
  EXPECT_EQ(44u, value);
  EXPECT_EQ(AnsweredTexts(c, 44, false, true, true), ControlTexts());
  EXPECT_EQ(c.request, receiver.Request());
}

// Twelve bytes is the size of MMTIME, so 11 is the largest size that must be refused. A null
// pointer is refused even with a correct size, and each of the two calls logs its own enter and
// exit lines.
TEST_F(ControlsTest, EosTimeStructureSmallerThanTwelveBytesIsRefusedUnsent) {
  MMTIME time = {};
  time.wType = TIME_SAMPLES;
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetEOSTime(&time, 11));
  EXPECT_EQ(static_cast<UINT>(TIME_SAMPLES), time.wType);
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetEOSTime(nullptr, sizeof time));
  EXPECT_EQ((std::vector<std::string>{"WaveGetEOSTime() - enter", "WaveGetEOSTime() - exit", "WaveGetEOSTime() - enter",
                                      "WaveGetEOSTime() - exit"}),
            ControlTexts());
  ExpectNothingSent();
}

TEST_F(ControlsTest, QueriesStartFromZeroAfterLoad) {
  // This message has a foreign id and so leaves the field alone. The test never presets the field,
  // which makes the returned 0 the value it had before the query.
  const std::vector<uint8_t> vor = {25, 0, 9, 0, 0, 0};
  ASSERT_TRUE(client->Write(vor));
  DWORD speed = kUntouched;
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetSpeed(&speed));
  EXPECT_EQ(0u, speed);
}

}  // namespace
