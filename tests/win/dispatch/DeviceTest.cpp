// The device operations behind both entry points: device type, dwUser and the
// narrowed sizes and flags reach them, and their messages reach the client.
#include "DispatchFixture.h"

#include <string.h>

#include <thread>

#include "RemoteProtocol.h"
#include "WAVECUST.h"

namespace {

// The client's side of one exchange: reads the request when it comes, then answers.
class Answer {
 public:
  // The thread starts in the initializer list and works on copies of the arguments, so the
  // caller's reply need not outlive this call. Create the object before the call that sends the
  // request, because that call blocks until the reply arrives. If the full request does not come
  // within 10 seconds, nothing is answered.
  Answer(PeerConnection* client, size_t requestSize, std::vector<uint8_t> reply)
      : thread_([=] {
          request_ = client->ReadExact(requestSize, 10000);
          if (request_.size() == requestSize) client->Write(reply);
        }) {}
  // Joins only if Request() has not done so already. Destroying a std::thread that is still
  // joinable would terminate the process.
  ~Answer() {
    if (thread_.joinable()) thread_.join();
  }
  // Joining first makes request_ complete and free of concurrent access. Call it at most once,
  // because a second join on the same thread throws.
  std::vector<uint8_t> Request() {
    thread_.join();
    return request_;
  }

 private:
  // Must stay declared before thread_: members are constructed in declaration order, and the
  // thread writes to this vector as soon as it runs.
  std::vector<uint8_t> request_;
  std::thread thread_;
};

// Wraps the opening handshake, so that each test can open either device in one line and still look
// at the request the client received.
class Devices : public DispatchTest {
 protected:
  struct Opened {
    DWORD result;
    std::vector<uint8_t> request;  // the REMOTE_OPEN as the client read it
  };

  // Opens the device through the entry point, the client accepting it with
  // the format asked for.
  Opened OpenAccepted(Entry entry, UINT open, uint8_t deviceType) {
    // The format and the description are members, so the pointers passed in the message stay valid
    // after this function has returned.
    format_ = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    desc_ = {};
    desc_.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format_);
    ZELREMOTEOPEN accepted;
    accepted.uDeviceType = deviceType;
    // The client's reply repeats the requested format, so this open involves no negotiation of a
    // different one.
    accepted.wavFormat = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
    auto acceptedBytes = Encode(accepted);
    // Request and reply have the same wire size. The answering side has to be running before Send,
    // which does not return until the open is settled.
    Answer answer(client.get(), ZELREMOTEOPEN::kWireSize, {acceptedBytes.begin(), acceptedBytes.end()});
    DWORD result = Send(entry, open, 0, reinterpret_cast<DWORD_PTR>(&desc_), CALLBACK_NULL);
    return Opened{result, answer.Request()};
  }

 private:
  WAVEFORMATEX format_{};
  WAVEOPENDESC desc_{};
};

// The trace, then (in a 64-bit process) the one line of the cut high half.
void ExpectTraceThenTruncation(const std::vector<LogLine>& lines, const std::string& trace) {
  // The size is asserted before the lines are indexed. A failure ends only this helper, so the
  // calling test continues with its own checks.
  ASSERT_GE(lines.size(), kNarrowingCuts ? 2u : 1u);
  EXPECT_TRUE(IsDispatchTrace(lines[0], trace)) << lines[0].raw;
  if (kNarrowingCuts) {
    EXPECT_TRUE(IsTruncation(lines[1])) << lines[1].raw;
  }
  // Counts over all the lines, so a second truncation logged later in the same call fails too.
  EXPECT_EQ(kNarrowingCuts ? 1u : 0u, Truncations(lines));
}

