#include "BridgeFaults.h"

bool InjectBridgeFault(BridgeFault kind, DWORD errorCode, LONG count) {
  HMODULE bridge = LoadLibraryW(L"vdp_rdpvcbridge.dll");
  if (!bridge) return false;
  using InjectFn = BOOL(WINAPI*)(int, DWORD, LONG);
  auto inject = reinterpret_cast<InjectFn>(GetProcAddress(bridge, "ZelBridgeInjectFault"));
  bool done = inject && inject(static_cast<int>(kind), errorCode, count);
  // Stays loaded: the fault state lives in the library.
  return done;
}
