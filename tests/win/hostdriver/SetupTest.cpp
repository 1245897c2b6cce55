// zelwavedrv-setup against the prefix's registry: the Drivers32 value in the
// view of its own kind of process, the driver's own install and remove
// through the host driver, and its exit codes.
#include <gtest/gtest.h>

#include <string>

#include "ChildProcess.h"
#include "Drivers32.h"
#include "HostDriverModule.h"
#include "RegistrySandbox.h"

namespace {

// Runs zelwavedrv-setup.exe as a separate process and judges it by its exit code and by what
// reg.exe then finds in the registry. SetUp empties the wave values in both registry views,
// AddSlot occupies some of them to steer which one the install must choose, and RegValue reads the
// outcome back. The Run value serves as the sign that the plug-in's own install or remove took
// place.
const char kDrivers32[] = "HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
const char kRun[] = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
#ifdef _WIN64
const char kOwnView[] = "/reg:64";
const char kOtherView[] = "/reg:32";
#else
const char kOwnView[] = "/reg:32";
const char kOtherView[] = "/reg:64";
#endif

// reg.exe's answer for one value, empty when it has none.
std::string RegValue(const std::string& key, const std::string& value, const char* view) {
  // A value that exists is printed with its type, such as REG_SZ; an error message has no such
  // word, and that tells the two apart.
  std::string out = RunCapturingOutput("reg.exe query \"" + key + "\" /v " + value + " " + view, 30000);
  return out.find("REG_") != std::string::npos ? out : std::string();
}

bool NamesHostDriver(const std::string& regOutput) { return regOutput.find("zelwavedrv.dll") != std::string::npos; }

// The first value has no number: slot 0 is "wave", slot 1 is "wave1".
std::string Slot(int slot) { return slot == 0 ? "wave" : "wave" + std::to_string(slot); }

void AddSlot(int slot, const std::string& data) {
  RunCapturingOutput(
      std::string("reg.exe add \"") + kDrivers32 + "\" /v " + Slot(slot) + " /t REG_SZ /d " + data + " /f " + kOwnView,
      30000);
}

class Setup : public ::testing::Test {
 protected:
  // Runs after the members are constructed, so the sandbox is in place before anything is deleted.
  // Deleting a value that isn't there fails, and that result is ignored.
  void SetUp() override {
    RunCapturingOutput(std::string("reg.exe delete \"") + kRun + "\" /v Helvorin /f /reg:64", 30000);
    for (int slot = 0; slot < kWaveSlots; ++slot)
      for (const char* view : {kOwnView, kOtherView})
        RunCapturingOutput(std::string("reg.exe delete \"") + kDrivers32 + "\" /v " + Slot(slot) + " /f " + view,
                           30000);
  }

  int Run(const std::string& command) const { return RunProgram(setup_, command); }

  // Covers both views of Drivers32, because SetUp deletes from both.
  RegistrySandbox registry{
      {{HKEY_LOCAL_MACHINE, kDrivers32Path},
       {HKEY_LOCAL_MACHINE, L"Software\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32"},
       {HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey}}};
  std::string setup_ = [] {
    std::wstring folder = ExecutableFolder();
    return std::string(folder.begin(), folder.end()) + "zelwavedrv-setup.exe";
  }();
};

// With wave and wave2 occupied, the first gap is wave1, so the install must fill the gap and not
// append after the last value.
TEST_F(Setup, InstallTakesTheFirstFreeValueOfItsViewAndRemoveGivesItBack) {
  AddSlot(0, "other.drv");
  AddSlot(2, "another.drv");
  ASSERT_FALSE(RegValue(kDrivers32, "wave", kOwnView).empty());
  EXPECT_EQ(1, Run("status")) << "not installed yet";

  ASSERT_EQ(0, Run("install"));
  EXPECT_TRUE(NamesHostDriver(RegValue(kDrivers32, "wave1", kOwnView)));
  EXPECT_TRUE(RegValue(kDrivers32, "wave1", kOtherView).empty()) << "nothing in the other kind of process's view";
  EXPECT_FALSE(NamesHostDriver(RegValue(kDrivers32, "wave", kOwnView)));
  EXPECT_FALSE(RegValue(kRun, "Helvorin", "/reg:64").empty()) << "the plug-in's DRV_INSTALL ran";

  std::string again = RunCapturingOutput("\"" + setup_ + "\" install", 30000);
  EXPECT_NE(std::string::npos, again.find("already installed")) << again;
  EXPECT_EQ(0, Run("install")) << "a second install is no failure";
  // wave, wave1 and wave2 are in use by now, so a second entry would have landed in wave3.
  EXPECT_TRUE(RegValue(kDrivers32, "wave3", kOwnView).empty()) << "and writes no second value";
  EXPECT_EQ(0, Run("status"));

  ASSERT_EQ(0, Run("remove"));
  EXPECT_TRUE(RegValue(kDrivers32, "wave1", kOwnView).empty());
  EXPECT_NE(std::string::npos, RegValue(kDrivers32, "wave", kOwnView).find("other.drv")) << "others' values stay";
  EXPECT_NE(std::string::npos, RegValue(kDrivers32, "wave2", kOwnView).find("another.drv"));
  EXPECT_TRUE(RegValue(kRun, "Helvorin", "/reg:64").empty()) << "the plug-in's DRV_REMOVE ran";
  EXPECT_EQ(1, Run("status"));
  EXPECT_EQ(0, Run("remove")) << "nothing left to remove";
}

TEST_F(Setup, ExitCodesSayWhy) {
  // Fills the program's own view only; free values in the other view must not help the install.
  for (int slot = 0; slot < kWaveSlots; ++slot) AddSlot(slot, "taken" + std::to_string(slot) + ".drv");
  EXPECT_EQ(5, Run("install")) << "every value taken";
  EXPECT_TRUE(RegValue(kRun, "Helvorin", "/reg:64").empty()) << "no DRV_INSTALL without a value";
  EXPECT_EQ(1, Run("status"));
  EXPECT_EQ(2, Run(""));
  // One letter short of a real command: commands must match in full.
  EXPECT_EQ(2, Run("instal"));
}

}  // namespace
