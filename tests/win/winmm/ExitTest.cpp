// The ends an application gives its device: a process that exits with the
// device open, a callback that hands its header straight back in, and a
// close while another of the application's threads holds the lock its
// callback waits for.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "CallbackRecorder.h"
#include "ChildProcess.h"
#include "ClientProcess.h"
#include "WaveFormats.h"
#include "WinmmApplication.h"

namespace {

constexpr DWORD kRate = 16000;
constexpr DWORD kChildLimitMs = 20000;  // a safety net: a child ends in well under a second
constexpr int kExitCode = 7;

Direction ChildDirection() { return ChildArgument("direction") == "record" ? Direction::Record : Direction::Play; }

// The child: opens, queues and starts, then leaves by the way --end names
// without closing ("exit": ExitProcess; "return": main returns), or closes
// ("close") after its buffers are back.
TEST(WinmmExitChild, DISABLED_OpenAndEnd) {
  const std::string end = ChildArgument("end");
  ReturnSink sink(CallbackKind::Function);
  auto* device = new WaveDevice(ChildDirection());  // left open on purpose
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR, device->Open(&format, sink.Callback(), 0, sink.Flags()));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(MMSYSERR_NOERROR, device->Queue(device->Add(3200)));
  ASSERT_EQ(MMSYSERR_NOERROR, device->Start());
  if (end == "exit") ExitProcess(kExitCode);
  if (end != "close") return;
  EXPECT_EQ(4u, sink.WaitForReturns(*device, 4).size());
  EXPECT_EQ(MMSYSERR_NOERROR, device->Close());
  delete device;
}

struct ExitCase {
  const char* name;
  Direction direction;
  const char* end;
  int exitCode;
};

const ExitCase kExitCases[] = {
    {"PlayExitProcess", Direction::Play, "exit", kExitCode},
    {"PlayReturnFromMain", Direction::Play, "return", 0},
    {"RecordExitProcess", Direction::Record, "exit", kExitCode},
    {"RecordReturnFromMain", Direction::Record, "return", 0},
};

class ProcessExit : public ::testing::TestWithParam<ExitCase> {
 protected:
  HostDriverRegistration registration;
};

int RunChild(Direction direction, const std::string& end) {
  return RunSelf("--gtest_also_run_disabled_tests --gtest_filter=WinmmExitChild.DISABLED_OpenAndEnd --direction=" +
                     std::string(direction == Direction::Play ? "play" : "record") + " --end=" + end,
                 kChildLimitMs);
}

TEST_P(ProcessExit, TheProcessEndsWithItsCodeAndTheDeviceOpensAgain) {
  const ExitCase& c = GetParam();
  ASSERT_TRUE(registration.Registered());
  // In real time: the buffers are still queued when the child leaves.
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  EXPECT_EQ(c.exitCode, RunChild(c.direction, c.end)) << "-1: the child hung at its exit";
  EXPECT_EQ(0, RunChild(c.direction, "close")) << "the next application opens and closes";
}

