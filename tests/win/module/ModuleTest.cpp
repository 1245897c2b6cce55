// The driver module as the host sees it: its three exports, its imports and
// its shared section.
#include <gtest/gtest.h>

#include "LoopbackPeer.h"

#include <windows.h>
#include <mmddk.h>

#include <cstring>
#include <set>
#include <string>

#include "ChildProcess.h"
#include "ClientProcess.h"
#include "DriverModule.h"
#include "RegistrySandbox.h"
#include "TestLog.h"

namespace {

// The section as other processes read it, by offset: speed in bytes 0..3,
// tone in bytes 4..7, and nothing after them.
struct SharedBlock {
  DWORD dwGblSpeedPct;
  DWORD dwGblTonePct;
};

SharedBlock* SharedBlockOf(const DriverModule& driver, DWORD* characteristics = nullptr) {
  DWORD size = 0;
  void* section = driver.Section(".indata", &size, characteristics);
  return size >= sizeof(SharedBlock) ? static_cast<SharedBlock*>(section) : nullptr;
}

}  // namespace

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
  auto base = reinterpret_cast<BYTE*>(driver.Handle());
  auto nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + reinterpret_cast<IMAGE_DOS_HEADER*>(base)->e_lfanew);
  auto& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  ASSERT_NE(0u, directory.VirtualAddress);

  std::set<std::string> modules;
  std::set<WORD> ordinals;
  for (auto d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name; ++d) {
    std::string name = reinterpret_cast<char*>(base + d->Name);
    for (auto& c : name) c = static_cast<char>(tolower(c));
    modules.insert(name);
    if (name != "xzellog.dll") continue;
    // The thunks of the process's own width: 64 bits on x64, 32 on x86.
    for (auto thunk = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk); thunk->u1.Ordinal; ++thunk) {
      ASSERT_TRUE(IMAGE_SNAP_BY_ORDINAL(thunk->u1.Ordinal)) << "an import of XZELLOG.dll by name";
      ordinals.insert(static_cast<WORD>(IMAGE_ORDINAL(thunk->u1.Ordinal)));
    }
  }
  EXPECT_EQ(1u, modules.count("xzellog.dll"));
  EXPECT_EQ(0u, modules.count("vdp_rdpvcbridge.dll")) << "the bridge must be bound at run time";
  ASSERT_FALSE(ordinals.empty());
  for (WORD ordinal : ordinals) {
    EXPECT_GE(ordinal, 2);
    EXPECT_LE(ordinal, 8);
  }
  // Beside the log library only what every Windows process has: the compiler's
  // runtime (libgcc_s_seh-1.dll, on x86 libgcc_s_dw2-1.dll, libstdc++-6.dll,
  // libwinpthread-1.dll) is linked in, since nothing installs it beside a
  // driver, winmm gives DriverCallback, and ntdll says whether the process
  // is ending.
  const std::set<std::string> system = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "ntdll.dll",
                                        "user32.dll",   "winmm.dll",    "xzellog.dll"};
  for (const std::string& name : modules) EXPECT_EQ(1u, system.count(name)) << "imports " << name;
  EXPECT_EQ(1u, modules.count("winmm.dll"));
}

#if defined(__i386__)
// The entry points are __stdcall, as a 32-bit winmm calls a driver: the callee
// takes its arguments off the stack. Called here with the arguments pushed by
// hand, each must return with the stack pointer where it was before the
// pushes (a __cdecl entry point would leave them: 8 or 16 bytes).
uint32_t BytesPopped(FARPROC entry, uint32_t argumentCount, uint32_t message) {
  uint32_t before = 0, after = 0;
  asm volatile(
      // Both operands are read before the pushes move the stack pointer.
      "movl %[count], %%ecx\n\t"
      "movl %[message], %%edx\n\t"
      "movl %%esp, %[before]\n\t"
      "1: pushl $0\n\t"
      "decl %%ecx\n\t"
      "jnz 1b\n\t"
      "movl %%edx, (%%esp)\n\t"
      "call *%[entry]\n\t"
      "movl %%esp, %[after]\n\t"
      "movl %[before], %%esp\n\t"
      : [before] "=&S"(before), [after] "=&D"(after)
      : [entry] "b"(entry), [count] "m"(argumentCount), [message] "m"(message)
      : "eax", "ecx", "edx", "memory", "cc");
  return after - (before - 4 * argumentCount);
}

