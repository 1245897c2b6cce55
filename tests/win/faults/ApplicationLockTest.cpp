// An application whose callback takes its own lock, while another of its
// threads holds that lock and hands a buffer in. A send that fails hands the
// queued headers back through the callback: if it did so while it kept the
// driver's own lock, the two threads would wait for each other for ever.
#include <gtest/gtest.h>

#include <windows.h>

#include "Application.h"
#include "BridgeFaults.h"
#include "ClientProcess.h"
#include "RegistrySandbox.h"
#include "TestLog.h"

namespace {

constexpr DWORD kBufferBytes = 3200;  // 100 ms at 16 kHz, 16 bit, mono
constexpr DWORD kThreadLimitMs = 30000;

struct Queuer {
  Application* app;
  CRITICAL_SECTION* holding;  // the application lock this thread holds across the call, or null
  MMRESULT result = MMSYSERR_NOERROR;
};

DWORD WINAPI QueueOne(LPVOID p) {
  auto q = static_cast<Queuer*>(p);
  if (q->holding) EnterCriticalSection(q->holding);
  q->result = q->app->Queue(1, kBufferBytes);
  if (q->holding) LeaveCriticalSection(q->holding);
  return 0;
}

class ApplicationLock : public ::testing::TestWithParam<Device> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TestLog log;
};

TEST_P(ApplicationLock, FailedSendCallsBackOnlyAfterTheDriverLetGo) {
  // A client that keeps time: played buffers stay queued for their 100 ms,
  // record buffers until recording starts.
  ClientProcess client;
  ASSERT_TRUE(client.Started());
  Application app(GetParam());
  ASSERT_EQ(1, app.Load());
  ASSERT_EQ(MMSYSERR_NOERROR, app.Open());
  CRITICAL_SECTION applicationLock;
  InitializeCriticalSection(&applicationLock);
  app.SetCallbackLock(&applicationLock);
  ASSERT_EQ(MMSYSERR_NOERROR, app.Queue(2, kBufferBytes));

  // The channel is gone and cannot be opened again: every send stays in the
  // driver for its reopen attempts, then hands the queued headers back.
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_PIPE_NOT_CONNECTED, -1));
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::OpenFails, ERROR_DEVICE_NOT_CONNECTED, -1));
  Queuer first{&app, nullptr};
  HANDLE firstThread = CreateThread(nullptr, 0, QueueOne, &first, 0, nullptr);
  Sleep(200);  // the first thread is inside the driver, between its attempts
  Queuer second{&app, &applicationLock};
  HANDLE secondThread = CreateThread(nullptr, 0, QueueOne, &second, 0, nullptr);

  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(firstThread, kThreadLimitMs)) << "the first writer never returned";
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(secondThread, kThreadLimitMs)) << "the second writer never returned";
  EXPECT_EQ(MMSYSERR_ERROR, first.result);
  EXPECT_EQ(MMSYSERR_ERROR, second.result);
  Verdict v = app.Book();
  EXPECT_EQ(0u, v.missing + v.duplicates + v.unknown) << v.Describe();
  EXPECT_GT(v.errors, 0u) << v.Describe();
  EXPECT_LE(app.Longest("buffer"), kBufferLimitMs);

  InjectBridgeFault(BridgeFault::Clear);
  EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
  EXPECT_EQ(1, app.Free());
  CloseHandle(firstThread);
  CloseHandle(secondThread);
  DeleteCriticalSection(&applicationLock);
}

INSTANTIATE_TEST_SUITE_P(Devices, ApplicationLock, ::testing::Values(Device::In, Device::Out),
                         [](const ::testing::TestParamInfo<Device>& info) {
                           return std::string(info.param == Device::In ? "Recording" : "Playback");
                         });

}  // namespace
