// ZELMAVRODriverProc through the loaded module: every driver message, the
// load and free sequences over the bridge stand-in, and the session-wide
// channel semaphore shared with another process.
#include "LoopbackPeer.h"  // winsock2.h before windows.h

#include <gtest/gtest.h>

#include <windows.h>
#include <mmddk.h>

#include <string>
#include <vector>

#include "BridgeFaults.h"
#include "ChildProcess.h"
#include "DriverContract.h"
#include "DriverModule.h"
#include "RegistrySandbox.h"
#include "SpeedMarker.h"
#include "TestLog.h"

namespace {

// Sends driver messages to the loaded module and checks each outcome from several sides: the
// return value, the log, the bytes and connection state the loopback peer sees, the registry, and
// the named semaphore. The semaphore name ends in the session id, so a test can open the driver's
// own object from outside once DRV_LOAD has created it. The last test takes that semaphore and
// starts this executable again as a child, which loads and frees the driver while the parent keeps
// its hold.
std::string ChannelSemaphoreName(DWORD sessionId) {
  return "ZEVO Remote Virtual Channel Playback Event for Channel " + std::to_string(sessionId);
}

class Lifecycle : public ::testing::Test {
 protected:
  // Members are built in this order and destroyed in reverse, so the log, the registry sandbox and
  // the peer exist before the driver module and outlast it.
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;
  DriverModule driver;
};

TEST_F(Lifecycle, UnhandledMessagesReturnZeroAndLogTheirValue) {
  ASSERT_TRUE(driver.Loaded());
  // The list leaves out 1 and 6 to 10, the load, free, configure, query, install and remove
  // messages that the driver answers. It includes DRV_RESERVED (0x0800), DRV_USER (0x4000) and
  // both ends of the UINT range.
  for (UINT msg : {0u, 2u, 3u, 4u, 5u, 11u, 0x0800u, 0x4000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(0, driver.DriverProc(msg)) << msg;
    // The value is unsigned here, so the last message is looked for as 4294967295, not as -1.
    EXPECT_TRUE(log.Contains("Invalid DRV_message (code " + std::to_string(msg) + ")")) << msg;
  }
  auto lines = log.Lines();
  EXPECT_EQ(9u, log.Count("ZELMAVRODriverProc"));
  long invalid = TestLog::IndexOf(lines, "Invalid DRV_message (code 0)");
  ASSERT_GE(invalid, 0);
  EXPECT_EQ("ERROR", lines[invalid].level);
  EXPECT_EQ("MavroServerExtensionLib", lines[invalid].module);
  EXPECT_EQ("MCI/MavroServerExtensionLib/DRVPROC.cpp", lines[invalid].file);
}

TEST_F(Lifecycle, QueryConfigureAnswersOneBeforeAndAfterLoad) {
  EXPECT_EQ(1, driver.DriverProc(DRV_QUERYCONFIGURE));
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  EXPECT_EQ(1, driver.DriverProc(DRV_QUERYCONFIGURE));
  EXPECT_EQ(2u, log.Count("DriverProc() - DRV_QUERYCONFIGURE"));
  driver.DriverProc(DRV_FREE);
}

TEST_F(Lifecycle, LoadOpensTheChannelAndCreatesTheSessionSemaphore) {
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  auto connection = peer.Accept();
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ("ZelXMvr", connection->ChannelName());
  EXPECT_EQ((std::vector<uint8_t>{99, 0}), connection->ReadExact(2)) << "REMOTE_LOAD announces the load";
  // A speed setting sent after the load must be what the peer reads next.
  ASSERT_EQ(static_cast<DWORD>(MMSYSERR_NOERROR), driver.Wod(WODM_SETSPEED, 0, kMarkerSpeed, 0));
  EXPECT_EQ(SpeedMarker(), connection->ReadExact(SpeedMarker().size())) << "the load sent nothing else";

  std::string name = ChannelSemaphoreName(peer.SessionId());
  // Opening, unlike creating, succeeds only if the object already exists, so a handle proves that
  // the load made the semaphore.
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(nullptr, semaphore) << name;
  // A timeout of 0 tests the count without blocking, but success also takes it from 1 to 0; the
  // release below puts it back.
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0)) << "a free device starts with count 1";
  ReleaseSemaphore(semaphore, 1, nullptr);
  CloseHandle(semaphore);

