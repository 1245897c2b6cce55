// Recording and playback through zelwinmm, the host driver and the plug-in
// as an application drives them: every way of being called back, many small
// buffers, the position in every unit, and a header handed in twice.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CallbackRecorder.h"
#include "E2eSupport.h"
#include "WinmmApplication.h"

namespace {

// With the mono 16-bit format used below this makes 32000 bytes a second, so 320 bytes last 10 ms
// and 1600 bytes 50 ms.
constexpr DWORD kRate = 16000;

struct DeliveryCase {
  Direction direction;
  CallbackKind kind;
};

std::string CaseName(const ::testing::TestParamInfo<DeliveryCase>& info) {
  return std::string(info.param.direction == Direction::Play ? "Play" : "Record") + KindName(info.param.kind);
}

class Delivery : public ::testing::TestWithParam<DeliveryCase> {
 protected:
  // As a fixture member it is constructed before the test body and destroyed after it, so it
  // outlives the client, sink and device that the body creates.
  HostDriverRegistration registration;
};

TEST_P(Delivery, TheSoundArrivesByteForByteAndEveryHeaderComesBackOnceInOrder) {
  const DeliveryCase& c = GetParam();
  ASSERT_TRUE(registration.Registered());
  // Eight buffers of 800 two-byte samples: 12800 bytes, cut below into slices of 1600.
  const std::vector<uint8_t> ramp = Ramp16(8 * 800, 41);
  ScratchFile file(c.direction == Direction::Play ? "played.wav" : "source.wav");
  if (c.direction == Direction::Record) {
    // The source has to be complete before the client is started with its path.
    ASSERT_TRUE(file.Write(WavImage(PcmFormat{1, kRate, 16}, ramp)));
  }
  ClientProcess client(std::string("--fast ") + (c.direction == Direction::Play ? "--play-out " : "--record-from ") +
                       file.Unix());
  ASSERT_TRUE(client.Started());
  // Declared before the device, so it is destroyed after it: the device is opened with this sink's
  // callback.
  ReturnSink sink(c.kind);
  WaveDevice device(c.direction);
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(&format, sink.Callback(), 0x1234, sink.Flags()));
  for (size_t i = 0; i < 8; ++i) {
    size_t index = c.direction == Direction::Play
                       ? device.Add(std::vector<uint8_t>(ramp.begin() + i * 1600, ramp.begin() + (i + 1) * 1600))
                       : device.Add(1600);
    EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED), device.Header(index).dwFlags);
    EXPECT_EQ(MMSYSERR_NOERROR, device.Queue(index));
  }
  EXPECT_EQ(MMSYSERR_NOERROR, device.Start());
  std::vector<WAVEHDR*> back = sink.WaitForReturns(device, 8);
  // Comparing the header pointers as whole lists checks count, identity and order at once; a
  // header missing, doubled or out of turn makes them differ.
  EXPECT_EQ(device.Headers(), back);
  for (WAVEHDR* h : device.Headers()) EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), h->dwFlags);
  if (c.direction == Direction::Record) {
    EXPECT_EQ(ramp, device.Recorded());
  }
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(MMSYSERR_NOERROR, device.Unprepare(i));
    // Unpreparing takes away only WHDR_PREPARED; the done flag stays.
    EXPECT_EQ(static_cast<DWORD>(WHDR_DONE), device.Header(i).dwFlags);
  }
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  // These two kinds deliver messages, so the open and close notifications can be checked as the
  // first and last of them.
  if (c.kind == CallbackKind::Window || c.kind == CallbackKind::Thread) {
    const UINT opened = c.direction == Direction::Play ? MM_WOM_OPEN : MM_WIM_OPEN;
    const UINT closed = c.direction == Direction::Play ? MM_WOM_CLOSE : MM_WIM_CLOSE;
    // The close message may be collected only after Close has returned, so it is given up to ten
    // seconds.
    DWORD start = GetTickCount();
    while ((sink.Messages().empty() || sink.Messages().back() != closed) && GetTickCount() - start < 10000) Sleep(10);
    std::vector<UINT> messages = sink.Messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(opened, messages.front());
    EXPECT_EQ(closed, messages.back());
  }
  if (c.direction == Direction::Play) {
    // The client is stopped before its output is read, so that the file is not examined while it
    // is still being written.
    client.Stop();
    WavContents heard;
    std::string error;
    ASSERT_TRUE(ReadWavFile(file.Windows(), &heard, &error)) << error;
    EXPECT_EQ(ramp, heard.data);
  }
}

