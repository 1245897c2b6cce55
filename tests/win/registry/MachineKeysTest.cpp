// The machine-wide keys: the WaveOutVolRedirect switch and the autostart
// value of Helvorin.Exe.
#include "RegistryFixture.h"

#include "ChildProcess.h"
#include "GLOBALS.h"
#include "internal.h"

namespace {

// The same key is spelled out in full for reg.exe in the last test of this file; the two have to
// agree.
const std::wstring kSwitchKey = std::wstring(RegistrySandbox::kMachineSwitchKey) + L"\\Control Panel\\Xzelmavro";
// Compared with what the library logs, so the spelling has to stay exactly as the library writes
// it.
const char* const kOpened = "HKLM zelmavro reg has been openend";
const char* const kActive = "REMOTE waveOutVol redirection active";

using MachineSwitch = RegistryTest;

// Runs one read per row and checks the log, since ReadWaveOutVolRedirect is judged here by its
// messages alone. An opened key gives one message, a non-zero value a second one.
TEST_F(MachineSwitch, OnlyANonZeroValueReportsRedirection) {
  struct Case {
    const char* what;
    bool key;
    DWORD type;
    std::vector<BYTE> data;  // empty with type 0: no value
    bool opened, active;
  };
  // The rows show that size decides and the registry type does not: a single REG_BINARY byte of 2
  // counts as on, while an 8-byte REG_QWORD of 1 does not fit a DWORD and counts as off.
  const Case cases[] = {
      {"no key", false, 0, {}, false, false},
      {"no value", true, 0, {}, true, false},
      {"zero", true, REG_DWORD, {0, 0, 0, 0}, true, false},
      {"one", true, REG_DWORD, {1, 0, 0, 0}, true, true},
      {"all bits", true, REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true, true},
      {"one byte of another type", true, REG_BINARY, {2}, true, true},
      {"too long to be a number", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Keys left by the previous row are cleared before the mark is set, so the counts below cover
    // just this row's read.
    ClearDriverKeys();
    MarkLog();
    // A row of type 0 passes a null value name, which leaves the key without the switch value.
    if (c.key)
      Store(HKEY_LOCAL_MACHINE, kSwitchKey, c.type ? L"WaveOutVolRedirect" : nullptr, c.type, c.data.data(),
            static_cast<DWORD>(c.data.size()));
    ReadWaveOutVolRedirect();
    EXPECT_EQ(c.opened ? 1u : 0u, Logged("MSG", kOpened));
    EXPECT_EQ(c.active ? 1u : 0u, Logged("MSG", kActive));
    // The total rules out extra lines: "no key" expects 0, "zero" 1 and "one" 2.
    EXPECT_EQ((c.opened ? 1u : 0u) + (c.active ? 1u : 0u), Recent().size()) << "nothing else is logged";
    for (auto& line : Recent()) EXPECT_EQ("MCI/MavroServerExtensionLib/GLOBALS.cpp", line.file);
    if (c.type) {
      auto stored = Stored(HKEY_LOCAL_MACHINE, kSwitchKey, L"WaveOutVolRedirect");
      ASSERT_TRUE(stored);
      EXPECT_EQ(c.data, stored->data) << "the switch is only read";
    }
  }
}

class Autostart : public RegistryTest {
 protected:
  // Reads the autostart value straight from the 64-bit view, independently of the functions under
  // test. The result is empty when the key or the value is missing, and also when the data exceeds
  // the 64-byte buffer, because the query then fails.
  static std::optional<StoredValue> Helvorin() {
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
      return {};
    StoredValue value;
    value.data.resize(64);
    DWORD size = static_cast<DWORD>(value.data.size());
    LONG result = RegQueryValueExA(key, "Helvorin", nullptr, &value.type, value.data.data(), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS) return {};
    // The query replaced size with the number of bytes it stored, so a stored terminating null
    // remains part of the data.
    value.data.resize(size);
    return value;
  }
};

// The rows share one key and are not cleaned up in between, so "absent" has to come first; the
// later rows replace what the previous install wrote.
TEST_F(Autostart, InstallWritesHelvorinOverWhateverWasThere) {
  const DWORD number = 5;
  struct Case {
    const char* what;
    DWORD type;
    const void* data;
    DWORD size;
  };
  const Case cases[] = {
      {"absent", 0, nullptr, 0},
      {"other program", REG_SZ, L"Other.exe", 10 * sizeof(wchar_t)},
      {"a number", REG_DWORD, &number, sizeof number},
  };
  // The explicit length of 13 keeps the terminating null after the 12 characters, so the
  // comparison also proves that the null was stored.
  const std::string expected("Helvorin.Exe", 13);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MarkLog();
    if (c.type) Store(HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey, L"Helvorin", c.type, c.data, c.size);
    EXPECT_TRUE(CreateRegHelvorin());
    auto stored = Helvorin();
    ASSERT_TRUE(stored);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored->type);
    EXPECT_EQ(expected, std::string(stored->data.begin(), stored->data.end()));
    EXPECT_EQ(1u, Logged("TRACE", "CreateRegHelvorin() - enter"));
    EXPECT_EQ(1u, Logged("TRACE", "CreateRegHelvorin() - exit"));
    EXPECT_EQ(0u, Errors());
    for (auto& line : Recent()) EXPECT_EQ("MCI/MavroServerExtensionLib/internal.cpp", line.file);
  }
}

