/*
 * Loads the plug-in DLL, looks up its three exported entry points and passes driver and wave
 * messages to them. The two senders call through the stored pointers without a null check, so
 * LoadPlugin must have returned true first.
 */
#include "Plugin.h"

#include <cstdio>

bool LoadPlugin(Plugin& plugin) {
  plugin.module = LoadLibraryW(L"ZELMAVROVMWareHorizonSrv.dll");
  if (!plugin.module) {
    fprintf(stderr, "zelhost: cannot load ZELMAVROVMWareHorizonSrv.dll (error %lu)\n", GetLastError());
    return false;
  }
  plugin.driverProc = reinterpret_cast<Plugin::DriverProcFn>(GetProcAddress(plugin.module, "ZELMAVRODriverProc"));
  plugin.widMessage = reinterpret_cast<Plugin::WaveMessageFn>(GetProcAddress(plugin.module, "ZELMAVROwidMessage"));
  plugin.wodMessage = reinterpret_cast<Plugin::WaveMessageFn>(GetProcAddress(plugin.module, "ZELMAVROwodMessage"));
  if (!plugin.driverProc || !plugin.widMessage || !plugin.wodMessage) {
    fprintf(stderr, "zelhost: the plug-in lacks one of its three exports\n");
    return false;
  }
  return true;
}

LRESULT SendDriverMessage(const Plugin& plugin, UINT message, LPARAM param) {
  return plugin.driverProc(message, param);
}

DWORD SendWaveMessage(const Plugin& plugin, Direction direction, UINT message, DWORD_PTR user, DWORD_PTR param1,
                      DWORD_PTR param2) {
  // Both entry points have the same signature, so a direction that does not match the message
  // still compiles and reaches the wrong one.
  Plugin::WaveMessageFn entry = direction == Direction::In ? plugin.widMessage : plugin.wodMessage;
  return entry(message, user, param1, param2);
}