// Two directions times four callback kinds give eight cases.
std::vector<DeliveryCase> AllDeliveryCases() {
  std::vector<DeliveryCase> cases;
  for (Direction d : {Direction::Play, Direction::Record})
    for (CallbackKind k : {CallbackKind::Function, CallbackKind::Event, CallbackKind::Window, CallbackKind::Thread})
      cases.push_back({d, k});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Winmm, Delivery, ::testing::ValuesIn(AllDeliveryCases()), CaseName);

class Buffers : public ::testing::TestWithParam<Direction> {
 protected:
  HostDriverRegistration registration;
};

std::string DirectionName(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::Play ? "Play" : "Record";
}

// 32 buffers of 10 ms: each back once, in order, done and no longer queued
// when its callback runs.
TEST_P(Buffers, ManySmallBuffersComeBackOnceEachInOrder) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  ReturnSink sink(CallbackKind::Function);
  WaveDevice device(GetParam());
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(&format, sink.Callback(), 0, sink.Flags()));
  // 320 bytes are 160 samples, or 10 ms. All 32 are queued before Start, so the expected order is
  // simply that of the headers.
  for (size_t i = 0; i < 32; ++i) EXPECT_EQ(MMSYSERR_NOERROR, device.Queue(device.Add(320)));
  EXPECT_EQ(MMSYSERR_NOERROR, device.Start());
  EXPECT_EQ(device.Headers(), sink.WaitForReturns(device, 32));
  // The recorder also holds calls with other messages, so only the done messages are judged by
  // their header flags.
  for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
    if (call.message == device.DoneMessage()) {
      EXPECT_EQ(static_cast<DWORD>(WHDR_DONE | WHDR_PREPARED), call.headerFlags) << "flags at the callback";
    }
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  // Counted again after Close, because closing must not hand back a header that has already been
  // returned.
  size_t returns = 0;
  for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
    returns += call.message == device.DoneMessage();
  EXPECT_EQ(32u, returns) << "nothing comes back twice, also after the close";
}

// The header still queued: handed in again it is refused and comes back only
// once; it cannot be unprepared.
TEST_P(Buffers, AHeaderStillQueuedIsRefusedAndComesBackOnce) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--record-signal tone");  // in real time: the buffer stays queued for its second
  ASSERT_TRUE(client.Started());
  ReturnSink sink(CallbackKind::Function);
  WaveDevice device(GetParam());
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(&format, sink.Callback(), 0, sink.Flags()));
  // One second of sound at two bytes a sample, long enough for the refusals below to be tried
  // while the header is still queued.
  size_t index = device.Add(2 * kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(index));
  EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), device.Header(index).dwFlags);
  EXPECT_EQ(WAVERR_STILLPLAYING, device.Queue(index));
  EXPECT_EQ(WAVERR_STILLPLAYING, device.Unprepare(index));
  // Neither refusal may have changed the flags.
  EXPECT_EQ(static_cast<DWORD>(WHDR_PREPARED | WHDR_INQUEUE), device.Header(index).dwFlags);
  EXPECT_EQ(MMSYSERR_NOERROR, device.Start());
  EXPECT_EQ(1u, sink.WaitForReturns(device, 1).size());
  // The header is already back, so this reset has nothing to return; the count after Close would
  // show a second return.
  EXPECT_EQ(MMSYSERR_NOERROR, device.Reset());
  EXPECT_EQ(MMSYSERR_NOERROR, device.Unprepare(index)) << "back, it is the application's again";
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  EXPECT_EQ(1u, sink.WaitForReturns(device, 1, 0).size()) << "back once";
}