// The unsupported format tag makes the open end early, after the device type has been logged but
// before the client is involved. The entry point's work can therefore be checked without a peer
// that answers.
TEST_F(Devices, OpenGetsTheDeviceTypeAndTheNarrowedFlags) {
  struct Case {
    Entry entry;
    UINT msg;
    const char* trace;
    const char* deviceType;
  };
  const Case cases[] = {{Entry::Wid, WIDM_OPEN, "widMessage() - WIDM_OPEN", "DeviceType: 1"},
                        {Entry::Wod, WODM_OPEN, "wodMessage() - WODM_OPEN", "DeviceType: 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    WAVEFORMATEX format = {0x0098, 1, 11025, 22050, 2, 16, 0};  // refused before anything is sent
    WAVEOPENDESC desc = {};
    desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format);
    // The high bits are added to the flags, so a process with 64-bit parameters has something to
    // cut, while the low half stays CALLBACK_NULL.
    EXPECT_EQ(WAVERR_BADFORMAT, Send(c.entry, c.msg, 0, reinterpret_cast<DWORD_PTR>(&desc), kHigh | CALLBACK_NULL));
    auto lines = NewLines();
    ExpectTraceThenTruncation(lines, c.trace);
    // With a cut the lines are trace, truncation, enter and then the device type at index 3.
    // Without one the truncation line is missing and the index is 2.
    EXPECT_EQ(kNarrowingCuts ? 3 : 2, TestLog::IndexOf(lines, c.deviceType))
        << "behind the dispatch trace, the narrowing's line and the enter trace";
  }
  ExpectNothingSent();
}

// Each exchange has its own block, so its Answer has joined its thread before the next one starts.
// Two of them alive together would compete for the same bytes from the client's connection.
TEST_F(Devices, OpenQueryAndCloseTalkToTheClientForEachDevice) {
  struct Case {
    Entry entry;
    UINT open, close, getSpeedOrVor;
    uint8_t deviceType;
    uint8_t queryId;
  };
  const Case cases[] = {{Entry::Wod, WODM_OPEN, WODM_CLOSE, WODM_GETSPEED, 2, REMOTEWODM_GETSPEED},
                        {Entry::Wid, WIDM_OPEN, WIDM_CLOSE, WIDM_GETVORLEVEL, 1, REMOTEWIDM_GETVORLEVEL}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.deviceType);
    {
      Opened opened = OpenAccepted(c.entry, c.open, c.deviceType);
      ASSERT_EQ(MMSYSERR_NOERROR, opened.result);
      ASSERT_EQ(ZELREMOTEOPEN::kWireSize, opened.request.size());
      ZELREMOTEOPEN request;
      // Decoding the bytes the client received checks what was really sent, not just what Send
      // returned.
      ASSERT_TRUE(Decode(opened.request.data(), opened.request.size(), request));
      EXPECT_EQ(REMOTE_OPEN, request.wMessageId);
      EXPECT_EQ(c.deviceType, request.uDeviceType);
    }
    {
      // While the device is open the receiver thread takes the answer.
      ZELREMOTEVALUE value;
      value.wMessageId = c.queryId;
      value.dwValue = 61;
      auto valueBytes = Encode(value);
      // The reply is the same kind of message as the request, with the value filled in: the
      // request carries zeros in the last four bytes, the reply 61.
      Answer answer(client.get(), ZELREMOTEVALUE::kWireSize, {valueBytes.begin(), valueBytes.end()});
      DWORD got = 0;
      EXPECT_EQ(MMSYSERR_NOERROR, Send(c.entry, c.getSpeedOrVor, 0, reinterpret_cast<DWORD_PTR>(&got), 0));
      EXPECT_EQ(61u, got);
      EXPECT_EQ((std::vector<uint8_t>{c.queryId, 0, 0, 0, 0, 0, 0, 0, 0, 0}), answer.Request());
    }
    {
      // The close request is ten bytes with the device type at offset 6, but the client's
      // confirmation is just the two bytes of the id.
      Answer answer(client.get(), ZELREMOTECLOSE::kWireSize, {REMOTE_CLOSE, 0});
      EXPECT_EQ(MMSYSERR_NOERROR, Send(c.entry, c.close, 0, 0, 0));
      EXPECT_EQ((std::vector<uint8_t>{2, 0, 0, 0, 0, 0, c.deviceType, 0, 0, 0}), answer.Request());
    }
  }
  // A query that had timed out could still return success with an older value, so the log is
  // checked to show that the answers really came through the receiver thread.
  EXPECT_EQ(0u, log.Count("Timeout when waiting for GetMsgEvent"));
  ExpectNothingSent();
}

