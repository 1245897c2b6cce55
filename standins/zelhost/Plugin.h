// The plug-in as the host driver sees it: the module loaded by name and its
// three exports.
#pragma once

#include <windows.h>

#include "WaveMessages.h"
#include "ZELMAVROVMWareHorizonSrv.h"

struct Plugin {
  using DriverProcFn = ZELMAVRODRIVERPROC;
  using WaveMessageFn = ZELMAVROWAVEMESSAGE;

  HMODULE module = nullptr;
  DriverProcFn driverProc = nullptr;
  WaveMessageFn widMessage = nullptr;
  WaveMessageFn wodMessage = nullptr;
};

// Loads ZELMAVROVMWareHorizonSrv.dll and resolves the exports; prints why on
// failure.
bool LoadPlugin(Plugin& plugin);

LRESULT SendDriverMessage(const Plugin& plugin, UINT message, LPARAM param = 0);
DWORD SendWaveMessage(const Plugin& plugin, Direction direction, UINT message, DWORD_PTR user = 0, DWORD_PTR param1 = 0,
                      DWORD_PTR param2 = 0);
