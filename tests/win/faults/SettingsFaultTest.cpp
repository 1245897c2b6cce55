// Settings keys missing, or values of the wrong kind left by someone else:
// the driver loads or refuses to in bounded time, never reads beyond what a
// value holds, and a device it loads with still records.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "Application.h"
#include "ClientProcess.h"
#include "RegistrySandbox.h"
#include "TestLog.h"

namespace {

// The driver's keys: Vol below the playback key, Rec below the record key.
const std::wstring kVol = std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol";
const std::wstring kRec = std::wstring(RegistrySandbox::kRecordKey) + L"\\Rec";

struct RegValue {
  const std::wstring& key;
  const wchar_t* name;
  DWORD type;
  std::vector<BYTE> data;
};

struct SettingsCase {
  const char* name;
  std::vector<RegValue> values;  // written after both keys are removed (none: the keys stay missing)
  LRESULT load;                  // what DRV_LOAD gives, the first time and the next
  DWORD bufferSize;              // what WIDM_GETBUFFERSIZE answers after a good load
};

std::vector<BYTE> Dword(DWORD v) { return {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}; }
std::vector<BYTE> Wide(const wchar_t* s) {
  const BYTE* p = reinterpret_cast<const BYTE*>(s);
  return {p, p + (wcslen(s) + 1) * sizeof(wchar_t)};
}

// A playback key complete but for the value of each row; a record key that
// exists keeps whatever it holds.
std::vector<RegValue> Playback(DWORD speedType, std::vector<BYTE> speed) {
  return {{kVol, L"Speed", speedType, speed},
          {kVol, L"Tone", REG_DWORD, Dword(50)},
          {kVol, L"Taskbar", REG_DWORD, Dword(1)}};
}

std::vector<RegValue> WithRecord(std::vector<RegValue> values, RegValue record) {
  values.push_back(record);
  return values;
}

std::ostream& operator<<(std::ostream& out, const SettingsCase& c) { return out << c.name; }

const SettingsCase kCases[] = {
    {"KeysMissing", {}, 1, 1},
    // Speed or Tone that is not a number is written with its default: the load goes on.
    {"SpeedAsText", Playback(REG_SZ, Wide(L"fifty percent")), 1, 1},
    {"SpeedAsQword", Playback(REG_QWORD, {50, 0, 0, 0, 0, 0, 0, 0}), 1, 1},
    {"SpeedDeleted", {{kVol, L"Tone", REG_DWORD, Dword(50)}, {kVol, L"Taskbar", REG_DWORD, Dword(1)}}, 1, 1},
    {"BuffersizeAsLongBinary",
     WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Buffersize", REG_BINARY, {3, 0, 0, 0, 9, 9, 9, 9}}), 1, 1},
    {"BuffersizeAsText", WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Buffersize", REG_SZ, {'b', 'i', 'g', 0}}),
     1, 1},
    {"BuffersizeOutOfRange", WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Buffersize", REG_DWORD, Dword(77)}), 1,
     1},
    {"FormatOfFiveBytes", WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Format", REG_BINARY, {1, 0, 1, 0, 0x40}}),
     1, 1},
    {"FormatAsNumber", WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Format", REG_DWORD, Dword(1)}), 1, 1},
};

void Prepare(const SettingsCase& row) {
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kPlaybackKey);
  RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey);
  for (auto& v : row.values) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, v.key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, v.name, 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size())));
    RegCloseKey(key);
  }
}

