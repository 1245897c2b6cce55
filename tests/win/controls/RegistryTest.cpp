// The controls read from the settings: the recording format (with the
// fallback to the format Windows prefers) and the buffer size.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>

#include <string>
#include <vector>

#include "GLOBALS.h"
#include "REGISTRY.h"
#include "RegistrySandbox.h"
#include "TestLog.h"
#include "WAVECUST.h"

namespace {

// Writes recording settings and Windows audio preferences into the registry, calls WaveGetFormat
// or WaveGetBufferSize, and compares the result code, the returned data and the log lines. The
// fixture clears both key trees before each test, so a value exists only if the test stored it.
// Format cases combine what the settings hold with whether a preferred format exists; buffer size
// cases vary one DWORD. The two formats differ in channels, rate and the values derived from them,
// so the returned bytes reveal their source.
const char* const kAudioKey = "Software\\Microsoft\\Multimedia\\Audio";
const char* const kWaveFormatsKey = "Software\\Microsoft\\Multimedia\\Audio\\WaveFormats";
const char* const kPreferredName = "Zel Test Preferred";

// The derived members agree with each other: one channel of 16 bits makes a block of 2 bytes, and
// 8000 blocks a second make 16000 bytes. For kPreferred it is 4 bytes times 44100, or 176400.
const WAVEFORMATEX kStored = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
const WAVEFORMATEX kPreferred = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};

// The members log and registry are constructed before SetUp runs, so the sandbox is in place when
// the keys are deleted.
class SettingsControls : public ::testing::Test {
 protected:
  void SetUp() override {
    hHeap = GetProcessHeap();  // as the load sequence leaves it
    RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kRecordKey);
    RegistrySandbox::DeleteTree(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey);
  }

  // RegSetKeyValueA creates the key if it is missing, so storing one value also makes the record
  // key exist. A failed assertion in here leaves only this helper, and the calling test goes on.
  static void StoreRecord(const char* name, DWORD type, const void* data, DWORD size) {
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, RegKeyPath(REGSERVICE_RECORD), name, type, data, size));
  }
  static void StorePreferred(const WAVEFORMATEX& format) {
    // The preferred format takes two entries: DefaultFormat holds a name, and the value of that
    // name under WaveFormats holds the binary format. With one of them missing the lookup has
    // nothing to end at. The string size counts the terminating zero, as REG_SZ data should.
    ASSERT_EQ(ERROR_SUCCESS, RegSetKeyValueA(HKEY_CURRENT_USER, kAudioKey, "DefaultFormat", REG_SZ, kPreferredName,
                                             static_cast<DWORD>(strlen(kPreferredName) + 1)));
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetKeyValueA(HKEY_CURRENT_USER, kWaveFormatsKey, kPreferredName, REG_BINARY, &format, sizeof format));
  }
  // Filtering by source path keeps lines logged by other modules out of the exact comparisons.
  std::vector<std::string> ControlTexts() const { return log.TextsFrom("MCI/MavroServerExtensionLib/WAVECUST.cpp"); }

  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// KeyOnly and Nothing both lack a Format value, but with KeyOnly the record key itself exists.
// NoFormat stores a complete structure whose tag counts as unknown, while ShortFormat stores a
// value too small to be a format.
enum class Stored { Nothing, KeyOnly, NoFormat, Format, ShortFormat };