TEST_F(Devices, BuffersGetTheNarrowedHeaderSize) {
  uint8_t samples[4] = {1, 2, 3, 4};
  WAVEHDR header = {};
  header.lpData = reinterpret_cast<LPSTR>(samples);
  header.dwBufferLength = sizeof samples;

  // Without an open device a buffer is refused: nothing would hand it back.
  EXPECT_EQ(MMSYSERR_ERROR, Send(Entry::Wid, WIDM_ADDBUFFER, 0, reinterpret_cast<DWORD_PTR>(&header), sizeof header));
  // Takes the lines of the refused call out of the way before the loop starts.
  NewLines();
  ExpectNothingSent();

  struct Case {
    Entry entry;
    UINT open, buffer, close;
    uint8_t deviceType;
    const char* trace;
  };
  const Case cases[] = {{Entry::Wid, WIDM_OPEN, WIDM_ADDBUFFER, WIDM_CLOSE, 1, "widMessage() - WIDM_ADDBUFFER"},
                        {Entry::Wod, WODM_OPEN, WODM_WRITE, WODM_CLOSE, 2, "wodMessage() - WODM_WRITE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    ASSERT_EQ(MMSYSERR_NOERROR, OpenAccepted(c.entry, c.open, c.deviceType).result);
    // Drops the lines logged while opening, so that the dispatch trace of the buffer message is
    // the first line examined.
    NewLines();
    // A fresh copy for each device, so nothing the first device may have changed in the header
    // carries over. It lives until the end of the pass, which is after the device has been closed.
    WAVEHDR queued = header;
    EXPECT_EQ(MMSYSERR_NOERROR,
              Send(c.entry, c.buffer, 0, reinterpret_cast<DWORD_PTR>(&queued), kHigh | sizeof queued));
    // The receiver thread logs beside this thread: only this thread's lines.
    std::vector<LogLine> mine;
    // The thread id stands between a colon and a closing bracket in the raw line. Including both
    // in the search keeps an id such as 12 from matching 112 or 123.
    std::string thisThread = ":" + std::to_string(GetCurrentThreadId()) + "]";
    for (auto& line : NewLines())
      if (line.raw.find(thisThread) != std::string::npos) mine.push_back(line);
    ExpectTraceThenTruncation(mine, c.trace);
    // The two devices use a buffer differently. Input only announces it, with the size of its
    // header, and output sends the samples, so the message to decode depends on the device type.
    if (c.deviceType == 1) {
      auto announced = client->ReadExact(ZELREMOTEWIDMADDBUFFER::kWireSize);
      ASSERT_EQ(ZELREMOTEWIDMADDBUFFER::kWireSize, announced.size());
      ZELREMOTEWIDMADDBUFFER message;
      ASSERT_TRUE(Decode(announced.data(), announced.size(), message));
      EXPECT_EQ(REMOTEWIDM_ADDBUFFER, message.wMessageId);
      EXPECT_EQ(sizeof queued, message.dwWaveHdrSize) << "the low 32 bits";
    } else {
      auto chunk = client->ReadExact(ZELREMOTEWODMWRITE::kWireSize);
      ASSERT_EQ(ZELREMOTEWODMWRITE::kWireSize, chunk.size());
      ZELREMOTEWODMWRITE message;
      ASSERT_TRUE(Decode(chunk.data(), chunk.size(), message));
      EXPECT_EQ(REMOTEWODM_WRITE, message.wMessageId);
      // The total counts the block head as well as the four sample bytes.
      EXPECT_EQ(PLAYBACK_BLOCK_HEAD_SIZE + sizeof samples, message.ulTotalSizeOfData);
    }
    {
      // The buffer's message was read above, before this thread starts. Otherwise the answering
      // side would take its first bytes for the close request.
      Answer answer(client.get(), ZELREMOTECLOSE::kWireSize, {REMOTE_CLOSE, 0});
      EXPECT_EQ(MMSYSERR_NOERROR, Send(c.entry, c.close, 0, 0, 0));
      answer.Request();
    }
  }
  ExpectNothingSent();
}

// These commands are sent without a device having been opened. Each is six bytes, with the id in
// front and zeros behind.
TEST_F(Devices, StartAndResetSendTheirCommands) {
  struct Case {
    Entry entry;
    UINT msg;
    DWORD_PTR user;
    const char* trace;
    std::vector<uint8_t> sent;
  };
  const Case cases[] = {
      {Entry::Wid, WIDM_START, 77, "widMessage() - WIDM_START", {16, 0, 0, 0, 0, 0}},
      {Entry::Wid, WIDM_RESET, 0, "widMessage() - WIDM_RESET", {14, 0, 0, 0, 0, 0}},
      {Entry::Wod, WODM_RESET, 0, "wodMessage() - WODM_RESET", {4, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trace);
    // Both parameters carry high bits, yet no truncation line may appear. This separates messages
    // that ignore their parameters from those that narrow a size or flags.
    EXPECT_EQ(MMSYSERR_NOERROR, Send(c.entry, c.msg, c.user, kHigh, kHigh));
    auto lines = NewLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(IsDispatchTrace(lines[0], c.trace)) << lines[0].raw;
    EXPECT_EQ(0u, Truncations(lines)) << "nothing is narrowed";
    ExpectSent(c.sent);
  }
  // Checked once after the loop over the whole log: only the WIDM_START row passes 77.
  EXPECT_EQ(1u, log.Count("dwUser 77")) << "dwUser reaches the start";
}

// The size decides the outcome after narrowing: a low half of 12 is accepted and one of 8 refused.
// If the uncut 64-bit value were compared, the size ending in 8 would look large enough and the
// refusal would not happen.
TEST_F(Devices, PositionGetsTheNarrowedTimeSize) {
  struct Case {
    Entry entry;
    UINT msg;
    UINT askedType;
    DWORD_PTR size;
    DWORD result;
    UINT answeredType;
    const char* trace;
  };
  const Case cases[] = {
      {Entry::Wid, WIDM_GETPOS, TIME_BYTES, kHigh | 12, MMSYSERR_NOERROR, TIME_BYTES, "widMessage() - WIDM_GETPOS"},
      {Entry::Wod, WODM_GETPOS, TIME_MS, kHigh | 12, MMSYSERR_NOERROR, TIME_SAMPLES, "wodMessage() - WODM_GETPOS"},
      {Entry::Wid, WIDM_GETPOS, TIME_BYTES, kHigh | 8, MMSYSERR_INVALPARAM, TIME_BYTES, "widMessage() - WIDM_GETPOS"},
      {Entry::Wod, WODM_GETPOS, TIME_MS, kHigh | 8, MMSYSERR_INVALPARAM, TIME_MS, "wodMessage() - WODM_GETPOS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.trace) + " size " + std::to_string(c.size & 0xFFFFFFFF));
    MMTIME time = {};
    time.wType = c.askedType;
    // A pattern that cannot be mistaken for position 0. It must still be there after a refusal and
    // be replaced after a success.
    time.u.cb = 0xA5A5A5A5;
    EXPECT_EQ(c.result, Send(c.entry, c.msg, 0, reinterpret_cast<DWORD_PTR>(&time), c.size));
    EXPECT_EQ(c.answeredType, time.wType);
    EXPECT_EQ(c.result == MMSYSERR_NOERROR ? 0u : 0xA5A5A5A5u, time.u.cb) << "position 0 after the load";
    ExpectTraceThenTruncation(NewLines(), c.trace);
  }
  ExpectNothingSent();
}

TEST_F(Devices, GranularityGetsTheNarrowedBytesAndDwUser) {
  // The byte count is in the first parameter here, so that is the one that gets the high bits.
  EXPECT_EQ(MMSYSERR_NOERROR, Send(Entry::Wid, WIDM_SETGRANULARITY, 0x1234, kHigh | 512, 0));
  auto lines = NewLines();
  ExpectTraceThenTruncation(lines, "widMessage() - WIDM_SETGRANULARITY");
  EXPECT_EQ(1u, log.Count("dwGranularityBytes 512"));
  // 512 is 0x0200, so the little-endian value at offset 6 reads 0, 2, 0, 0. The high half that was
  // cut leaves no trace in the message.
  ExpectSent({17, 0, 0, 0, 0, 0, 0, 2, 0, 0});
}

}  // namespace
