// GetRegPreferredFormat: the recording format Windows prefers for the user.
#include "RegistryFixture.h"

#include "GLOBALS.h"
#include "internal.h"

#include <mmreg.h>

#include <algorithm>

namespace {

class PreferredFormat : public RegistryTest {
 protected:
  // GetRegPreferredFormat depends on the hHeap global, and the last test sets it to null to make
  // the call fail. Setting it here gives each test a working heap whatever ran before it.
  PreferredFormat() { hHeap = GetProcessHeap(); }

  static void SetDefaultFormat(const std::wstring& name) {
    // The stored size counts the terminating zero, so "Dictation" takes 10 characters, 20 bytes.
    Store(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey, L"DefaultFormat", REG_SZ, name.c_str(),
          static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  }
  static void SetWaveFormat(const std::wstring& name, const void* data, DWORD size) {
    Store(HKEY_CURRENT_USER, kWaveFormats, name.c_str(), REG_BINARY, data, size);
  }

  // Runs the driver on 64 bytes of 0xCC, so a byte it did not write still reads 0xCC. It expects
  // exactly one exit line since the last mark, so a test that calls it twice must mark the log in
  // between. dwWfxSize must not exceed 64.
  std::vector<BYTE> Call(DWORD dwWfxSize, BOOL expected) {
    std::vector<BYTE> buffer(64, 0xCC);
    EXPECT_EQ(expected, GetRegPreferredFormat(reinterpret_cast<LPWAVEFORMATEX>(buffer.data()), dwWfxSize));
    EXPECT_EQ(1u, Logged("TRACE", "GetRegPreferredFormat() - exit"));
    EXPECT_EQ(0u, Errors()) << "failures show only in the result";
    return buffer;
  }
};

// A format with two bytes of extra information behind it: 20 bytes stored.
struct StoredFormat {
  WAVEFORMATEX wfx;
  BYTE extra[2];
} __attribute__((packed));
// The last member of wfx is 2, which announces the two bytes of extra behind the 18 bytes of the
// structure.
const StoredFormat kStored = {{WAVE_FORMAT_ADPCM, 1, 8000, 4096, 256, 4, 2}, {0xF4, 0x01}};
static_assert(sizeof kStored == 20, "20 bytes stored");

TEST_F(PreferredFormat, CopiesAtMostTheCallersSizeOfTheStoredFormat) {
  SetDefaultFormat(L"Dictation");
  SetWaveFormat(L"Dictation", &kStored, sizeof kStored);
  const BYTE* stored = reinterpret_cast<const BYTE*>(&kStored);
  // 18 takes the structure without its extra bytes, 20 takes all, 32 still copies only the 20
  // stored, 10 stops inside the structure, and 0 copies nothing yet succeeds.
  for (DWORD size : {18u, 20u, 32u, 10u, 0u}) {
    SCOPED_TRACE(size);
    MarkLog();
    std::vector<BYTE> buffer = Call(size, TRUE);
    DWORD copied = size < sizeof kStored ? size : sizeof kStored;
    EXPECT_TRUE(std::equal(stored, stored + copied, buffer.begin()));
    EXPECT_TRUE(std::all_of(buffer.begin() + copied, buffer.end(), [](BYTE b) { return b == 0xCC; }));
    EXPECT_TRUE(LoggedValue("dwWfxSize: ", std::to_string(size)));
  }
}

TEST_F(PreferredFormat, FailuresLeaveTheCallersBufferAlone) {
  const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 2, 44100, 176400, 4, 16, 0};
  struct Case {
    const char* what;
    // A plain function pointer accepts only lambdas without captures. That is why the helpers they
    // call are static and the format comes in as a parameter.
    void (*arrange)(const WAVEFORMATEX&);
  };
  const Case cases[] = {
      {"no audio key", [](const WAVEFORMATEX&) {}},
      {"no DefaultFormat", [](const WAVEFORMATEX& f) { SetWaveFormat(L"PCM", &f, sizeof f); }},
      {"no WaveFormats key", [](const WAVEFORMATEX&) { SetDefaultFormat(L"PCM"); }},
      {"names nothing",
       [](const WAVEFORMATEX& f) {
         SetDefaultFormat(L"Missing");
         SetWaveFormat(L"PCM", &f, sizeof f);
       }},
      {"name longer than 260 bytes",
       [](const WAVEFORMATEX& f) {
         // As one-byte text, 260 letters and the zero make 261 bytes, one too many. A format of
         // this very name is stored too, so only the length can make the call fail.
         std::wstring name(260, L'n');
         SetDefaultFormat(name);
         SetWaveFormat(name, &f, sizeof f);
       }},
      {"empty format",
       [](const WAVEFORMATEX&) {
         SetDefaultFormat(L"PCM");
         // The value exists but holds no bytes. That counts as a failure, unlike a caller's size
         // of 0 on a stored format.
         SetWaveFormat(L"PCM", nullptr, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row describes what is missing, so nothing from the row before may remain.
    ClearDriverKeys();
    MarkLog();
    c.arrange(pcm);
    std::vector<BYTE> buffer = Call(sizeof(WAVEFORMATEX), FALSE);
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xCC; }));
  }
}

TEST_F(PreferredFormat, NameFillingTheWholeBufferIsUsedAsItStands) {
  const WAVEFORMATEX pcm = {WAVE_FORMAT_PCM, 1, 16000, 32000, 2, 16, 0};
  // 259 characters and the zero fill the 260 bytes; 260 bytes of binary data carry no zero.
  std::wstring text(259, L't');
  SetDefaultFormat(text);
  SetWaveFormat(text, &pcm, sizeof pcm);
  std::vector<BYTE> buffer = Call(sizeof pcm, TRUE);
  EXPECT_EQ(0, memcmp(&pcm, buffer.data(), sizeof pcm));

  ClearDriverKeys();
  std::string bytes(260, 'b');
  Store(HKEY_CURRENT_USER, RegistrySandbox::kAudioKey, L"DefaultFormat", REG_BINARY, bytes.data(), 260);
  // The lookup succeeds only if all 260 bytes are taken as the name, with no last character given
  // up for a zero.
  SetWaveFormat(std::wstring(260, L'b'), &pcm, sizeof pcm);
  MarkLog();
  buffer = Call(sizeof pcm, TRUE);
  EXPECT_EQ(0, memcmp(&pcm, buffer.data(), sizeof pcm));
}

TEST_F(PreferredFormat, WithoutTheProcessHeapNothingIsCopied) {
  SetDefaultFormat(L"Dictation");
  SetWaveFormat(L"Dictation", &kStored, sizeof kStored);
  // Both values are in place, as in the first test, so the missing heap alone explains the
  // failure.
  hHeap = nullptr;
  std::vector<BYTE> buffer = Call(sizeof(WAVEFORMATEX), FALSE);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](BYTE b) { return b == 0xCC; }));
}

}  // namespace
