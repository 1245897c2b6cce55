// The driver module as the host sees it: its three exports, its imports and
// its shared section.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmddk.h>

#include <cstring>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "DriverModule.h"
#include "TestLog.h"

namespace {

// Mirrors the section byte for byte, speed at offset 0 and tone at offset 4, so the order and
// width of the fields must not change.
struct SharedBlock {
  DWORD dwGblSpeedPct;
  DWORD dwGblTonePct;
};

// Returns a pointer into the loaded module, not a copy, so writes through it change the live
// values. A section of fewer than 8 bytes gives null, as does a lookup that leaves size at 0.
SharedBlock* SharedBlockOf(const DriverModule& driver, DWORD* characteristics = nullptr) {
  DWORD size = 0;
  void* section = driver.Section(".indata", &size, characteristics);
  return size >= sizeof(SharedBlock) ? static_cast<SharedBlock*>(section) : nullptr;
}

}  // namespace

// 0x7FFF stands for a message that neither the input nor the output entry point supports. Adding
// 0u makes the constant unsigned like the result it is compared with.
TEST(Module, ThreeExportsAreCallable) {
  TestLog log;
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  EXPECT_EQ(1, driver.DriverProc(DRV_QUERYCONFIGURE));
  EXPECT_EQ(0u + MMSYSERR_NOTSUPPORTED, driver.Wid(0x7FFF));
  EXPECT_EQ(0u + MMSYSERR_NOTSUPPORTED, driver.Wod(0x7FFF));
}

TEST(Module, ImportsTheLogLibraryByOrdinalsTwoToEightOnly) {
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  // A module handle is the address where the image is mapped, so the relative addresses in its
  // headers become pointers by adding base.
  auto base = reinterpret_cast<BYTE*>(driver.Handle());
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(0u, directory.VirtualAddress);

  std::set<std::string> modules;
  std::set<WORD> ordinals;
  // The descriptor table has no count; an entry with a zero Name ends it.
  for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
    std::string name = reinterpret_cast<char*>(base + d->Name);
    // Import tables keep whatever case the linker wrote, so names are lowered before they are
    // compared.
    for (auto& c : name) c = static_cast<char>(tolower(c));
    modules.insert(name);
    if (name != "xzellog.dll") continue;
    // OriginalFirstThunk still holds the ordinals after loading, whereas the loader overwrites
    // FirstThunk with addresses. The 64-bit thunk type fits a 64-bit module only.
    for (auto thunk = reinterpret_cast<IMAGE_THUNK_DATA64*>(base + d->OriginalFirstThunk); thunk->u1.Ordinal;
         ++thunk) {
      // The top bit marks an import by ordinal and the low 16 bits hold the number:
      // 0x8000000000000003 is ordinal 3. Without that bit the value would be the address of a
      // name.
      ASSERT_TRUE(IMAGE_SNAP_BY_ORDINAL64(thunk->u1.Ordinal)) << "an import of XZELLOG.dll by name";
      ordinals.insert(static_cast<WORD>(IMAGE_ORDINAL64(thunk->u1.Ordinal)));
    }
  }
  EXPECT_EQ(1u, modules.count("xzellog.dll"));
  EXPECT_EQ(0u, modules.count("vdp_rdpvcbridge.dll")) << "the bridge must be bound at run time";
  // Without this check an empty set would pass the range loop below unnoticed.
  ASSERT_FALSE(ordinals.empty());
  for (WORD ordinal : ordinals) {
    EXPECT_GE(ordinal, 2);
    EXPECT_LE(ordinal, 8);
  }
}

TEST(Module, SharedSectionHoldsSpeedAndToneOfTheImage) {
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  DWORD characteristics = 0;
  SharedBlock* block = SharedBlockOf(driver, &characteristics);
  ASSERT_NE(nullptr, block);
  // Without the shared flag each process would get a private copy of the section.
  EXPECT_TRUE(characteristics & IMAGE_SCN_MEM_SHARED);

  // Other processes of the prefix may have changed the live block; the file
  // holds the image's values.
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(driver.Handle(), path, MAX_PATH);
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  std::string image(GetFileSize(file, nullptr), '\0');
  DWORD read = 0;
  ReadFile(file, image.data(), static_cast<DWORD>(image.size()), &read, nullptr);
  CloseHandle(file);
  auto base = reinterpret_cast<const BYTE*>(image.data());
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto section = IMAGE_FIRST_SECTION(nt);
  const SharedBlock* onDisk = nullptr;
  // The file is read as raw bytes, not mapped as an image, so the data is found by
  // PointerToRawData instead of the virtual address. ".indata" and its terminator fill the 8-byte
  // name field, so the comparison covers the whole name.
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (memcmp(section->Name, ".indata", 8) == 0)
      onDisk = reinterpret_cast<const SharedBlock*>(base + section->PointerToRawData);
  ASSERT_NE(nullptr, onDisk);
  EXPECT_EQ(50u, onDisk->dwGblSpeedPct);
  EXPECT_EQ(50u, onDisk->dwGblTonePct);
}

// Child side: loads the driver, checks what the parent wrote, writes back.
TEST(Module, ChildSeesParentsWrite) {
  // In an ordinary run the argument is missing and the test skips itself; only the parent test
  // supplies it.
  std::string expected = ChildArgument("expect-speed");
  if (expected.empty()) GTEST_SKIP() << "runs as the child of SharedSectionIsSeenByAnotherProcess";
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  // A mismatch ends the child here, so the tone stays untouched and the parent notices as well.
  ASSERT_EQ(std::stoul(expected), block->dwGblSpeedPct);
  block->dwGblTonePct = 77;
}

// The tone is set to 0 first, so a 77 found afterwards can only have come from the child. That
// check matters beside the exit code, because a skipped child test also exits with 0. The saved
// values are put back because the block is shared with any other process that has the driver
// loaded.
TEST(Module, SharedSectionIsSeenByAnotherProcess) {
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  DWORD savedSpeed = block->dwGblSpeedPct, savedTone = block->dwGblTonePct;
  block->dwGblSpeedPct = 33;
  block->dwGblTonePct = 0;
  int code = RunSelf("--gtest_filter=Module.ChildSeesParentsWrite --expect-speed=33");
  DWORD toneSeen = block->dwGblTonePct;
  block->dwGblSpeedPct = savedSpeed;
  block->dwGblTonePct = savedTone;
  EXPECT_EQ(0, code);
  EXPECT_EQ(77u, toneSeen);
}