  auto lines = log.Lines();
  long enter = TestLog::IndexOf(lines, "DrvLoad - enter");
  long opened = TestLog::IndexOf(lines, "OpenVirtualChannel OK");
  long named = TestLog::IndexOf(lines, name);
  long exit = TestLog::IndexOf(lines, "DrvLoad - exit");
  long succeeded = TestLog::IndexOf(lines, "Driver Load succeded");
  ASSERT_GE(enter, 0);
  EXPECT_LT(enter, opened);
  // The channel has to be open before the semaphore can be named, because the open is what reports
  // the session id.
  EXPECT_LT(opened, named);
  EXPECT_LT(named, exit);
  EXPECT_LT(exit, succeeded);
  EXPECT_EQ("MCI/MavroServerExtensionLib/INIT.cpp", lines[enter].file);
  EXPECT_EQ("TRACE", lines[enter].level);
  EXPECT_EQ("MCI/MavroServerExtensionLib/DRVPROC.cpp", lines[succeeded].file);

  long channelOpened = TestLog::IndexOf(lines, "Virtual Channel opened");
  ASSERT_GE(channelOpened, 0);
  EXPECT_EQ("ZELMAVROVMWareHorizonSrv.DLL", lines[channelOpened].module);
  EXPECT_EQ("MCI/ZELMAVROVMWareHorizonSrv/VMWareHorizonServerImpl.cpp", lines[channelOpened].file);
  long found = TestLog::IndexOf(lines, "VDP_VirtualChannelOpen found");
  ASSERT_GE(found, 0);
  EXPECT_EQ("CtrlRedCom.LIB", lines[found].module);
  EXPECT_EQ("ControlRedirection/CommonLib/VMWareHorizonLibraryWrapper.cpp", lines[found].file);