struct FormatCase {
  const char* name;
  Stored stored;
  bool preferred;
  MMRESULT result;
  // Left null for the failing cases, where the contents of the caller's buffer are not specified
  // by the test.
  const WAVEFORMATEX* expected;  // null: not looked at
  std::vector<std::string> texts;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class RecordingFormat : public SettingsControls, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(RecordingFormat, ComesFromTheSettingsOrFromWindows) {
  const FormatCase& c = GetParam();
  switch (c.stored) {
    case Stored::Nothing:
      break;
    case Stored::KeyOnly:
      // The four bytes are the DWORD 1 in little-endian order. The value itself is irrelevant
      // here; it is stored to bring the key into being without a Format value.
      StoreRecord("Buffersize", REG_DWORD, "\1\0\0\0", 4);
      break;
    case Stored::NoFormat:
      StoreRecord("Format", REG_BINARY, &NoFormat, sizeof NoFormat);
      break;
    case Stored::Format:
      StoreRecord("Format", REG_BINARY, &kStored, sizeof kStored);
      break;
    case Stored::ShortFormat:
      // Four bytes cover just the tag and the channel count of an 18-byte format. The tag is a
      // valid PCM tag, so the fallback must come from the size and not from the tag.
      StoreRecord("Format", REG_BINARY, &kStored, 4);
      break;
  }
  if (c.preferred) StorePreferred(kPreferred);

  WAVEFORMATEX format;
  // The fill makes a member that was never written differ from the expected format in the memcmp.
  memset(&format, 0xCC, sizeof format);
  EXPECT_EQ(c.result, WaveGetFormat(&format, sizeof format));
  if (c.expected) {
    // WAVEFORMATEX is packed to 18 bytes with no padding, so comparing raw memory is exact.
    EXPECT_EQ(0, memcmp(c.expected, &format, sizeof format));
  }
  EXPECT_EQ(c.texts, ControlTexts());
}

const char* const kEnter = "WaveGetFormat() - enter";
const char* const kExit = "WaveGetFormat() - exit";
const char* const kTagUnknown = "Format tag unknown in extension settings";
const char* const kNotInSettings = "Error get format from extension settings";
const char* const kNotInWindows = "Error getting format from Audio Properties";

// A usable stored format wins, and its log is the same with or without a preferred one. Otherwise
// the log says why the settings were passed over: kTagUnknown for a complete value with an unknown
// tag, kNotInSettings for a value that is missing or short. Only when Windows has no format either
// does kNotInWindows follow and the call return MMSYSERR_READERROR.
INSTANTIATE_TEST_SUITE_P(
    Sources, RecordingFormat,
    ::testing::Values(FormatCase{"Stored", Stored::Format, true, MMSYSERR_NOERROR, &kStored, {kEnter, kExit}},
                      FormatCase{
                          "StoredWithoutPreferred", Stored::Format, false, MMSYSERR_NOERROR, &kStored, {kEnter, kExit}},
                      FormatCase{"NoFormatGivesPreferred",
                                 Stored::NoFormat,
                                 true,
                                 MMSYSERR_NOERROR,
                                 &kPreferred,
                                 {kEnter, kTagUnknown, kExit}},
                      FormatCase{"NoValueGivesPreferred",
                                 Stored::KeyOnly,
                                 true,
                                 MMSYSERR_NOERROR,
                                 &kPreferred,
                                 {kEnter, kNotInSettings, kExit}},
                      FormatCase{"NoKeyGivesPreferred",
                                 Stored::Nothing,
                                 true,
                                 MMSYSERR_NOERROR,
                                 &kPreferred,
                                 {kEnter, kNotInSettings, kExit}},
                      FormatCase{"ShortValueGivesPreferred",
                                 Stored::ShortFormat,
                                 true,
                                 MMSYSERR_NOERROR,
                                 &kPreferred,
                                 {kEnter, kNotInSettings, kExit}},
                      FormatCase{"NoFormatAndNoPreferred",
                                 Stored::NoFormat,
                                 false,
                                 MMSYSERR_READERROR,
                                 nullptr,
                                 {kEnter, kTagUnknown, kNotInWindows, kExit}},
                      FormatCase{"NothingAnywhere",
                                 Stored::Nothing,
                                 false,
                                 MMSYSERR_READERROR,
                                 nullptr,
                                 {kEnter, kNotInSettings, kNotInWindows, kExit}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsControls, FormatBufferSmallerThanAFormatIsRefusedUntouched) {
  // Both sources are filled, so the refusal can come only from the arguments and not from a
  // missing format.
  StoreRecord("Format", REG_BINARY, &kStored, sizeof kStored);
  StorePreferred(kPreferred);
  std::vector<uint8_t> buffer(32, 0xCC);
  // A format takes 18 bytes, so 17 is the largest size that is too small. The vector has 32 bytes,
  // which lets the later comparison notice a write beyond the size passed in as well.
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetFormat(reinterpret_cast<LPWAVEFORMATEX>(buffer.data()), 17));
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetFormat(nullptr, 18));
  EXPECT_EQ(std::vector<uint8_t>(32, 0xCC), buffer);
  EXPECT_EQ((std::vector<std::string>{kEnter, kExit, kEnter, kExit}), ControlTexts());
}

TEST_F(SettingsControls, LargerFormatBufferTakesTheWholeStoredValue) {
  // A format with two bytes of extra information behind it.
  std::vector<uint8_t> stored(20, 0);
  WAVEFORMATEX head = kStored;
  // cbSize counts the bytes behind the 18-byte structure, so 18 + 2 gives the 20 bytes stored.
  head.cbSize = 2;
  memcpy(stored.data(), &head, sizeof head);
  stored[18] = 0x12;
  stored[19] = 0x34;
  StoreRecord("Format", REG_BINARY, stored.data(), static_cast<DWORD>(stored.size()));
  std::vector<uint8_t> buffer(40, 0xCC);
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetFormat(reinterpret_cast<LPWAVEFORMATEX>(buffer.data()), 40));
  EXPECT_EQ(stored, std::vector<uint8_t>(buffer.begin(), buffer.begin() + 20));
  // The first byte behind the stored value keeps its fill: the size of 40 is a limit, not the
  // number of bytes written.
  EXPECT_EQ(0xCC, buffer[20]);
}

