// A host that unloads the plug-in while a device is still open, buffers
// queued and the client still sending: once DRV_FREE has returned no thread
// of the driver runs, nobody is called back, the channel is not opened again,
// and the module can be freed at once.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <memory>
#include <string>

#include "E2eSupport.h"
#include "RegistrySandbox.h"

namespace {

using NtQueryInformationThreadFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadQuerySetWin32StartAddress = 9;

// Running threads of this process whose start address lies in the module.
size_t ThreadsStartedIn(HMODULE module) {
  auto query = reinterpret_cast<NtQueryInformationThreadFn>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread"));
  if (!query) return SIZE_MAX;
  auto base = reinterpret_cast<const BYTE*>(module);
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const BYTE* end = base + nt->OptionalHeader.SizeOfImage;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return SIZE_MAX;
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    if (!thread) continue;
    const BYTE* start = nullptr;
    DWORD exitCode = 0;
    if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0 &&
        GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE && start >= base && start < end)
      ++count;
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}

struct UnloadCase {
  const char* name;
  UINT deviceType;
};

std::ostream& operator<<(std::ostream& out, const UnloadCase& c) { return out << c.name; }

class Unload : public ::testing::TestWithParam<UnloadCase> {
 protected:
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

TEST_P(Unload, FreeWithTheDeviceOpenEndsEveryDriverThreadAndCallsNobody) {
  const UnloadCase& c = GetParam();
  // A client that keeps time: it records and plays at the format's pace.
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  auto device = std::make_unique<DirectDevice>(c.deviceType);
  ASSERT_TRUE(device->Load());
  HMODULE module = device->driver.Handle();
  ASSERT_EQ(0u, device->Open(Pcm(16000)));
  for (int i = 0; i < 4; ++i) device->Add(3200);  // 100 ms each
  if (c.deviceType == 1) {
    ASSERT_EQ(0u, device->Start());
    ASSERT_TRUE(device->WaitForReturns(1)) << "recording runs";
  }
  ASSERT_EQ(2u, ThreadsStartedIn(module)) << "the receiver thread and the callback delivery thread run";
  ASSERT_LT(device->Returns().size(), 4u) << "buffers are still queued";

  EXPECT_EQ(1, device->driver.DriverProc(DRV_FREE));
  size_t callsAtFree = CallbackRecorder::Instance().Calls().size();
  EXPECT_EQ(0u, ThreadsStartedIn(module)) << "no thread of the driver runs after DRV_FREE";
  EXPECT_TRUE(client.WaitForTranscript({"\"dir\":\"s->c\"", "\"name\":\"REMOTE_CLOSE\""}))
      << "the client closes its device";
  EXPECT_EQ(1u, client.TranscriptWith({"\"event\":\"accepted\""}).size()) << "the channel is not opened again";

  device.reset();  // a second DRV_FREE, then FreeLibrary
  EXPECT_EQ(nullptr, GetModuleHandleA("ZELMAVROVMWareHorizonSrv.dll"));
  EXPECT_EQ(callsAtFree, CallbackRecorder::Instance().Calls().size()) << "no callback after DRV_FREE";
}

INSTANTIATE_TEST_SUITE_P(DeviceOpen, Unload,
                         ::testing::Values(UnloadCase{"Recording", 1}, UnloadCase{"Playing", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