  EXPECT_TRUE(RegistrySandbox::Exists(HKEY_CURRENT_USER, std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol"));
  EXPECT_TRUE(RegistrySandbox::Exists(HKEY_CURRENT_USER, std::wstring(RegistrySandbox::kRecordKey) + L"\\Rec"));
  driver.DriverProc(DRV_FREE);
}

TEST_F(Lifecycle, LoadSucceedsWhenTheAnnouncementCannotBeDelivered) {
  ASSERT_TRUE(InjectBridgeFault(BridgeFault::WriteFails, ERROR_ACCESS_DENIED));
  EXPECT_EQ(1, driver.DriverProc(DRV_LOAD));
  auto lines = log.Lines();
  long send = TestLog::IndexOf(lines, "send REMOTE_LOAD");
  ASSERT_GE(send, 0);
  // The injected ERROR_ACCESS_DENIED is 5, hence the code in the text. Both searches start at the
  // send line, so only lines from there on count.
  EXPECT_GE(TestLog::IndexOf(lines, "Write to Virtual Channel Failed (code 5)", send), 0);
  EXPECT_GE(TestLog::IndexOf(lines, "Driver Load succeded", send), 0);
  // Cleared before the free, so that DRV_FREE runs without the fault.
  InjectBridgeFault(BridgeFault::Clear);
  driver.DriverProc(DRV_FREE);
}

TEST_F(Lifecycle, FreeClosesTheChannel) {
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  auto connection = peer.Accept();
  ASSERT_NE(nullptr, connection);
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
  EXPECT_TRUE(connection->WaitClosed());
  EXPECT_EQ(1u, log.Count("DrvFree - enter"));
  EXPECT_EQ(1u, log.Count("DrvFree - exit"));
  EXPECT_EQ(0u, log.Count("Error closing VirtualChannel (code 0)"));
}

TEST_F(Lifecycle, FreeBeforeAnyLoadAndTwiceClosesNothing) {
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
  EXPECT_FALSE(log.Contains("Error closing VirtualChannel"));
  // Of the four frees, only the first one after the load has a channel to close, so the close
  // function is looked up once.
  EXPECT_EQ(1u, log.Count("VDP_VirtualChannelClose found")) << "only the one open channel is closed";
}

TEST_F(Lifecycle, LoadFailsWhenNoClientListensButLeavesTheSettings) {
  // The listener has to be gone before DRV_LOAD, because the load itself makes the connection.
  peer.StopListening();
  EXPECT_EQ(0, driver.DriverProc(DRV_LOAD));
  EXPECT_TRUE(log.Contains("VDP_VirtualChannelOpen failed (code "));
  auto lines = log.Lines();
  long failed = TestLog::IndexOf(lines, "OpenVirtualChannel failed");
  ASSERT_GE(failed, 0);
  EXPECT_EQ("ERROR", lines[failed].level);
  EXPECT_GE(TestLog::IndexOf(lines, "DrvLoad - exit", failed), 0);
  EXPECT_FALSE(log.Contains("Driver Load succeded"));
  // The settings keys do not depend on the channel: they exist even though the load returned 0.
  EXPECT_TRUE(RegistrySandbox::Exists(HKEY_CURRENT_USER, std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol"));
  EXPECT_TRUE(RegistrySandbox::Exists(HKEY_CURRENT_USER, std::wstring(RegistrySandbox::kRecordKey) + L"\\Rec"));
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
}

TEST_F(Lifecycle, ConfigureWithoutTemplateReturnsMinusOne) {
  // DRV_CONFIGURE passes on the result of the dialog call, and -1 is what Windows returns when the
  // dialog cannot be created.
  EXPECT_EQ(-1, driver.DriverProc(DRV_CONFIGURE, 0));
  EXPECT_EQ(1u, log.Count("DriverProc() - DRV_CONFIGURE"));
  auto lines = log.WithText("Return Code of Dialog Box : -1");
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ("MCI/MavroServerExtensionLib/CONFIG.cpp", lines[0].file);
}

TEST_F(Lifecycle, InstallOverwritesAndRemoveOfMissingValueFails) {
  // Keeps the machine-wide Run key in a sandbox too, since the fixture's own sandbox is the one
  // for the driver.
  RegistrySandbox run({{HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey}});
  EXPECT_EQ(DRVCNF_RESTART, driver.DriverProc(DRV_INSTALL));
  EXPECT_EQ(DRVCNF_RESTART, driver.DriverProc(DRV_INSTALL));
  EXPECT_EQ(2u, log.Count("Installation successful return DRVCNF_RESTART"));
  // The second install replaced the value instead of adding one, so the first remove leaves
  // nothing and the second fails with code 2, ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(1, driver.DriverProc(DRV_REMOVE));
  EXPECT_EQ(0, driver.DriverProc(DRV_REMOVE));
  EXPECT_TRUE(log.Contains("Error delete helvorin.exe value (code 2)"));
  EXPECT_EQ(2u, log.Count("DriverProc () - DRV_INSTALL"));
  EXPECT_EQ(2u, log.Count("DriverProc () - DRV_REMOVE"));
}

// Child side of the two tests below: another process of the same session.
// The parent holds the session's semaphore; this process loads and frees.
TEST(LifecycleChild, SharesTheSessionSemaphore) {
  // The argument carries only the session id. In an ordinary run it is empty and the test skips
  // itself.
  std::string name = ChildArgument("semaphore");
  if (name.empty()) GTEST_SKIP() << "runs as a child of Lifecycle.*SessionSemaphore*";
  name = "ZEVO Remote Virtual Channel Playback Event for Channel " + name;
  TestLog log;
  DriverModule driver;
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  EXPECT_TRUE(log.Contains(name));
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(nullptr, semaphore);
  // The timeout means the count is still 0: this process's load joined the existing semaphore and
  // did not reset it to 1.
  EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(semaphore, 0)) << "the parent's hold is seen here";
  CloseHandle(semaphore);
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
}

TEST_F(Lifecycle, AnotherProcessOfTheSessionGetsTheSameSemaphoreAndFreeLeavesItAlone) {
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));
  std::string name = ChannelSemaphoreName(peer.SessionId());
  HANDLE semaphore = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name.c_str());
  ASSERT_NE(nullptr, semaphore);
  // Takes the count from 1 to 0 before the child starts; the child's timeout check depends on it.
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(semaphore, 0));  // as an open device holds it

  EXPECT_EQ(0, RunSelf("--gtest_filter=LifecycleChild.SharesTheSessionSemaphore --semaphore=" +
                       std::to_string(peer.SessionId())));
  // Starts at -1 so that a release that fails and writes nothing cannot look like the expected 0.
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(semaphore, 1, &previous));
  // The count before this release must still be 0. Had the child's free released the semaphore, it
  // would be 1.
  EXPECT_EQ(0, previous) << "the child's DRV_FREE gave back a semaphore it did not hold";
  CloseHandle(semaphore);
  driver.DriverProc(DRV_FREE);
}

}  // namespace
