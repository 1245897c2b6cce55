// The driver in a folder without the bridge library: nothing to reach the
// client through. Every call answers in bounded time with a failure, nothing
// handed in is kept, and the module frees cleanly.
#include <gtest/gtest.h>

#include <windows.h>

#include "Application.h"
#include "RegistrySandbox.h"

namespace {

class NoBridge : public ::testing::Test {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_F(NoBridge, EveryCallFailsInTimeAndNoHeaderIsKept) {
  ASSERT_EQ(nullptr, GetModuleHandleW(L"vdp_rdpvcbridge.dll"));
  for (Device device : {Device::Out, Device::In}) {
    Application app(device);
    ASSERT_TRUE(app.Loaded());
    DWORD start = GetTickCount();
    EXPECT_EQ(0, app.Load());
    EXPECT_LE(GetTickCount() - start, 10000u);
    EXPECT_NE(MMSYSERR_NOERROR, app.Open());
    EXPECT_NE(MMSYSERR_NOERROR, app.Queue(2, 640));
    DWORD value = 0;
    app.Query(device == Device::In ? WIDM_GETVORLEVEL : WODM_GETSPEED, &value);
    EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
    Verdict v = app.Book();
    EXPECT_EQ(0u, v.handedIn) << "a refused header is the application's again: " << v.Describe();
    EXPECT_EQ(0u, v.duplicates + v.unknown) << v.Describe();
    EXPECT_LE(app.Longest("open"), kOpenLimitMs);
    EXPECT_LE(app.Longest("buffer"), kBufferLimitMs);
    EXPECT_LE(app.Longest("query"), kQueryLimitMs);
    EXPECT_LE(app.Longest("close"), kCloseLimitMs);
    EXPECT_EQ(1, app.Free());
  }
}

}  // namespace
