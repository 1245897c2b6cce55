// The bridge binding called directly: the wrapper's lookups and their log
// texts, and the channel open, reopen and close over the bridge stand-in.
#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <windows.h>

#include "Stopwatch.h"
#include "Channel.h"
#include "SpeedMarker.h"
#include "TestLog.h"
#include "VMWareHorizonLibraryWrapper.h"
#include "VMWareHorizonServerImpl.h"

namespace {

// Exercises the wrapper's function lookup and the channel functions built on it, against a
// loopback peer that plays the other end. Each test reads results from three sides: the return
// values, the log lines collected by TestLog, and what the peer receives or sees closed. The
// wrapper and the channel are shared by the whole process, so tests that leave a channel open at
// their end close it themselves. WriteMarker tells an open channel from a closed one by sending
// known bytes for the peer to read.
class Wrapper : public ::testing::Test {
 protected:
  // Writes the speed marker through that channel handle: the peer of a
  // channel still open reads it next.
  bool WriteMarker(HANDLE channel) {
    auto marker = SpeedMarker();
    ULONG written = 0;
    // A write that succeeds but takes fewer bytes than the marker has counts as a failure too.
    return bridge.VirtualChannelWrite(channel, reinterpret_cast<PCHAR>(marker.data()),
                                      static_cast<ULONG>(marker.size()), &written) &&
           written == marker.size();
  }

