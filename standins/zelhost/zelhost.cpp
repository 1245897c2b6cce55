// zelhost: plays the host driver's role for the plug-in. It loads
// ZELMAVROVMWareHorizonSrv.dll by name, resolves the three exports and
// drives them.
#include <windows.h>
#include <mmddk.h>

#include <cstdio>
#include <cstring>

namespace {

using DriverProcFn = LRESULT (*)(UINT, LPARAM);
using WaveMessageFn = DWORD (*)(UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

// The module is not freed before the process ends, so the three function pointers stay usable once
// LoadPlugin has succeeded.
struct Plugin {
  HMODULE module = nullptr;
  DriverProcFn driverProc = nullptr;
  WaveMessageFn widMessage = nullptr;
  WaveMessageFn wodMessage = nullptr;
};

bool LoadPlugin(Plugin& plugin) {
  plugin.module = LoadLibraryW(L"ZELMAVROVMWareHorizonSrv.dll");
  if (!plugin.module) {
    fprintf(stderr, "zelhost: cannot load ZELMAVROVMWareHorizonSrv.dll (error %lu)\n", GetLastError());
    return false;
  }
  plugin.driverProc = reinterpret_cast<DriverProcFn>(GetProcAddress(plugin.module, "ZELMAVRODriverProc"));
  plugin.widMessage = reinterpret_cast<WaveMessageFn>(GetProcAddress(plugin.module, "ZELMAVROwidMessage"));
  plugin.wodMessage = reinterpret_cast<WaveMessageFn>(GetProcAddress(plugin.module, "ZELMAVROwodMessage"));
  // GetProcAddress gives null for a name that is not exported. Checking all three here lets the
  // commands call them without a test of their own.
  if (!plugin.driverProc || !plugin.widMessage || !plugin.wodMessage) {
    fprintf(stderr, "zelhost: the plug-in lacks one of its three exports\n");
    return false;
  }
  return true;
}

// The device counts are asked for and DRV_FREE is sent even when DRV_LOAD reports failure, so the
// output has the same four lines either way. Only the DRV_LOAD result decides the exit code.
int CommandLoad(Plugin& plugin) {
  LRESULT loaded = plugin.driverProc(DRV_LOAD, 0);
  printf("DRV_LOAD -> %lld (%s)\n", static_cast<long long>(loaded), loaded ? "loaded" : "load failed");
  printf("WIDM_GETNUMDEVS -> %lu\n", plugin.widMessage(WIDM_GETNUMDEVS, 0, 0, 0));
  printf("WODM_GETNUMDEVS -> %lu\n", plugin.wodMessage(WODM_GETNUMDEVS, 0, 0, 0));
  LRESULT freed = plugin.driverProc(DRV_FREE, 0);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(freed));
  return loaded ? 0 : 1;
}

void Usage() {
  fprintf(stderr, "usage: zelhost load\n");
}

}  // namespace

// Exits with 0 when the driver loaded, 1 when DRV_LOAD failed, and 2 when the DLL could not be
// used or the command is unknown. The DLL is loaded before the command is looked at, so a missing
// DLL is reported first.
int main(int argc, char** argv) {
  const char* command = argc > 1 ? argv[1] : "load";
  Plugin plugin;
  if (!LoadPlugin(plugin)) return 2;
  if (strcmp(command, "load") == 0) return CommandLoad(plugin);
  Usage();
  return 2;
}
