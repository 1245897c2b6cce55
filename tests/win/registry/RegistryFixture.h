// Common ground of the settings tests: the driver's keys guarded, a log of
// their own, and small readers of what the driver left in the registry.
#pragma once

#include "ProcessHandles.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "RegistrySandbox.h"
#include "TestLog.h"

struct StoredValue {
  DWORD type = 0;
  std::vector<BYTE> data;
};

class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest();

  // The value as stored, or nothing when the key or value is absent.
  static std::optional<StoredValue> Stored(HKEY root, const std::wstring& path, const wchar_t* name);
  static std::optional<DWORD> StoredDword(const std::wstring& path, const wchar_t* name);
  static void Store(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD size);
  static void StoreDword(const std::wstring& path, const wchar_t* name, DWORD value);
  static void ClearDriverKeys();

  // The helpers below look only at lines logged after the last mark.
  void MarkLog() { mark_ = log_.Lines().size(); }
  std::vector<LogLine> Recent() const;
  size_t Errors() const;
  // Lines of the given level with exactly this text.
  size_t Logged(const std::string& level, const std::string& text) const;
  // A value line: its text begins with the name and ends with the value.
  bool LoggedValue(const std::string& name, const std::string& value) const;
  // An error line with this text and code.
  bool LoggedError(const std::string& text, unsigned long code) const;
  std::optional<LogLine> FirstWithText(const std::string& text) const;

  TestLog log_;
  size_t mark_ = 0;
  // One sandbox for every key: backups are numbered per sandbox, so two in one
  // process would overwrite each other's. The driver creates the settings keys
  // with their parents, so the parent common to both is what is guarded.
  RegistrySandbox keys_{{{HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Applets"},
                         {HKEY_CURRENT_USER, RegistrySandbox::kAudioKey},
                         {HKEY_LOCAL_MACHINE, RegistrySandbox::kMachineSwitchKey},
                         {HKEY_LOCAL_MACHINE, RegistrySandbox::kRunKey}}};

  static const std::wstring kVol;
  static const std::wstring kRec;
  static const std::wstring kWaveFormats;
};

// Handles of this process, counted by the system's handle table.