  TestLog log;
  LoopbackPeer peer;
  VMWareHorizonLibraryWrapper& bridge = VMWareHorizonLibraryWrapper::GetInstance();
};

TEST_F(Wrapper, EveryIdResolvesItsExportAndLogsItsText) {
  const char* texts[] = {"VDP_VirtualChannelOpen found",      "VDP_VirtualChannelClose found",
                         "VDP_VirtualChannelRead found",      "VDP_VirtualChannelWrite found",
                         "VDP_QuerySessionInformation found", "VDP_FreeMemory found"};
  // Loading a library that is already in the process gives the same module, so addresses looked up
  // here can be compared with the wrapper's. FreeLibrary below gives back just this reference.
  HMODULE library = LoadLibraryW(L"vdp_rdpvcbridge.dll");
  const char* exports[] = {"VDP_VirtualChannelOpen",  "VDP_VirtualChannelClose",      "VDP_VirtualChannelRead",
                           "VDP_VirtualChannelWrite", "VDP_QuerySessionInformationW", "VDP_FreeMemory"};
  // The id is the index into both arrays. For id 4 the log text and the export differ: the export
  // carries a W at its end.
  for (UINT id = 0; id < 6; ++id) {
    EXPECT_EQ(GetProcAddress(library, exports[id]), bridge.GetFunction(id)) << id;
    EXPECT_EQ(1u, log.Count(texts[id])) << id;
  }
  FreeLibrary(library);
}

// Two calls must log the lookup lines twice but the library load once. That load has to fall
// within this test, so the wrapper must not have loaded the library before.
TEST_F(Wrapper, CachedLookupStillLogsSuccessEveryTime) {
  FARPROC first = bridge.GetFunction(2);
  FARPROC second = bridge.GetFunction(2);
  ASSERT_NE(nullptr, first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(2u, log.Count("VDP_VirtualChannelRead found"));
  EXPECT_EQ(2u, log.Count("VMWareHorizonLibraryWrapper::GetFunction"));
  EXPECT_EQ(2u, log.Count("in_RequestedFunction 2"));
  EXPECT_EQ(1u, log.Count("VMWARE_HORIZON_VC_BRIDGE_DLL vdp_rdpvcbridge.dll")) << "loaded once";
}

TEST_F(Wrapper, UnknownIdLoadsTheLibraryAndReturnsNull) {
  // Valid ids run from 0 to 5; 6 is the first one past them and 0xFFFFFFFF the largest UINT.
  EXPECT_EQ(nullptr, bridge.GetFunction(6));
  EXPECT_EQ(nullptr, bridge.GetFunction(0xFFFFFFFF));
  EXPECT_EQ(2u, log.Count("function cannot be loaded (code 0)"));
  // GetModuleHandleW finds a module but doesn't load one, so the unknown ids themselves must have
  // brought the library in.
  EXPECT_NE(nullptr, GetModuleHandleW(L"vdp_rdpvcbridge.dll"));
}

TEST_F(Wrapper, OpenReportsTheSessionIdAndHoldsTheHandle) {
  DWORD sessionId = 0;
  ASSERT_EQ(1, OpenVirtualChannel(&sessionId));
  EXPECT_EQ(peer.SessionId(), sessionId);
  EXPECT_NE(nullptr, GetVirtualChannelHandle());
  auto connection = peer.Accept();
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ("ZelXMvr", connection->ChannelName());
  EXPECT_TRUE(log.Contains("Virtual Channel opened"));

  CloseVirtualChannel();
  EXPECT_EQ(nullptr, GetVirtualChannelHandle());
  EXPECT_TRUE(connection->WaitClosed());
}

TEST_F(Wrapper, CloseWithoutChannelDoesNothing) {
  size_t before = log.Lines().size();
  CloseVirtualChannel();
  EXPECT_EQ(before, log.Lines().size());
}

TEST_F(Wrapper, FailedOpenLeavesNoHandle) {
  DWORD sessionId = 1234;
  ASSERT_EQ(1, OpenVirtualChannel(&sessionId));
  auto first = peer.Accept();
  peer.StopListening();
  // A recognisable value shows that a failed open leaves the caller's session id as it was.
  DWORD untouched = 777;
  EXPECT_EQ(0, OpenVirtualChannel(&untouched));
  EXPECT_EQ(777u, untouched);
  // The first channel was open until now; a failed open doesn't fall back to it.
  EXPECT_EQ(nullptr, GetVirtualChannelHandle());
  EXPECT_TRUE(log.Contains("VDP_VirtualChannelOpen failed (code "));
  ASSERT_NE(nullptr, first);
  EXPECT_TRUE(first->WaitClosed()) << "the replaced channel is closed";
}

TEST_F(Wrapper, ReopenClosesTheReplacedChannelOnlyWhenNobodyUsesIt) {
  DWORD sessionId = 0;
  ASSERT_EQ(1, OpenVirtualChannel(&sessionId));
  auto first = peer.Accept();
  ASSERT_NE(nullptr, first);

  // Counts as a user of the handle until ReleaseVirtualChannel is called with the same handle,
  // which has to be kept because the current one changes below.
  HANDLE inUse = AcquireVirtualChannel();  // as a read in progress holds it
  ASSERT_TRUE(Channel::Instance().Reopen());
  auto second = peer.Accept();
  ASSERT_NE(nullptr, second);
  EXPECT_NE(inUse, GetVirtualChannelHandle());
  // The old handle must still carry data to the first connection although the channel has moved on
  // to the second.
  ASSERT_TRUE(WriteMarker(inUse));
  EXPECT_EQ(SpeedMarker(), first->ReadExact(SpeedMarker().size())) << "closed while a read still used it";
  // The last user gone, the close put off by the reopen takes place here.
  ReleaseVirtualChannel(inUse);
  EXPECT_TRUE(first->WaitClosed());

  ASSERT_TRUE(Channel::Instance().Reopen());
  auto third = peer.Accept();
  ASSERT_NE(nullptr, third);
  EXPECT_TRUE(second->WaitClosed()) << "an unused replaced channel is closed at once";
  EXPECT_EQ(2u, log.Count("Reopen channel finished"));
  auto lines = log.WithText("Reopen channel finished");
  EXPECT_EQ("MCI/MavroServerExtensionLib/INIT.cpp", lines[0].file);
  CloseVirtualChannel();
}

TEST_F(Wrapper, FailedReopenWaitsHalfASecond) {
  peer.StopListening();
  Stopwatch watch;
  EXPECT_FALSE(Channel::Instance().Reopen());
  // The limit lies a little under 500 ms to leave room for timer granularity.
  EXPECT_GE(watch.ElapsedMs(), 490u);
  // One line means one attempt: the wait is not filled with retries.
  EXPECT_EQ(1u, log.Count("OpenVirtualChannel failed"));
}

}  // namespace
