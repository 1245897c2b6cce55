// A module that frees the host driver from its own DLL_PROCESS_DETACH at
// process exit, as winmm does: loaded before the host driver, it is detached
// after the host driver and the plug-in. It writes DriverProc's answer to the
// file that ZEL_EXIT_FREE_MARKER names.
#include <windows.h>
#include <mmsystem.h>

#include <cstdio>

#include "HostDriver.h"

namespace {

void FreeHostDriver() {
  char marker[MAX_PATH];
  if (GetEnvironmentVariableA("ZEL_EXIT_FREE_MARKER", marker, MAX_PATH) == 0) return;
  HMODULE driver = GetModuleHandleW(L"zelwavedrv.dll");
  if (!driver) return;
  auto driverProc = reinterpret_cast<HOSTDRIVERPROC>(reinterpret_cast<void*>(GetProcAddress(driver, "DriverProc")));
  LRESULT freed = driverProc(0, nullptr, DRV_FREE, 0, 0);
  HANDLE file = CreateFileA(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  char text[32];
  int length = snprintf(text, sizeof text, "%ld", static_cast<long>(freed));
  DWORD written = 0;
  WriteFile(file, text, static_cast<DWORD>(length), &written, nullptr);
  CloseHandle(file);
}

}  // namespace

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID processExit) {
  if (reason == DLL_PROCESS_DETACH && processExit) FreeHostDriver();
  return TRUE;
}