// With present false no value is stored, and the member value is ignored.
struct BufferSizeCase {
  const char* name;
  bool present;
  DWORD value;
  DWORD expected;
  const char* error;  // null: no line between enter and exit
};

void PrintTo(const BufferSizeCase& c, std::ostream* os) { *os << c.name; }

class BufferSize : public SettingsControls, public ::testing::WithParamInterface<BufferSizeCase> {};

TEST_P(BufferSize, IsOneToFiveElseOne) {
  const BufferSizeCase& c = GetParam();
  // Creates the record key in every case, so MissingSilent meets a key without the value. The
  // missing key has its own test further down.
  StoreRecord("Format", REG_BINARY, &NoFormat, sizeof NoFormat);
  if (c.present) StoreRecord("Buffersize", REG_DWORD, &c.value, sizeof c.value);
  DWORD bufferSize = 0xA5A5A5A5;
  // An out-of-range value is no error for the caller: the call still succeeds and delivers 1.
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetBufferSize(&bufferSize));
  EXPECT_EQ(c.expected, bufferSize);
  std::vector<std::string> texts = {"WaveGetBufferSize() - enter"};
  if (c.error) texts.push_back(c.error);
  texts.push_back("WaveGetBufferSize() - exit");
  EXPECT_EQ(texts, ControlTexts());
}

// The accepted range is probed at both ends and just outside, with 0 and 6. The largest DWORD is
// logged as 4294967295, so it is treated as unsigned and not as -1. A missing value gives the same
// 1 as a bad one, but without a log line.
INSTANTIATE_TEST_SUITE_P(
    Values, BufferSize,
    ::testing::Values(BufferSizeCase{"One", true, 1, 1, nullptr}, BufferSizeCase{"Three", true, 3, 3, nullptr},
                      BufferSizeCase{"Five", true, 5, 5, nullptr},
                      BufferSizeCase{"ZeroLogged", true, 0, 1, "Buffersize value out of range (code 0)"},
                      BufferSizeCase{"SixLogged", true, 6, 1, "Buffersize value out of range (code 6)"},
                      BufferSizeCase{"HugeLogged", true, 0xFFFFFFFF, 1,
                                     "Buffersize value out of range (code 4294967295)"},
                      BufferSizeCase{"MissingSilent", false, 0, 1, nullptr}),
    [](const ::testing::TestParamInfo<BufferSizeCase>& info) { return std::string(info.param.name); });

TEST_F(SettingsControls, BufferSizeWithoutRecordKeyIsOne) {
  // Starts at 0, so the 1 expected below must have been written by the call.
  DWORD bufferSize = 0;
  EXPECT_EQ(MMSYSERR_NOERROR, WaveGetBufferSize(&bufferSize));
  EXPECT_EQ(1u, bufferSize);
  EXPECT_EQ(MMSYSERR_INVALPARAM, WaveGetBufferSize(nullptr));
}

}  // namespace