TEST(Module, EntryPointsAreStdcallAsA32BitWinmmCallsThem) {
  TestLog log;
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  struct Case {
    const char* name;
    uint32_t arguments;
    uint32_t message;
  };
  for (const Case& c : {Case{"ZELMAVRODriverProc", 2, DRV_QUERYCONFIGURE}, Case{"ZELMAVROwidMessage", 4, 0x7FFF},
                        Case{"ZELMAVROwodMessage", 4, 0x7FFF}}) {
    FARPROC entry = GetProcAddress(driver.Handle(), c.name);
    ASSERT_NE(nullptr, entry) << c.name;
    EXPECT_EQ(4 * c.arguments, BytesPopped(entry, c.arguments, c.message)) << c.name;
  }
}
#endif

TEST(Module, SharedSectionHoldsSpeedAndToneOfTheImage) {
  DriverModule driver;
  ASSERT_TRUE(driver.Loaded());
  DWORD characteristics = 0;
  SharedBlock* block = SharedBlockOf(driver, &characteristics);
  ASSERT_NE(nullptr, block);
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
  const IMAGE_SECTION_HEADER* shared = nullptr;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section)
    if (memcmp(section->Name, ".indata", 8) == 0) {
      EXPECT_EQ(nullptr, shared) << "a second .indata";
      shared = section;
    }
  ASSERT_NE(nullptr, shared);
  EXPECT_EQ(sizeof(SharedBlock), shared->Misc.VirtualSize) << "the section holds speed and tone and nothing else";
  ASSERT_GE(shared->SizeOfRawData, sizeof(SharedBlock));
  ASSERT_LE(shared->PointerToRawData + sizeof(SharedBlock), image.size());
  const BYTE kImage[] = {50, 0, 0, 0, 50, 0, 0, 0};
  EXPECT_EQ(0, memcmp(kImage, base + shared->PointerToRawData, sizeof kImage)) << "speed 50, then tone 50";
}

// Child side: loads the driver without DRV_LOAD and finds the speed and tone
// the parent left at their offsets; writes a tone back when asked to.
TEST(Module, ChildSeesParentsWrite) {
  std::string speed = ChildArgument("expect-speed"), tone = ChildArgument("expect-tone");
  if (speed.empty() || tone.empty()) GTEST_SKIP() << "runs as the child of the shared block tests";
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  EXPECT_EQ(std::stoul(speed), block->dwGblSpeedPct);
  EXPECT_EQ(std::stoul(tone), block->dwGblTonePct);
  std::string write = ChildArgument("write-tone");
  if (!write.empty()) block->dwGblTonePct = std::stoul(write);
}

TEST(Module, SharedSectionIsSeenByAnotherProcess) {
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  DWORD savedSpeed = block->dwGblSpeedPct, savedTone = block->dwGblTonePct;
  block->dwGblSpeedPct = 33;
  block->dwGblTonePct = 0;
  int code = RunSelf("--gtest_filter=Module.ChildSeesParentsWrite --expect-speed=33 --expect-tone=0 --write-tone=77");
  DWORD toneSeen = block->dwGblTonePct;
  block->dwGblSpeedPct = savedSpeed;
  block->dwGblTonePct = savedTone;
  EXPECT_EQ(0, code);
  EXPECT_EQ(77u, toneSeen);
}

// Child side: the block of this process's image, while a process of the other
// kind (32-bit or 64-bit) has written a speed into the block of its own: this
// one does not hold it. Writes a speed of its own for that process to miss.
TEST(Module, ChildOfTheOtherKindHasABlockOfItsOwn) {
  std::string missed = ChildArgument("not-speed"), write = ChildArgument("write-speed");
  if (missed.empty() || write.empty()) GTEST_SKIP() << "runs as the child of the 32-bit process's block test";
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  EXPECT_NE(std::stoul(missed), block->dwGblSpeedPct);
  block->dwGblSpeedPct = std::stoul(write);
}

