// The module's entry point. Drivers are loaded at first use, never here; at
// the detach each one gets DRV_CLOSE and DRV_FREE, also when the process is
// ending (lpReserved set), when the modules stay mapped and every module
// loaded after this one has already had its own detach.
#include <windows.h>

#include "DriverList.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  if (reason == DLL_PROCESS_DETACH) CloseDrivers(reserved != nullptr);
  return TRUE;
}
