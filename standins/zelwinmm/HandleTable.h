// The open wave handles of the process: which device each names and the
// instance word its driver wrote at the open. One small lock guards the
// table alone; nobody holds it while calling a driver.
#pragma once

#include <windows.h>

#include <map>

#include "DriverList.h"

struct OpenWave {
  WaveDirection direction = WaveDirection::Out;
  UINT deviceId = 0;
  DriverDevice device;
  DWORD_PTR driverInstance = 0;
};

class HandleTable {
 public:
  // A value no handle of the process had before; not yet in the table.
  HANDLE NewHandle();
  void Insert(HANDLE handle, const OpenWave& entry);
  // False for a handle that is not open, or open the other way.
  bool Find(HANDLE handle, WaveDirection direction, OpenWave* entry);
  void Remove(HANDLE handle);

  static HandleTable& Instance();

 private:
  SRWLOCK lock_ = SRWLOCK_INIT;
  uintptr_t lastHandle_ = 0x7A00;
  std::map<uintptr_t, OpenWave> open_;
};
