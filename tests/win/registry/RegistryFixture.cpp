/*
 * Prepares the driver's registry keys and log for each settings test, and reads back what the
 * driver left in both. The constructor configures the log, marks it and empties the driver's keys,
 * so a test starts without settings and stores what it needs. Registry access goes through Store
 * and Stored, which the DWORD variants build on. The log checks all work on Recent, the lines
 * behind mark_, so moving the mark decides what they count.
 */
#include "RegistryFixture.h"

#include <winternl.h>

#include <algorithm>

#include "ZelLog.h"

const std::wstring RegistryTest::kVol = std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol";
const std::wstring RegistryTest::kRec = std::wstring(RegistrySandbox::kRecordKey) + L"\\Rec";
const std::wstring RegistryTest::kWaveFormats = std::wstring(RegistrySandbox::kAudioKey) + L"\\WaveFormats";

RegistryTest::RegistryTest() {
  // The load sequence configures the log before any setting is touched; these
  // tests call the settings operations without it, so they do the same.
  LogConfigure(ZEL_MODULE_DRIVER, __FILE__, __LINE__, "C:\\windows\\system32\\XMavroServerExtensionLib.ini");
  // The mark comes after LogConfigure, so lines logged by the configuration are not counted as the
  // driver's.
  MarkLog();
  // Members are constructed before this body runs, so keys_ already guards the keys when they are
  // deleted.
  ClearDriverKeys();
}

void RegistryTest::ClearDriverKeys() {
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kPlaybackKey);
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey);
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey);
  RegistrySandbox::DeleteTree(HKEY_LOCAL_MACHINE, RegistrySandbox::kMachineSwitchKey);
}

std::optional<StoredValue> RegistryTest::Stored(HKEY root, const std::wstring& path, const wchar_t* name) {
  HKEY key;
  // KEY_WOW64_64KEY selects the 64-bit view whatever the bitness of the test process. Store uses
  // the same view.
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return {};
  StoredValue value;
  DWORD size = 0;
  // This first query only learns the size; the second fetches the data. A value of zero bytes
  // comes back as an empty vector, which differs from the empty optional of an absent one.
  LONG result = RegQueryValueExW(key, name, nullptr, &value.type, nullptr, &size);
  if (result == ERROR_SUCCESS) {
    value.data.resize(size);
    result = RegQueryValueExW(key, name, nullptr, &value.type, value.data.data(), &size);
    value.data.resize(size);
  }
  RegCloseKey(key);
  if (result != ERROR_SUCCESS) return {};
  return value;
}

std::optional<DWORD> RegistryTest::StoredDword(const std::wstring& path, const wchar_t* name) {
  auto value = Stored(HKEY_CURRENT_USER, path, name);
  // Strict on type and size: four bytes stored as REG_BINARY give nothing here.
  if (!value || value->type != REG_DWORD || value->data.size() != sizeof(DWORD)) return {};
  DWORD number;
  memcpy(&number, value->data.data(), sizeof number);
  return number;
}

void RegistryTest::Store(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data,
                         DWORD size) {
  HKEY key;
  // A failed ASSERT leaves only Store, and the calling test goes on.
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                                           &key, nullptr));
  // A null name creates just the key, without a value.
  LONG result = name ? RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size) : ERROR_SUCCESS;
  RegCloseKey(key);
  ASSERT_EQ(ERROR_SUCCESS, result);
}

void RegistryTest::StoreDword(const std::wstring& path, const wchar_t* name, DWORD value) {
  Store(HKEY_CURRENT_USER, path, name, REG_DWORD, &value, sizeof value);
}

std::vector<LogLine> RegistryTest::Recent() const {
  std::vector<LogLine> lines = log_.Lines();
  lines.erase(lines.begin(), lines.begin() + std::min(mark_, lines.size()));
  return lines;
}

size_t RegistryTest::Errors() const {
  size_t n = 0;
  for (auto& line : Recent())
    if (line.level == "ERROR") ++n;
  return n;
}

size_t RegistryTest::Logged(const std::string& level, const std::string& text) const {
  size_t n = 0;
  for (auto& line : Recent())
    if (line.level == level && line.text == text) ++n;
  return n;
}

bool RegistryTest::LoggedValue(const std::string& name, const std::string& value) const {
  for (auto& line : Recent()) {
    const std::string& t = line.text;
    // Only spaces may stand between name and value. With "Speed: " and "50", the text "Speed:
    // 50" matches, but "Speed: 150" does not, because its first character after the spaces lies
    // before the last two. The size check comes first so that the subtraction cannot wrap around.
    if (t.rfind(name, 0) == 0 && t.size() >= name.size() + value.size() &&
        t.compare(t.size() - value.size(), value.size(), value) == 0 &&
        t.find_first_not_of(' ', name.size()) == t.size() - value.size())
      return true;
  }
  return false;
}

bool RegistryTest::LoggedError(const std::string& text, unsigned long code) const {
  for (auto& line : Recent())
    if (line.level == "ERROR" && line.text.rfind(text, 0) == 0 &&
        line.text.find(std::to_string(code), text.size()) != std::string::npos)
      return true;
  return false;
}

std::optional<LogLine> RegistryTest::FirstWithText(const std::string& text) const {
  for (auto& line : Recent())
    if (line.text == text) return line;
  return {};
}
