// DRV_LOAD with and without the plug-in beside the host driver. This
// executable's folder holds the host driver and the bridge (which the agent
// puts on the search path) but no plug-in: the plug-in is found only where
// the host driver itself lies.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <string>
#include <vector>

#include "ClientProcess.h"
#include "HostDriverModule.h"
#include "RegistrySandbox.h"

namespace {

const wchar_t kPlugin[] = L"ZELMAVROVMWareHorizonSrv.dll";

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A folder of its own with copies of the built modules, each under the name given.
class ModuleFolder {
 public:
  explicit ModuleFolder(const std::vector<std::pair<const char*, const wchar_t*>>& copies)
      : unix_(NewUnixScratchFolder("hostdriver")), windows_(Wide(WindowsPathOf(unix_)) + L"\\") {
    const std::wstring built = Wide(WindowsPathOf(ZEL_BUILT_MODULES)) + L"\\";
    for (const auto& [from, to] : copies)
      copied_ = CopyFileW((built + Wide(from)).c_str(), (windows_ + to).c_str(), FALSE) && copied_;
  }
  ~ModuleFolder() { StartUnixCommand("sleep 2; rm -rf " + unix_); }
  bool Copied() const { return copied_; }
  std::wstring Path(const wchar_t* name) const { return windows_ + name; }

 private:
  std::string unix_;
  std::wstring windows_;
  bool copied_ = true;
};

void ExpectLoadFails(const HostDriverModule& driver) {
  ASSERT_TRUE(driver.Loaded());
  EXPECT_EQ(0, driver.Driver(DRV_LOAD));
  EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NODRIVER), driver.Wid(0, WIDM_GETNUMDEVS));
  EXPECT_EQ(static_cast<DWORD>(MMSYSERR_NODRIVER), driver.Wod(0, WODM_GETNUMDEVS));
  EXPECT_FALSE(ModuleLoaded(kPlugin)) << "nothing of a failed load stays loaded";
  EXPECT_EQ(1, driver.Driver(DRV_FREE)) << "a free after a failed load has nothing to do";
}

TEST(MissingPlugin, TheLoadFailsWithoutThePluginBesideTheHostDriver) {
  HostDriverModule driver;  // by name, from this executable's folder
  ExpectLoadFails(driver);
  EXPECT_EQ(0, driver.Driver(DRV_INSTALL)) << "nor is there a plug-in to install";
}

TEST(MissingPlugin, TheLoadFailsWhenThePluginLacksItsExports) {
  ModuleFolder folder({{"zelwavedrv.dll", L"zelwavedrv.dll"}, {"XZELLOG.dll", kPlugin}});
  ASSERT_TRUE(folder.Copied());
  HostDriverModule driver(folder.Path(L"zelwavedrv.dll").c_str());
  ExpectLoadFails(driver);
}

TEST(MissingPlugin, ThePluginBesideTheHostDriverIsFoundInAnyFolder) {
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  ModuleFolder folder({{"zelwavedrv.dll", L"zelwavedrv.dll"},
                       {"ZELMAVROVMWareHorizonSrv.dll", kPlugin},
                       {"XZELLOG.dll", L"XZELLOG.dll"}});
  ASSERT_TRUE(folder.Copied());
  HostDriverModule driver(folder.Path(L"zelwavedrv.dll").c_str());
  ASSERT_TRUE(driver.Start());
  EXPECT_EQ(folder.Path(kPlugin), [] {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(GetModuleHandleW(kPlugin), path, MAX_PATH);
    return std::wstring(path);
  }());
  EXPECT_EQ(1u, driver.Wid(0, WIDM_GETNUMDEVS));
}

}  // namespace
