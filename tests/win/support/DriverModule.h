// Loads the driver by name, as the host driver does, and resolves its exports.
#pragma once

#include <windows.h>

#include "ZELMAVROVMWareHorizonSrv.h"

class DriverModule {
 public:
  using DriverProcFn = ZELMAVRODRIVERPROC;
  using WaveMessageFn = ZELMAVROWAVEMESSAGE;

  DriverModule();
  ~DriverModule();

  bool Loaded() const { return module_ && driverProc_ && widMessage_ && wodMessage_; }
  HMODULE Handle() const { return module_; }

  LRESULT DriverProc(UINT msg, LPARAM param = 0) const { return driverProc_(msg, param); }
  DWORD Wid(UINT msg, DWORD_PTR user = 0, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return widMessage_(msg, user, p1, p2);
  }
  DWORD Wod(UINT msg, DWORD_PTR user = 0, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const {
    return wodMessage_(msg, user, p1, p2);
  }

  // The module's section of that name in memory, or null.
  void* Section(const char* name, DWORD* size = nullptr, DWORD* characteristics = nullptr) const;

 private:
  HMODULE module_ = nullptr;
  DriverProcFn driverProc_ = nullptr;
  WaveMessageFn widMessage_ = nullptr;
  WaveMessageFn wodMessage_ = nullptr;
};
