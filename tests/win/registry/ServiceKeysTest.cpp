// OpenRegKey, ReadRegValue, WriteRegValue and ValidateRegKey on the two
// services' keys.
#include "RegistryFixture.h"

#include "GLOBALS.h"
#include "REGISTRY.h"
#include "internal.h"

namespace {

using ServiceKeys = RegistryTest;

const DWORD kUnknownServices[] = {0, 3, 0x80000001u, 0xFFFFFFFFu};

TEST_F(ServiceKeys, UnknownServiceGivesBadServiceWithoutTouchingTheRegistry) {
  // Both services' keys exist with a known Speed, so a call that wrongly fell through to either
  // key would change a 50 and be caught after the loop.
  StoreDword(kVol, L"Speed", 50);
  StoreDword(kRec, L"Speed", 50);
  for (DWORD service : kUnknownServices) {
    SCOPED_TRACE(service);
    // A made-up handle that is compared but never used. It shows that a refused OpenRegKey leaves
    // the caller's variable as it was.
    HKEY key = reinterpret_cast<HKEY>(0x1234);
    EXPECT_EQ(REGERR_BADSERVICE, OpenRegKey(service, &key));
    EXPECT_EQ(reinterpret_cast<HKEY>(0x1234), key);

    DWORD buffer = 0xA5A5A5A5, size = sizeof buffer;
    EXPECT_EQ(REGERR_BADSERVICE, ReadRegValue(service, "Speed", &buffer, &size));
    EXPECT_EQ(0xA5A5A5A5u, buffer);
    EXPECT_EQ(sizeof buffer, size);

    DWORD seven = 7;
    EXPECT_EQ(REGERR_BADSERVICE, WriteRegValue(service, "Speed", REG_DWORD, &seven, sizeof seven));
    EXPECT_EQ(REGERR_BADSERVICE, ValidateRegKey(service));
    EXPECT_TRUE(LoggedValue("Service: ", std::to_string(service)));
  }
  // Comparing with the optional also fails when the value has disappeared, not just when it has
  // changed.
  EXPECT_EQ(50u, StoredDword(kVol, L"Speed"));
  EXPECT_EQ(50u, StoredDword(kRec, L"Speed"));
  // Contains and Count are asked of log_ directly, not of the lines after the mark. Equal counts
  // of enter and exit show that ValidateRegKey logs its exit on the refused path too.
  EXPECT_FALSE(log_.Contains("Error opening HKCU key"));
  EXPECT_FALSE(log_.Contains("Return value"));
  EXPECT_EQ(log_.Count("ValidateRegKey() - enter"), log_.Count("ValidateRegKey() - exit"));
}

TEST_F(ServiceKeys, MissingKeyDoesNotOpenAndLogsTheSystemResult) {
  for (DWORD service : {REGSERVICE_PLAYBACK, REGSERVICE_RECORD}) {
    SCOPED_TRACE(service);
    HKEY key;
    EXPECT_EQ(REGERR_OPENKEY, OpenRegKey(service, &key));
    DWORD buffer = 0, size = sizeof buffer;
    EXPECT_EQ(REGERR_OPENKEY, ReadRegValue(service, "Speed", &buffer, &size));
    // Writing does not create a missing key. The Exists checks at the end of the test confirm that
    // none of the four calls did.
    EXPECT_EQ(REGERR_OPENKEY, WriteRegValue(service, "Speed", REG_DWORD, &buffer, sizeof buffer));
    EXPECT_EQ(REGERR_OPENKEY, ValidateRegKey(service));
  }
  EXPECT_TRUE(LoggedError("Error opening HKCU key", ERROR_FILE_NOT_FOUND));
  // Four calls for each of the two services return REGERR_OPENKEY, but one line per service is
  // expected, so 2 and not 8.
  EXPECT_EQ(2u, Logged("MSG", "Return value REGERR_OPENKEY"));
  EXPECT_EQ(0u, Logged("MSG", "Return value REGERR_NOERROR"));
  EXPECT_FALSE(RegistrySandbox::Exists(HKEY_CURRENT_USER, kVol));
  EXPECT_FALSE(RegistrySandbox::Exists(HKEY_CURRENT_USER, kRec));
}

TEST_F(ServiceKeys, ValuesRoundTripThroughEachServicesOwnKey) {
  struct Case {
    DWORD service;
    std::wstring path;
    std::wstring other;
  };
  for (const Case& c : {Case{REGSERVICE_PLAYBACK, kVol, kRec}, Case{REGSERVICE_RECORD, kRec, kVol}}) {
    SCOPED_TRACE(c.service);
    ClearDriverKeys();
    Store(HKEY_CURRENT_USER, c.path, nullptr, 0, nullptr, 0);
    // The other service's key exists as well, so a value written to the wrong place would really
    // land there and be found by the check below.
    Store(HKEY_CURRENT_USER, c.other, nullptr, 0, nullptr, 0);
    EXPECT_EQ(REGERR_NOERROR, ValidateRegKey(c.service));

    DWORD written = 1234;
    EXPECT_EQ(REGERR_NOERROR, WriteRegValue(c.service, "Number", REG_DWORD, &written, sizeof written));
    EXPECT_EQ(1234u, StoredDword(c.path, L"Number"));
    EXPECT_FALSE(Stored(HKEY_CURRENT_USER, c.other, L"Number"));

    DWORD read = 0, size = sizeof read;
    EXPECT_EQ(REGERR_NOERROR, ReadRegValue(c.service, "Number", &read, &size));
    EXPECT_EQ(1234u, read);
    EXPECT_EQ(sizeof read, size);

    HKEY key = nullptr;
    // OpenRegKey hands over an open key that the caller has to close. Querying through it proves
    // that it is the key just written to.
    ASSERT_EQ(REGERR_NOERROR, OpenRegKey(c.service, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExA(key, "Number", nullptr, nullptr, nullptr, nullptr));
    RegCloseKey(key);
  }
  EXPECT_EQ(2u, Logged("MSG", "Return value REGERR_NOERROR"));
}

TEST_F(ServiceKeys, ReadTakesAnyTypeThatFitsAndFailsOnAbsentOrLongerValues) {
  const BYTE eight[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  Store(HKEY_CURRENT_USER, kRec, L"Long", REG_BINARY, eight, sizeof eight);
  // Three wide characters with the zero make 6 bytes in the registry. The driver reads them as
  // one-byte text of 3 bytes, which is why they fit a buffer of 4.
  Store(HKEY_CURRENT_USER, kRec, L"Text", REG_SZ, L"ab", 3 * sizeof(wchar_t));

  BYTE buffer[4] = {};
  DWORD size = sizeof buffer;
  EXPECT_EQ(REGERR_QUERYVALUE, ReadRegValue(REGSERVICE_RECORD, "Long", buffer, &size));
  // The size goes in as capacity and comes out as length, so it is set again before each call.
  // Otherwise the result of the last call would pass as the size of the buffer.
  size = sizeof buffer;
  EXPECT_EQ(REGERR_QUERYVALUE, ReadRegValue(REGSERVICE_RECORD, "Absent", buffer, &size));

  size = sizeof buffer;
  EXPECT_EQ(REGERR_NOERROR, ReadRegValue(REGSERVICE_RECORD, "Text", buffer, &size));
  EXPECT_EQ(3u, size);
  EXPECT_STREQ("ab", reinterpret_cast<char*>(buffer));
}

TEST_F(ServiceKeys, RefusedWriteGivesSetValue) {
  Store(HKEY_CURRENT_USER, kVol, nullptr, 0, nullptr, 0);
  // The registry refuses data at an address it cannot read.
  const void* unreadable = reinterpret_cast<const void*>(0x10);
  EXPECT_EQ(REGERR_SETVALUE, WriteRegValue(REGSERVICE_PLAYBACK, "Speed", REG_DWORD, unreadable, 4));
  EXPECT_FALSE(Stored(HKEY_CURRENT_USER, kVol, L"Speed"));
}

// Goes through the successful and the failing paths, since a handle could be left open on either.
// The initialisers come first because they create the keys that the later calls open. Reading
// "Absent" fails after its key was opened, and the second DeleteRegHelvorin finds nothing left to
// delete.
void EveryRegistryOperationOnce() {
  InitPlaybackKeys();
  InitPlaybackSharedData();
  InitRecordKeys();
  ReadWaveOutVolRedirect();
  DWORD value = 0, size = sizeof value;
  ReadRegValue(REGSERVICE_RECORD, "Buffersize", &value, &size);
  WriteRegValue(REGSERVICE_PLAYBACK, "Taskbar", REG_DWORD, &value, sizeof value);
  ValidateRegKey(REGSERVICE_PLAYBACK);
  ReadRegValue(REGSERVICE_PLAYBACK, "Absent", &value, &size);
  WAVEFORMATEX format = {};
  GetRegPreferredFormat(&format, sizeof format);
  CreateRegHelvorin();
  DeleteRegHelvorin();
  DeleteRegHelvorin();
}

TEST_F(ServiceKeys, NoKeyHandleStaysOpen) {
  hHeap = GetProcessHeap();
  const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 1, 8000, 16000, 2, 16, 0};
  // Gives GetRegPreferredFormat a name and a format to find, so that it runs through both keys
  // instead of stopping at the first.
  Store(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey, L"DefaultFormat", REG_SZ, L"F", 2 * sizeof(wchar_t));
  Store(HKEY_CURRENT_USER, kWaveFormats, L"F", REG_BINARY, &pcm, sizeof pcm);
  DWORD one = 1;
  Store(HKEY_LOCAL_MACHINE, std::wstring(RegistrySandbox::kMachineSwitchKey) + L"\\Control Panel\\Xzelmavro",
        L"WaveOutVolRedirect", REG_DWORD, &one, sizeof one);

  EveryRegistryOperationOnce();  // the log library settles its own handles
  unsigned long before = OpenHandleCount();
  // A count of 0 would mean that nothing was counted, and comparing two such counts would prove
  // nothing.
  ASSERT_NE(0u, before);
  EveryRegistryOperationOnce();
  EXPECT_EQ(before, OpenHandleCount());
}

}  // namespace
