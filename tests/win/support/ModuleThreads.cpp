/*
 * Counts the live threads of this process that began in a given module, by comparing each thread's
 * start address with the module's address range. WaitForNoThreadStartedIn polls that count until
 * it reaches zero.
 */
#include "ModuleThreads.h"

#include <tlhelp32.h>

#include <cstdint>

namespace {

using NtQueryInformationThreadFn = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);
constexpr int kThreadQuerySetWin32StartAddress = 9;

}  // namespace

size_t ThreadsStartedIn(HMODULE module) {
  auto query = reinterpret_cast<NtQueryInformationThreadFn>(
      GetProcAddress(GetModuleHandleA("ntdll.dll"), "NtQueryInformationThread"));
  if (!query) return SIZE_MAX;
  auto base = reinterpret_cast<const BYTE*>(module);
  // A module handle is its load address, so the PE headers found there give the size of the image
  // and with it the range [base, end).
  auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
  const BYTE* end = base + nt->OptionalHeader.SizeOfImage;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return SIZE_MAX;
  size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    // The snapshot lists the threads of the whole system, whatever process id is passed.
    if (entry.th32OwnerProcessID != GetCurrentProcessId()) continue;
    HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
    // A thread may have ended since the snapshot was taken.
    if (!thread) continue;
    const BYTE* start = nullptr;
    DWORD exitCode = 0;
    // A thread that has ended can still be opened while someone holds a handle to it; the exit
    // code leaves it out.
    if (query(thread, kThreadQuerySetWin32StartAddress, &start, sizeof start, nullptr) == 0 &&
        GetExitCodeThread(thread, &exitCode) && exitCode == STILL_ACTIVE && start >= base && start < end)
      ++count;
    CloseHandle(thread);
  }
  CloseHandle(snapshot);
  return count;
}

bool WaitForNoThreadStartedIn(HMODULE module, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    // SIZE_MAX, for a failed count, is not zero, so it never passes for "none running".
    if (ThreadsStartedIn(module) == 0) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
}