#ifdef ZEL_X64_MODULE_TEST
// Each image has its block: a 32-bit process (the x86 DLL) and a 64-bit one
// (the x64 DLL) do not see each other's writes.
TEST(Module, A64BitProcessDoesNotShareTheBlockOfA32BitOne) {
  DriverModule driver;
  SharedBlock* block = SharedBlockOf(driver);
  ASSERT_NE(nullptr, block);
  DWORD saved = block->dwGblSpeedPct;
  block->dwGblSpeedPct = 0x5EED0032;
  int code = RunProgram(WindowsPathOf(ZEL_X64_MODULE_TEST),
                        "--gtest_filter=Module.ChildOfTheOtherKindHasABlockOfItsOwn --not-speed=" +
                            std::to_string(0x5EED0032) + " --write-speed=" + std::to_string(0x5EED0064));
  DWORD seen = block->dwGblSpeedPct;
  block->dwGblSpeedPct = saved;
  EXPECT_EQ(0, code) << "the 64-bit child ran and did not find this process's speed";
  EXPECT_EQ(0x5EED0032u, seen) << "the 64-bit child's write did not reach this block";
}
#endif

// DRV_LOAD publishes the Speed and Tone of the playback key: speed in bytes
// 0..3 and tone in bytes 4..7 of the section, in this process and in another
// one that only loads the module. Speed and tone of a row differ, so a swap
// shows; those of the second row differ in every byte, so an overlap does too.
struct PublishedCase {
  const char* name;
  DWORD speed;
  DWORD tone;
};

std::ostream& operator<<(std::ostream& out, const PublishedCase& c) { return out << c.name; }

class LoadPublishes : public ::testing::TestWithParam<PublishedCase> {
 protected:
  TestLog log;
  RegistrySandbox registry = RegistrySandbox::ForDriver();
  LoopbackPeer peer;
  DriverModule driver;
};

TEST_P(LoadPublishes, SpeedAtOffsetZeroAndToneAtFourForEveryProcess) {
  const PublishedCase& row = GetParam();
  std::wstring vol = std::wstring(RegistrySandbox::kPlaybackKey) + L"\\Vol";
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(HKEY_CURRENT_USER, vol.c_str(), L"Speed", REG_DWORD, &row.speed, sizeof row.speed));
  ASSERT_EQ(ERROR_SUCCESS,
            RegSetKeyValueW(HKEY_CURRENT_USER, vol.c_str(), L"Tone", REG_DWORD, &row.tone, sizeof row.tone));
  ASSERT_TRUE(driver.Loaded());
  ASSERT_EQ(1, driver.DriverProc(DRV_LOAD));

  DWORD size = 0;
  auto section = static_cast<const BYTE*>(driver.Section(".indata", &size));
  ASSERT_NE(nullptr, section);
  ASSERT_EQ(sizeof(SharedBlock), size);
  DWORD speed = 0, tone = 0;
  memcpy(&speed, section + offsetof(SharedBlock, dwGblSpeedPct), sizeof speed);
  memcpy(&tone, section + offsetof(SharedBlock, dwGblTonePct), sizeof tone);
  EXPECT_EQ(row.speed, speed);
  EXPECT_EQ(row.tone, tone);

  EXPECT_EQ(0, RunSelf("--gtest_filter=Module.ChildSeesParentsWrite --expect-speed=" + std::to_string(row.speed) +
                       " --expect-tone=" + std::to_string(row.tone)))
      << "another process that loads the module sees what this load published";
  EXPECT_EQ(1, driver.DriverProc(DRV_FREE));
}

INSTANTIATE_TEST_SUITE_P(Module, LoadPublishes,
                         ::testing::Values(PublishedCase{"Percentages", 23, 71},
                                           PublishedCase{"WholeWords", 0x01020304, 0xA0B0C0D0}),
                         [](const auto& info) { return std::string(info.param.name); });
