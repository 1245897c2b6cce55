// The host driver zelwavedrv.dll loaded into this process and driven as winmm
// drives an installable wave driver: driver messages through DriverProc, wave
// messages with a device id through widMessage and wodMessage.
#pragma once

#include <windows.h>

#include <string>

#include "HostDriver.h"

class HostDriverModule {
 public:
  // By name (beside this executable), or from the path given.
  explicit HostDriverModule(const wchar_t* path = L"zelwavedrv.dll");
  ~HostDriverModule();
  HostDriverModule(const HostDriverModule&) = delete;
  HostDriverModule& operator=(const HostDriverModule&) = delete;

  bool Loaded() const { return module_ && driverProc_ && widMessage_ && wodMessage_; }
  LRESULT Driver(UINT msg, LPARAM param1 = 0, LPARAM param2 = 0) const {
    return driverProc_(kDriverId, kDriverHandle, msg, param1, param2);
  }
  // DRV_LOAD, DRV_ENABLE and DRV_OPEN, as winmm opens a driver; true when all succeed.
  bool Start();
  DWORD Wid(UINT device, UINT msg, DWORD_PTR user = 0, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return widMessage_(device, msg, user, p1, p2);
  }
  DWORD Wod(UINT device, UINT msg, DWORD_PTR user = 0, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return wodMessage_(device, msg, user, p1, p2);
  }
  // wid (in) or wod (out) by a flag, for tables over both directions.
  DWORD Wave(bool in, UINT device, UINT msg, DWORD_PTR user = 0, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return in ? Wid(device, msg, user, p1, p2) : Wod(device, msg, user, p1, p2);
  }

 private:
  static constexpr DWORD_PTR kDriverId = 0;
  static inline const HDRVR kDriverHandle = reinterpret_cast<HDRVR>(static_cast<uintptr_t>(0x4D2));
  HMODULE module_ = nullptr;
  bool started_ = false;
  HOSTDRIVERPROC driverProc_ = nullptr;
  HOSTWAVEMESSAGE widMessage_ = nullptr;
  HOSTWAVEMESSAGE wodMessage_ = nullptr;
};

// Whether a module of that file name is loaded in this process.
bool ModuleLoaded(const wchar_t* name);
// The folder of this executable, with a trailing backslash.
std::wstring ExecutableFolder();
