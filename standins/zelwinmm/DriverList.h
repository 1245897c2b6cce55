// The installable wave drivers named under Drivers32, loaded at first use and
// told to close and free when this module is detached. Their devices are
// numbered in the order of the values "wave", "wave1" … "wave9", each
// driver's devices one after another.
#pragma once

#include <windows.h>
#include <mmsystem.h>

// DriverProc, widMessage and wodMessage of an installable driver.
using DriverProcFunction = LRESULT(WINAPI*)(DWORD_PTR driverId, HDRVR driver, UINT msg, LPARAM p1, LPARAM p2);
using DeviceMessageFunction = DWORD(WINAPI*)(UINT deviceId, UINT msg, DWORD_PTR user, DWORD_PTR p1, DWORD_PTR p2);

enum class WaveDirection { In, Out };

// One device as a driver knows it.
struct DriverDevice {
  DeviceMessageFunction message = nullptr;
  UINT localId = 0;
};

// Loads the drivers once (later calls return at once); true when the list
// is ready. Never from DllMain.
bool LoadDriversOnce();
UINT DeviceCount(WaveDirection direction);
// False for an id past the last device.
bool FindDevice(WaveDirection direction, UINT deviceId, DriverDevice* device);
// DRV_CLOSE and DRV_FREE to every loaded driver; the modules are released
// only when the process is not ending.
void CloseDrivers(bool processEnding);