class SettingsFaults : public ::testing::TestWithParam<SettingsCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(SettingsFaults, LoadAnswersInTimeAndAGoodLoadStillRecords) {
  const SettingsCase& row = GetParam();
  Prepare(row);
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  Application app(Device::In);
  DWORD start = GetTickCount();
  LRESULT loaded = app.Load();
  EXPECT_LE(GetTickCount() - start, 10000u);
  EXPECT_EQ(row.load, loaded);
  DWORD speed = 0, speedSize = sizeof speed;
  EXPECT_EQ(ERROR_SUCCESS,
            RegGetValueW(HKEY_CURRENT_USER, kVol.c_str(), L"Speed", RRF_RT_REG_DWORD, nullptr, &speed, &speedSize));
  EXPECT_EQ(50u, speed);
  if (loaded == 1) {
    DWORD size = 0xABABABAB;
    EXPECT_EQ(MMSYSERR_NOERROR, app.Message(WIDM_GETBUFFERSIZE, reinterpret_cast<DWORD_PTR>(&size)));
    EXPECT_EQ(row.bufferSize, size);

    // The format query takes nothing from a value too short to be a format:
    // it answers with a whole format of its own or says it has none.
    std::vector<BYTE> format(sizeof(WAVEFORMATEX) + 8, 0xAB);
    DWORD result = app.Message(WIDM_GETFORMAT, reinterpret_cast<DWORD_PTR>(format.data()), sizeof(WAVEFORMATEX));
    if (result == MMSYSERR_NOERROR) {
      EXPECT_NE(0, reinterpret_cast<WAVEFORMATEX*>(format.data())->wFormatTag);
    } else {
      EXPECT_EQ(static_cast<DWORD>(MMSYSERR_READERROR), result);
    }
    for (size_t i = sizeof(WAVEFORMATEX); i < format.size(); ++i) EXPECT_EQ(0xAB, format[i]) << "byte " << i;

    ASSERT_EQ(MMSYSERR_NOERROR, app.Open());
    app.Queue(2, 640);
    app.Start();
    EXPECT_TRUE(app.WaitUntilSettled(10000));
    EXPECT_EQ(MMSYSERR_NOERROR, app.Close());
    Verdict v = app.Book();
    EXPECT_EQ(0u, v.missing + v.duplicates + v.unknown + v.errors) << v.Describe();
  }
  EXPECT_EQ(1, app.Free());
  // The next load finds what the first one left.
  EXPECT_EQ(row.load, app.Load());
  EXPECT_EQ(1, app.Free());
}

INSTANTIATE_TEST_SUITE_P(Settings, SettingsFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SettingsCase>& info) { return info.param.name; });

// A Buffersize that is no number is mended at the first load, as Speed and
// Tone are: logged once, written with the default; the next load finds a
// number and says nothing. A number out of range is the user's and stays.
struct MendCase {
  const char* name;
  DWORD type;
  std::vector<BYTE> data;
  size_t mendedLines;
  DWORD after;
  DWORD afterType;
};

std::ostream& operator<<(std::ostream& out, const MendCase& c) { return out << c.name; }

class BuffersizeMend : public ::testing::TestWithParam<MendCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  TestLog log{"value"};
};

TEST_P(BuffersizeMend, ANonNumberIsWrittenWithItsDefaultOnce) {
  const MendCase& c = GetParam();
  SettingsCase row{c.name, WithRecord(Playback(REG_DWORD, Dword(50)), {kRec, L"Buffersize", c.type, c.data}), 1, 1};
  Prepare(row);
  ClientProcess client("--fast");
  ASSERT_TRUE(client.Started());
  Application app(Device::In);
  for (int load = 0; load < 2; ++load) {
    ASSERT_EQ(1, app.Load());
    DWORD size = 0xABABABAB;
    EXPECT_EQ(MMSYSERR_NOERROR, app.Message(WIDM_GETBUFFERSIZE, reinterpret_cast<DWORD_PTR>(&size)));
    EXPECT_EQ(1u, size);
    EXPECT_EQ(1, app.Free());
  }
  EXPECT_EQ(c.mendedLines, log.Count("Cannot get buffersize value"));
  size_t written = 0;
  for (const LogLine& line : log.Lines())
    if (line.level == "VALUE" && line.text.rfind("Buffersize default value written:", 0) == 0 &&
        line.text.back() == '1')
      ++written;
  EXPECT_EQ(c.mendedLines, written);
  EXPECT_FALSE(log.Contains("Buffersize value out of range (code 6777186)")) << "a text's bytes taken for a number";
  DWORD value = 0, size = sizeof value, type = REG_NONE;
  EXPECT_EQ(ERROR_SUCCESS,
            RegGetValueW(HKEY_CURRENT_USER, kRec.c_str(), L"Buffersize", RRF_RT_ANY, &type, &value, &size));
  EXPECT_EQ(c.afterType, type);
  EXPECT_EQ(c.after, value);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BuffersizeMend,
                         ::testing::Values(MendCase{"Text", REG_SZ, {'b', 'i', 'g', 0}, 1, 1, REG_DWORD},
                                           MendCase{
                                               "LongBinary", REG_BINARY, {3, 0, 0, 0, 9, 9, 9, 9}, 1, 1, REG_DWORD},
                                           MendCase{"Qword", REG_QWORD, {3, 0, 0, 0, 0, 0, 0, 0}, 1, 1, REG_DWORD},
                                           MendCase{"OutOfRange", REG_DWORD, {77, 0, 0, 0}, 0, 77, REG_DWORD}),
                         [](const ::testing::TestParamInfo<MendCase>& info) { return info.param.name; });

}  // namespace
