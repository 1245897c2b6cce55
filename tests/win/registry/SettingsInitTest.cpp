// The settings initialisers of the load sequence: default keys, the shared
// speed and tone, and what they leave alone.
#include "RegistryFixture.h"

#include "GLOBALS.h"
#include "REGISTRY.h"

namespace {

using SettingsInit = RegistryTest;

// The bytes in memory order, lowest first, as the registry stores a REG_DWORD: 600 is 0x258 and
// becomes 58 02 00 00.
std::vector<BYTE> DwordBytes(DWORD value) {
  return std::vector<BYTE>(reinterpret_cast<BYTE*>(&value), reinterpret_cast<BYTE*>(&value) + 4);
}

void CreateVolatileKey(const std::wstring& path) {
  HKEY key;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                                           KEY_ALL_ACCESS, nullptr, &key, nullptr));
  RegCloseKey(key);
}

TEST_F(SettingsInit, FreshKeysGetTheirDefaultsWithTheirTypes) {
  EXPECT_TRUE(InitPlaybackKeys());
  EXPECT_TRUE(InitRecordKeys());

  struct Expected {
    const std::wstring& path;
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  // The default Format is 18 zero bytes, the size of a WAVEFORMATEX without extra information.
  const Expected expected[] = {
      {kVol, L"Speed", REG_DWORD, DwordBytes(50)},          {kVol, L"Tone", REG_DWORD, DwordBytes(50)},
      {kVol, L"Taskbar", REG_DWORD, DwordBytes(1)},         {kRec, L"Format", REG_BINARY, std::vector<BYTE>(18, 0)},
      {kRec, L"Buffersize", REG_DWORD, DwordBytes(1)},      {kRec, L"LevelUp_cdB", REG_DWORD, DwordBytes(600)},
      {kRec, L"LevelDown_cdB", REG_DWORD, DwordBytes(300)}, {kRec, L"LevelIntv_ms", REG_DWORD, DwordBytes(2000)},
  };
  for (const Expected& e : expected) {
    // Copying each wide character into a narrow one is enough for these names, which are plain
    // ASCII.
    SCOPED_TRACE(testing::Message() << std::string(e.name, e.name + wcslen(e.name)));
    auto stored = Stored(HKEY_CURRENT_USER, e.path, e.name);
    ASSERT_TRUE(stored);
    EXPECT_EQ(e.type, stored->type);
    EXPECT_EQ(e.data, stored->data);
  }
  for (const char* text : {"InitPlaybackKeys() - enter", "InitPlaybackKeys() - exit", "InitRecordKeys() - enter",
                           "InitRecordKeys() - exit"})
    EXPECT_EQ(1u, Logged("MSG", text)) << text;
}

TEST_F(SettingsInit, LoadOrderPublishesTheDefaultsToTheSharedBlock) {
  // Values other than the default 50, so the checks below can only pass if both were really
  // published.
  zelSharedBlock.dwGblSpeedPct = 1;
  zelSharedBlock.dwGblTonePct = 2;
  // The keys come first: InitPlaybackSharedData reads the values that this call creates.
  ASSERT_TRUE(InitPlaybackKeys());
  EXPECT_TRUE(InitPlaybackSharedData());
  EXPECT_EQ(50u, zelSharedBlock.dwGblSpeedPct);
  EXPECT_EQ(50u, zelSharedBlock.dwGblTonePct);
  EXPECT_EQ(1u, Logged("MSG", "InitPlaybackSharedData() - enter"));
  EXPECT_EQ(1u, Logged("MSG", "InitPlaybackSharedData() - exit"));
  EXPECT_TRUE(LoggedValue("Return: Speed: ", "50"));
  EXPECT_TRUE(LoggedValue("dwGblTonePct", "50"));
}

TEST_F(SettingsInit, ExistingPlaybackKeyIsNotRewritten) {
  StoreDword(kVol, L"Speed", 70);
  StoreDword(kVol, L"Tone", 30);
  EXPECT_TRUE(InitPlaybackKeys());
  EXPECT_EQ(70u, StoredDword(kVol, L"Speed"));
  EXPECT_EQ(30u, StoredDword(kVol, L"Tone"));
  // Taskbar was not stored and stays absent. Once the key exists, InitPlaybackKeys does not fill
  // in single missing values.
  EXPECT_FALSE(Stored(HKEY_CURRENT_USER, kVol, L"Taskbar"));
  EXPECT_TRUE(InitPlaybackSharedData());
  EXPECT_EQ(70u, zelSharedBlock.dwGblSpeedPct);
  EXPECT_EQ(30u, zelSharedBlock.dwGblTonePct);
}

// Speed or Tone that is not a 32-bit number is written with its default and
// published as 50; the next load finds the default and logs no error. A
// number is taken as it stands. Each row is tried on Speed and on Tone, with
// the other value a number that must stay.
TEST_F(SettingsInit, SpeedOrToneThatIsNotANumberGetsItsDefaultAndTheLoadGoesOn) {
  struct Case {
    const char* what;
    std::optional<DWORD> type;  // none: the value is deleted
    std::vector<BYTE> data;
    bool kept;
  };
  // Fitting into four bytes is not enough here: two bytes and the 3-byte text are replaced. The
  // type does not decide either, as four bytes of REG_BINARY are kept. The limits of a percentage
  // are not applied, so 1000 stays.
  const Case cases[] = {
      {"deleted", std::nullopt, {}, false},
      {"text fast", REG_SZ, {'f', 0, 'a', 0, 's', 0, 't', 0, 0, 0}, false},
      {"qword", REG_QWORD, {60, 0, 0, 0, 0, 0, 0, 0}, false},
      {"short text", REG_SZ, {'a', 0, 'b', 0, 0, 0}, false},  // 3 bytes to the driver
      {"two bytes", REG_BINARY, {60, 0}, false},
      {"dword", REG_DWORD, DwordBytes(60), true},
      {"dword out of percent", REG_DWORD, DwordBytes(1000), true},
      {"binary of four bytes", REG_BINARY, DwordBytes(60), true},
  };
  struct Setting {
    const wchar_t* name;
    std::string readError;
    std::string defaultWritten;
    // A pointer to member lets the same loop check either field of zelSharedBlock.
    DWORD ZELSHAREDBLOCK::*shared;
    const wchar_t* other;
    DWORD ZELSHAREDBLOCK::*otherShared;
  };
  const Setting settings[] = {
      {L"Speed", "Cannot get speed value", "Speed default value written: ", &ZELSHAREDBLOCK::dwGblSpeedPct, L"Tone",
       &ZELSHAREDBLOCK::dwGblTonePct},
      {L"Tone", "Cannot get tone value", "Tone default value written: ", &ZELSHAREDBLOCK::dwGblTonePct, L"Speed",
       &ZELSHAREDBLOCK::dwGblSpeedPct},
  };
  for (const Case& c : cases) {
    for (const Setting& s : settings) {
      SCOPED_TRACE(testing::Message() << c.what << " as " << std::string(s.name, s.name + wcslen(s.name)));
      // Starting without keys makes InitPlaybackKeys write fresh defaults, so a value repaired in
      // the row before cannot help this one.
      ClearDriverKeys();
      ASSERT_TRUE(InitPlaybackKeys());
      // 30 differs from the default 50, so resetting the wrong value would show.
      StoreDword(kVol, s.other, 30);
      if (c.type) {
        Store(HKEY_CURRENT_USER, kVol, s.name, *c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
      } else {
        // Only the value goes. The key stays, so the next InitPlaybackKeys leaves the gap and
        // InitPlaybackSharedData has to deal with it.
        ASSERT_EQ(ERROR_SUCCESS, RegDeleteKeyValueW(HKEY_CURRENT_USER, kVol.c_str(), s.name));
      }
      // The two low bytes are enough for the kept rows: 1000 is stored as E8 03, and 232 + 3 * 256
      // gives 1000 again. A kept value above 65535 would need the other bytes too.
      const DWORD expected = c.kept ? DWORD(c.data[0] | c.data[1] << 8) : 50;
      for (int load = 1; load <= 2; ++load) {
        SCOPED_TRACE(load);
        // Marked for each load, so that the error of the first is not counted against the second.
        MarkLog();
        // Neither 11 nor 22 is an expected result in any row, so a field that was not published is
        // noticed.
        zelSharedBlock = {11, 22};
        ASSERT_TRUE(InitPlaybackKeys());
        EXPECT_TRUE(InitPlaybackSharedData());
        EXPECT_EQ(expected, zelSharedBlock.*s.shared);
        EXPECT_EQ(30u, zelSharedBlock.*s.otherShared);
        EXPECT_EQ(30u, StoredDword(kVol, s.other));
        EXPECT_TRUE(
            LoggedValue("Return: " + std::string(s.name, s.name + wcslen(s.name)) + ": ", std::to_string(expected)));
        // Only the first load meets the bad value. It logs one error and writes 50, and the second
        // load must find that 50 and stay silent.
        const bool replaced = !c.kept && load == 1;
        EXPECT_EQ(replaced ? 1u : 0u, Logged("ERROR", s.readError));
        EXPECT_EQ(replaced, LoggedValue(s.defaultWritten, "50"));
        EXPECT_EQ(replaced ? 1u : 0u, Errors());
        auto stored = Stored(HKEY_CURRENT_USER, kVol, s.name);
        ASSERT_TRUE(stored);
        if (c.kept) {
          // A kept value is not rewritten in another form: four bytes of REG_BINARY stay
          // REG_BINARY after both loads.
          EXPECT_EQ(*c.type, stored->type);
          EXPECT_EQ(c.data, stored->data);
        } else {
          EXPECT_EQ(50u, StoredDword(kVol, s.name));
        }
      }
    }
  }
}

TEST_F(SettingsInit, SpeedAndToneOutsidePercentArePublishedAsTheyAre) {
  // 0 and 100 are the ends of the percent range, and the other rows lie above it, up to the
  // largest DWORD. None is cut to the range.
  const std::pair<DWORD, DWORD> cases[] = {{0, 100}, {101, 0xFFFFFFFFu}, {1000, 200}};
  for (auto [speed, tone] : cases) {
    SCOPED_TRACE(speed);
    MarkLog();
    // StoreDword creates the key when it is missing, so this test does not need InitPlaybackKeys
    // first.
    StoreDword(kVol, L"Speed", speed);
    StoreDword(kVol, L"Tone", tone);
    EXPECT_TRUE(InitPlaybackSharedData());
    EXPECT_EQ(speed, zelSharedBlock.dwGblSpeedPct);
    EXPECT_EQ(tone, zelSharedBlock.dwGblTonePct);
    EXPECT_TRUE(LoggedValue("Return: Speed: ", std::to_string(speed)));
    EXPECT_TRUE(LoggedValue("dwGblSpeedPct", std::to_string(speed)));
    EXPECT_TRUE(LoggedValue("Return: Tone: ", std::to_string(tone)));
    EXPECT_TRUE(LoggedValue("dwGblTonePct", std::to_string(tone)));
  }
}

TEST_F(SettingsInit, KeyThatCannotBeCreatedFailsItsInitialiser) {
  // Below a volatile key the registry refuses to create a lasting one.
  CreateVolatileKey(RegistrySandbox::kPlaybackKey);
  // Vol and Rec lie directly below these two keys, so each initialiser fails on its own parent.
  CreateVolatileKey(RegistrySandbox::kRecordKey);
  EXPECT_FALSE(InitPlaybackKeys());
  EXPECT_FALSE(InitRecordKeys());
  EXPECT_EQ(1u, Logged("ERROR", "Cannot create Playback key"));
  EXPECT_EQ(1u, Logged("ERROR", "Cannot create Record key"));
  // The exit line is logged on the failing path as well, once for each initialiser.
  EXPECT_EQ(1u, Logged("MSG", "InitPlaybackKeys() - exit"));
  EXPECT_EQ(1u, Logged("MSG", "InitRecordKeys() - exit"));
  EXPECT_FALSE(RegistrySandbox::Exists(HKEY_CURRENT_USER, kVol));
  EXPECT_FALSE(RegistrySandbox::Exists(HKEY_CURRENT_USER, kRec));
}

TEST_F(SettingsInit, ExistingRecordKeyKeepsFormatAndBuffersizeOrTheirAbsence) {
  const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 1, 11025, 22050, 2, 16, 0};
  for (bool withSettings : {true, false}) {
    SCOPED_TRACE(withSettings);
    ClearDriverKeys();
    // An empty key is enough to count as existing, so the second pass shows that missing Format
    // and Buffersize are not filled in.
    Store(HKEY_CURRENT_USER, kRec, nullptr, 0, nullptr, 0);
    if (withSettings) {
      Store(HKEY_CURRENT_USER, kRec, L"Format", REG_BINARY, &pcm, sizeof pcm);
      StoreDword(kRec, L"Buffersize", 4);
    }
    EXPECT_TRUE(InitRecordKeys());
    auto format = Stored(HKEY_CURRENT_USER, kRec, L"Format");
    EXPECT_EQ(withSettings, format.has_value());
    if (format) {
      EXPECT_EQ(0, memcmp(&pcm, format->data.data(), sizeof pcm));
    }
    // Without settings both sides are empty optionals, which compare equal, so this line also
    // checks that the value is absent.
    EXPECT_EQ(withSettings ? std::optional<DWORD>(4) : std::nullopt, StoredDword(kRec, L"Buffersize"));
    // The three levels are treated differently from Format and Buffersize: they get their defaults
    // even when the key was there before.
    EXPECT_EQ(600u, StoredDword(kRec, L"LevelUp_cdB"));
    EXPECT_EQ(300u, StoredDword(kRec, L"LevelDown_cdB"));
    EXPECT_EQ(2000u, StoredDword(kRec, L"LevelIntv_ms"));
  }
}

TEST_F(SettingsInit, LevelThatDoesNotFitFourBytesIsReplacedByItsDefault) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<BYTE> data;
    bool kept;
  };
  // Here the limit is only the size as the driver reads it. Anything up to four bytes is kept,
  // even an empty value, whatever its type. "abcd" with its zero makes 5 bytes and is replaced.
  // Speed and Tone are stricter and refuse shorter values.
  const Case cases[] = {
      {"dword", REG_DWORD, DwordBytes(123), true},
      {"two bytes", REG_BINARY, {7, 9}, true},
      {"empty", REG_BINARY, {}, true},
      {"short text", REG_SZ, {'a', 0, 'b', 0, 'c', 0, 0, 0}, true},  // "abc" is 4 bytes to the driver
      {"five bytes", REG_BINARY, {1, 2, 3, 4, 5}, false},
      {"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
      {"long text", REG_SZ, {'a', 0, 'b', 0, 'c', 0, 'd', 0, 0, 0}, false},
  };
  const std::pair<const wchar_t*, DWORD> levels[] = {
      {L"LevelUp_cdB", 600}, {L"LevelDown_cdB", 300}, {L"LevelIntv_ms", 2000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The keys are not cleared between rows, because storing replaces both type and data of each
    // level. It also means that InitRecordKeys finds an existing key in each row.
    for (auto [name, fallback] : levels)
      Store(HKEY_CURRENT_USER, kRec, name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
    EXPECT_TRUE(InitRecordKeys());
    for (auto [name, fallback] : levels) {
      auto stored = Stored(HKEY_CURRENT_USER, kRec, name);
      ASSERT_TRUE(stored);
      if (c.kept) {
        EXPECT_EQ(c.type, stored->type);
        EXPECT_EQ(c.data, stored->data);
      } else {
        // StoredDword gives a number only for REG_DWORD, so this checks that the default replaced
        // the type along with the data.
        EXPECT_EQ(fallback, StoredDword(kRec, name));
      }
    }
  }
}

}  // namespace