// In real time, asked in every unit while the device runs: each answer is in
// a unit that exists, and what it says never goes back.
TEST_P(Buffers, ThePositionInEveryUnitIsValidAndNeverGoesBack) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  ReturnSink sink(CallbackKind::Function);
  WaveDevice device(GetParam());
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device.Open(&format, sink.Callback(), 0, sink.Flags()));
  // A tenth of a second each, 3200 bytes, so the eight buffers give the polling loop about 800 ms
  // of running device.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(MMSYSERR_NOERROR, device.Queue(device.Add(format.nAvgBytesPerSec / 10)));
  EXPECT_EQ(MMSYSERR_NOERROR, device.Start());
  const UINT units[] = {TIME_BYTES, TIME_SAMPLES, TIME_MS, TIME_SMPTE, TIME_MIDI, TIME_TICKS};
  double lastBytes = 0;
  size_t polls = 0;
  const DWORD start = GetTickCount();
  while (sink.WaitForReturns(device, 8, 0).size() < 8 && GetTickCount() - start < 20000) {
    // Each pass asks for the next unit, starting over after the sixth.
    const UINT asked = units[polls++ % 6];
    MMTIME time;
    ASSERT_EQ(MMSYSERR_NOERROR, device.Position(asked, &time));
    // Converted by the unit of the answer, not the one asked for, since the device may answer in
    // another. For example, 100 ms becomes 100 * 32000 / 1000 = 3200 bytes. It stays -1 for units
    // not converted here, such as MIDI and ticks.
    double bytes = -1;
    if (time.wType == TIME_BYTES) bytes = time.u.cb;
    if (time.wType == TIME_SAMPLES) bytes = static_cast<double>(time.u.sample) * format.nBlockAlign;
    if (time.wType == TIME_MS) bytes = static_cast<double>(time.u.ms) * format.nAvgBytesPerSec / 1000;
    if (time.wType == TIME_SMPTE)
      bytes = ((time.u.smpte.hour * 60.0 + time.u.smpte.min) * 60 + time.u.smpte.sec) * format.nAvgBytesPerSec;
    // An answer that cannot be converted is accepted only in the very unit asked for.
    ASSERT_TRUE(bytes >= 0 || time.wType == asked) << "asked " << asked << ", answered in unit " << time.wType;
    if (bytes < 0) continue;
    // The SMPTE conversion drops the frames and so may fall short by up to a second, which is
    // allowed for. At half a second it gives 0 while lastBytes may be 16000; with 32000 added the
    // check still holds.
    EXPECT_GE(bytes + (time.wType == TIME_SMPTE ? format.nAvgBytesPerSec : 0), lastBytes) << "unit " << time.wType;
    // The maximum keeps a rounded-down SMPTE answer from lowering the mark for the next pass.
    lastBytes = std::max(lastBytes, bytes);
    Sleep(15);
  }
  ASSERT_EQ(8u, sink.WaitForReturns(device, 8, 0).size());
  MMTIME end;
  EXPECT_EQ(MMSYSERR_NOERROR, device.Position(TIME_BYTES, &end));
  EXPECT_EQ(static_cast<UINT>(TIME_BYTES), end.wType);
  // With every buffer back the position is exact: 8 * 32000 / 10 = 25600 bytes.
  EXPECT_EQ(8 * format.nAvgBytesPerSec / 10, end.u.cb);
  // More than six polls means that each unit was asked for at least once.
  EXPECT_GT(polls, 6u);
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
}

INSTANTIATE_TEST_SUITE_P(Winmm, Buffers, ::testing::Values(Direction::Play, Direction::Record), DirectionName);

}  // namespace
