// Without any bridge library: this executable lives in a folder of its own
// with the driver and the log library but no vdp_rdpvcbridge.dll.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmddk.h>

#include <string>

#include "Stopwatch.h"
#include "DriverModule.h"
#include "RegistrySandbox.h"
#include "TestLog.h"
#include "VMWareHorizonLibraryWrapper.h"
#include "VMWareHorizonServerImpl.h"

namespace {

// Runs the driver and the bridge wrapper in a process that cannot find vdp_rdpvcbridge.dll, and
// checks what still works. The first test sends DRV_LOAD and then reads the outcome from three
// places: the order of the log lines, the registry through ReadDword, and a section of the loaded
// module. The other two call the wrapper directly and show that a failed load is not remembered
// and that the current directory is not searched.
DWORD ReadDword(const std::wstring& key, const wchar_t* name) {
  DWORD value = 0, size = sizeof value;
  // A value that is missing or not a REG_DWORD gives 0xFFFFFFFF, which no expectation below uses,
  // so it cannot pass for a real setting.
  if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
    return 0xFFFFFFFF;
  return value;
}

TEST(NoBridge, LoadFailsAfterHalfASecondWithTheSettingsInPlace) {
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kPlaybackKey);
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey);
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());

  Stopwatch watch;
  EXPECT_EQ(0, driver.DriverProc(DRV_LOAD));
  EXPECT_GE(watch.ElapsedMs(), 490u);

  auto lines = log.Lines();
  long loadFailed =
      TestLog::IndexOf(lines, "GetLastError() after LoadLibrary(VMWARE_HORIZON_VC_BRIDGE_DLL) (code 126)");
  long unavailable = TestLog::IndexOf(lines, "Cannot call VDP_VirtualChannelOpen (code 0)");
  long openFailed = TestLog::IndexOf(lines, "OpenVirtualChannel failed");
  long exit = TestLog::IndexOf(lines, "DrvLoad - exit");
  // With the first index known to be 0 or more, each strictly larger index after it also proves
  // that its line was found.
  ASSERT_GE(loadFailed, 0);
  EXPECT_LT(loadFailed, unavailable);
  EXPECT_LT(unavailable, openFailed);
  EXPECT_LT(openFailed, exit);

  std::wstring vol = std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol";
  std::wstring rec = std::wstring(RegistrySandbox::kRecordKey) + L"\\Rec";
  EXPECT_EQ(50u, ReadDword(vol, L"Speed"));
  EXPECT_EQ(50u, ReadDword(vol, L"Tone"));
  EXPECT_EQ(1u, ReadDword(rec, L"Buffersize"));
  DWORD size = 0;
  auto block = static_cast<DWORD*>(driver.Section(".indata", &size));
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(50u, block[0]);
  EXPECT_EQ(50u, block[1]);
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
}

TEST(NoBridge, EveryCallTriesTheLoadAgain) {
  TestLog log;
  auto& bridge = VMWareHorizonLibraryWrapper::GetInstance();
  DWORD sessionId = 0;
  EXPECT_EQ(0, OpenVirtualChannel(&sessionId));
  EXPECT_EQ(nullptr, GetVirtualChannelHandle());
  EXPECT_EQ(nullptr, bridge.GetFunction(3));
  EXPECT_EQ(nullptr, bridge.GetFunction(6));
  // One attempt from OpenVirtualChannel and one from each GetFunction call make three;
  // GetVirtualChannelHandle adds none.
  EXPECT_EQ(3u, log.Count("GetLastError() after LoadLibrary(VMWARE_HORIZON_VC_BRIDGE_DLL) (code 126)"));
  EXPECT_EQ(0u, log.Count("function cannot be loaded (code 0)")) << "the id is looked at only after a load";
}

TEST(NoBridge, ABridgeInTheCurrentDirectoryIsNotLoaded) {
  TestLog log;
  // The stand-in bridge lives one folder up; make that folder the current one.
  wchar_t exe[MAX_PATH];
  GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring folder(exe);
  // The first cut drops the file name, the second the innermost folder: C:\a\b\t.exe becomes
  // C:\a\b, then C:\a.
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  folder = folder.substr(0, folder.find_last_of(L'\\'));
  // Without a bridge in this folder the null results below would prove nothing.
  ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((folder + L"\\vdp_rdpvcbridge.dll").c_str()));
  ASSERT_TRUE(SetCurrentDirectoryW(folder.c_str()));
  EXPECT_EQ(nullptr, VMWareHorizonLibraryWrapper::GetInstance().GetFunction(0));
  EXPECT_EQ(nullptr, GetModuleHandleW(L"vdp_rdpvcbridge.dll"));
}

}  // namespace