INSTANTIATE_TEST_SUITE_P(Winmm, ProcessExit, ::testing::ValuesIn(kExitCases),
                         [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

class Callbacks : public ::testing::TestWithParam<Direction> {
 protected:
  HostDriverRegistration registration;
};

std::string DirectionName(const ::testing::TestParamInfo<Direction>& info) {
  return info.param == Direction::Play ? "Play" : "Record";
}

// What the callbacks below share with the test.
struct CallbackState {
  WaveDevice* device = nullptr;
  std::atomic<int> requeuesLeft{0};
  std::atomic<int> returns{0};
  std::atomic<int> refusedRequeues{0};
  CRITICAL_SECTION* applicationLock = nullptr;
  HANDLE waiting = nullptr;  // set when a callback is about to wait for the lock
  HANDLE allBack = nullptr;
  int expected = 0;
};

CallbackState gState;

void CALLBACK RequeueingCallback(HDRVR, UINT msg, DWORD_PTR, DWORD_PTR param1, DWORD_PTR) {
  if (msg != gState.device->DoneMessage()) return;
  if (gState.requeuesLeft.fetch_sub(1) > 0 &&
      gState.device->QueueHeader(reinterpret_cast<WAVEHDR*>(param1)) != MMSYSERR_NOERROR)
    ++gState.refusedRequeues;
  if (++gState.returns == gState.expected) SetEvent(gState.allBack);
}

void CALLBACK LockingCallback(HDRVR, UINT msg, DWORD_PTR, DWORD_PTR, DWORD_PTR) {
  if (msg != gState.device->DoneMessage()) return;
  SetEvent(gState.waiting);
  EnterCriticalSection(gState.applicationLock);
  LeaveCriticalSection(gState.applicationLock);
  if (++gState.returns == gState.expected) SetEvent(gState.allBack);
}

TEST_P(Callbacks, ACallbackHandsItsHeaderBackInFromInsideTheCallback) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  WaveDevice device(GetParam());
  gState.device = &device;
  gState.requeuesLeft = 40;
  gState.expected = 4 + 40;
  gState.allBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR,
            device.Open(&format, reinterpret_cast<DWORD_PTR>(&RequeueingCallback), 0, CALLBACK_FUNCTION));
  for (int i = 0; i < 4; ++i) ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(device.Add(320)));
  ASSERT_EQ(MMSYSERR_NOERROR, device.Start());
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gState.allBack, 30000)) << gState.returns << " returns";
  EXPECT_EQ(0, gState.refusedRequeues.load());
  EXPECT_EQ(MMSYSERR_NOERROR, device.Reset());
  EXPECT_EQ(MMSYSERR_NOERROR, device.Close());
  EXPECT_EQ(gState.expected, gState.returns.load()) << "each hand-in back once";
  CloseHandle(gState.allBack);
}

struct Closer {
  WaveDevice* device;
  MMRESULT reset = MMSYSERR_ERROR;
  MMRESULT close = MMSYSERR_ERROR;
};

DWORD WINAPI ResetAndClose(LPVOID p) {
  auto* closer = static_cast<Closer*>(p);
  EnterCriticalSection(gState.applicationLock);
  closer->reset = closer->device->Reset();
  closer->close = closer->device->Close();
  LeaveCriticalSection(gState.applicationLock);
  return 0;
}

// The application's thread holds its lock across the reset and the close
// while the device's callback waits for that lock.
TEST_P(Callbacks, ACloseWhileTheApplicationHoldsTheLockItsCallbackWaitsFor) {
  ASSERT_TRUE(registration.Registered());
  ClientProcess client("--fast --record-signal tone");
  ASSERT_TRUE(client.Started());
  CRITICAL_SECTION lock;
  InitializeCriticalSection(&lock);
  WaveDevice device(GetParam());
  gState.device = &device;
  gState.applicationLock = &lock;
  gState.waiting = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  gState.allBack = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  gState.expected = 8;
  const WAVEFORMATEX format = Pcm(kRate);
  ASSERT_EQ(MMSYSERR_NOERROR,
            device.Open(&format, reinterpret_cast<DWORD_PTR>(&LockingCallback), 0, CALLBACK_FUNCTION));
  EnterCriticalSection(&lock);
  for (int i = 0; i < 8; ++i) ASSERT_EQ(MMSYSERR_NOERROR, device.Queue(device.Add(3200)));
  ASSERT_EQ(MMSYSERR_NOERROR, device.Start());
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gState.waiting, 10000)) << "a callback waits for the lock";
  LeaveCriticalSection(&lock);
  // Another application thread takes the lock back and closes; the callback
  // that waits gets the lock only when that thread lets go.
  Closer closer{&device};
  HANDLE thread = CreateThread(nullptr, 0, ResetAndClose, &closer, 0, nullptr);
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 30000)) << "the reset or the close never returned";
  CloseHandle(thread);
  EXPECT_EQ(MMSYSERR_NOERROR, closer.reset);
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gState.allBack, 10000)) << gState.returns << " returns";
  if (closer.close == WAVERR_STILLPLAYING) closer.close = device.Close();
  EXPECT_EQ(MMSYSERR_NOERROR, closer.close);
  EXPECT_EQ(8, gState.returns.load()) << "each header back once";
  CloseHandle(gState.waiting);
  CloseHandle(gState.allBack);
  DeleteCriticalSection(&lock);
}

INSTANTIATE_TEST_SUITE_P(Winmm, Callbacks, ::testing::Values(Direction::Play, Direction::Record), DirectionName);

}  // namespace
