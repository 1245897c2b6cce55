// With a bridge that lacks VDP_QuerySessionInformationW: this executable lives
// in a folder of its own beside such a build of the bridge stand-in.
#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <windows.h>
#include <mmddk.h>

#include "DriverModule.h"
#include "RegistrySandbox.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "VMWareHorizonLibraryWrapper.h"
#include "VMWareHorizonServerImpl.h"

namespace {

TEST(BridgeWithoutQuery, OpenFailsButTheChannelStaysOpen) {
  TestLog log;
  LoopbackPeer peer;
  DWORD sessionId = 4242;
  EXPECT_EQ(0, OpenVirtualChannel(&sessionId));
  EXPECT_EQ(4242u, sessionId);
  EXPECT_NE(nullptr, GetVirtualChannelHandle());
  auto connection = peer.Accept();
  ASSERT_NE(nullptr, connection);
  // What is written through the handle is what the peer reads next: the
  // open sent nothing and the channel was not closed.
  auto marker = SpeedMarker();
  ULONG written = 0;
  ASSERT_TRUE(VMWareHorizonLibraryWrapper::GetInstance().VirtualChannelWrite(
      GetVirtualChannelHandle(), reinterpret_cast<PCHAR>(marker.data()), static_cast<ULONG>(marker.size()), &written));
  EXPECT_EQ(marker, connection->ReadExact(marker.size()));

  auto lines = log.Lines();
  long lookup =
      TestLog::IndexOf(lines, "GetLastError() after GetProcAddress(_hLib, VDP_QuerySessionInformation) (code 127)");
  long unavailable = TestLog::IndexOf(lines, "Cannot call VDP_QuerySessionInformation (code 0)");
  long failed = TestLog::IndexOf(lines, "Error on retrieving Session ID (code 0)");
  ASSERT_GE(lookup, 0);
  EXPECT_LT(lookup, unavailable);
  EXPECT_LT(unavailable, failed);

  // A failed lookup is tried again on the next call.
  EXPECT_EQ(nullptr, VMWareHorizonLibraryWrapper::GetInstance().GetFunction(4));
  EXPECT_EQ(2u, log.Count("GetLastError() after GetProcAddress(_hLib, VDP_QuerySessionInformation) (code 127)"));
  CloseVirtualChannel();
}

TEST(BridgeWithoutQuery, DriverLoadFails) {
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  EXPECT_EQ(0, driver.DriverProc(DRV_LOAD));
  EXPECT_TRUE(log.Contains("Error on retrieving Session ID"));
  EXPECT_TRUE(log.Contains("OpenVirtualChannel failed"));
  EXPECT_FALSE(log.Contains("Driver Load succeded"));
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
}

}  // namespace