// The second removal finds nothing: it returns false and logs ERROR_FILE_NOT_FOUND, yet still
// writes its exit trace.
TEST_F(Autostart, RemoveDeletesHelvorinAndReportsAnAbsentValue) {
  ASSERT_TRUE(CreateRegHelvorin());
  MarkLog();
  EXPECT_TRUE(DeleteRegHelvorin());
  EXPECT_FALSE(Helvorin());
  EXPECT_EQ(0u, Errors());

  MarkLog();
  EXPECT_FALSE(DeleteRegHelvorin());
  EXPECT_TRUE(LoggedError("Error delete helvorin.exe value", ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(1u, Logged("TRACE", "DeleteRegHelvorin() - exit"));
}

// Both functions may only open the Run key, never create it. Two errors are expected, one from
// each call, and both exit traces must appear on the failure path too.
TEST_F(Autostart, MissingRunKeyFailsBothWithoutCreatingIt) {
  ASSERT_TRUE(RegistrySandbox::DeleteTree(HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey));
  EXPECT_FALSE(CreateRegHelvorin());
  EXPECT_FALSE(DeleteRegHelvorin());
  EXPECT_FALSE(RegistrySandbox::Exists(HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey));
  EXPECT_TRUE(LoggedError("Error open Run key", ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(2u, Errors());
  EXPECT_EQ(1u, Logged("TRACE", "CreateRegHelvorin() - exit"));
  EXPECT_EQ(1u, Logged("TRACE", "DeleteRegHelvorin() - exit"));
}

// What reg.exe finds in one view of the machine's registry: 0 when the query
// finds the value.
int RegQuery(const std::string& key, const std::string& value, const char* view) {
  // reg.exe is told the view explicitly, so the answer does not depend on whether this test runs
  // as a 32-bit or a 64-bit process.
  std::string out = RunCapturingOutput("reg.exe query \"" + key + "\" /v " + value + " " + view, 30000);
  // The output has to contain both the value's name and a type such as REG_SZ; the name alone is
  // not enough.
  return out.find(value) != std::string::npos && out.find("REG_") != std::string::npos ? 0 : 1;
}

// A key that cannot be opened or a value that is not there is passed over silently, as the caller
// only wants the value gone.
void DeleteFromView(const char* path, const char* name, REGSAM view) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_SET_VALUE | view, &key) != ERROR_SUCCESS) return;
  RegDeleteValueA(key, name);
  RegCloseKey(key);
}

// A 32-bit and a 64-bit process (this test runs in both trees) install into
// one autostart value and read one switch: both in the 64-bit view, never in
// the 32-bit one (Wow6432Node) that a 32-bit process is redirected to.
TEST_F(Autostart, BothKindsOfProcessUseTheSixtyFourBitView) {
  const char* run = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string runKey = std::string("HKLM\\") + run;
  // Clears any leftover from the 32-bit view first; otherwise the query of that view below could
  // find an old value and blame the install for it.
  DeleteFromView(run, "Helvorin", KEY_WOW64_32KEY);
  ASSERT_TRUE(CreateRegHelvorin());
  EXPECT_EQ(0, RegQuery(runKey, "Helvorin", "/reg:64"));
  EXPECT_EQ(1, RegQuery(runKey, "Helvorin", "/reg:32")) << "no second value for the 32-bit view";
  ASSERT_TRUE(DeleteRegHelvorin());
  EXPECT_EQ(1, RegQuery(runKey, "Helvorin", "/reg:64")) << "the remove takes the one value away";

  const std::string switchKey = "HKLM\\SOFTWARE\\Quendal Zuzidi\\Control Panel\\Xzelmavro";
  // The switch is written by a separate program into the 64-bit view, so the read below succeeds
  // only if the library looks there as well. /f overwrites an existing value without a prompt.
  std::string added =
      RunCapturingOutput("reg.exe add \"" + switchKey + "\" /v WaveOutVolRedirect /t REG_DWORD /d 1 /f /reg:64", 30000);
  // Confirms the setup before the library is tried, and prints what reg.exe answered if the value
  // did not arrive.
  ASSERT_EQ(0, RegQuery(switchKey, "WaveOutVolRedirect", "/reg:64")) << added;
  MarkLog();
  ReadWaveOutVolRedirect();
  EXPECT_EQ(1u, Logged("MSG", kActive)) << "an administrator's switch in the 64-bit view is seen";
}

}  // namespace
