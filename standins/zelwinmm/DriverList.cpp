#include "DriverList.h"

#include <mmddk.h>

#include <atomic>
#include <cwchar>

namespace {

constexpr wchar_t kDriversKey[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr int kWaveValues = 10;  // "wave", "wave1" … "wave9"

struct LoadedDriver {
  HMODULE module = nullptr;
  DriverProcFunction driverProc = nullptr;
  DWORD_PTR driverId = 0;
  HDRVR handle = nullptr;
  DeviceMessageFunction messages[2] = {nullptr, nullptr};
  UINT devices[2] = {0, 0};
};

// Plain storage: read at detach, when no destructor may have run yet.
LoadedDriver gDrivers[kWaveValues];
int gDriverCount = 0;
INIT_ONCE gLoadOnce = INIT_ONCE_STATIC_INIT;
std::atomic<bool> gLoaded{false};

int Index(WaveDirection direction) { return direction == WaveDirection::In ? 0 : 1; }

bool DriverFileName(HKEY key, int index, wchar_t* name, DWORD capacity) {
  wchar_t value[8];
  if (index == 0) {
    wcscpy(value, L"wave");
  } else {
    swprintf(value, sizeof(value) / sizeof(value[0]), L"wave%d", index);
  }
  DWORD type = 0;
  DWORD bytes = (capacity - 1) * sizeof(wchar_t);
  if (RegQueryValueExW(key, value, nullptr, &type, reinterpret_cast<BYTE*>(name), &bytes) != ERROR_SUCCESS)
    return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  name[bytes / sizeof(wchar_t)] = L'\0';
  return name[0] != L'\0';
}

LRESULT Send(const LoadedDriver& driver, DWORD_PTR driverId, UINT msg) {
  return driver.driverProc(driverId, driver.handle, msg, 0, 0);
}

// LoadLibrary by name, then DRV_LOAD, DRV_ENABLE and DRV_OPEN as the system
// opens a legacy driver, then the device counts.
bool OpenDriver(const wchar_t* fileName, LoadedDriver* driver) {
  driver->module = LoadLibraryW(fileName);
  if (!driver->module) return false;
  driver->driverProc =
      reinterpret_cast<DriverProcFunction>(reinterpret_cast<void*>(GetProcAddress(driver->module, "DriverProc")));
  driver->messages[0] =
      reinterpret_cast<DeviceMessageFunction>(reinterpret_cast<void*>(GetProcAddress(driver->module, "widMessage")));
  driver->messages[1] =
      reinterpret_cast<DeviceMessageFunction>(reinterpret_cast<void*>(GetProcAddress(driver->module, "wodMessage")));
  driver->handle = reinterpret_cast<HDRVR>(static_cast<uintptr_t>(gDriverCount + 1));
  if (!driver->driverProc || Send(*driver, 0, DRV_LOAD) == 0) {
    FreeLibrary(driver->module);
    return false;
  }
  Send(*driver, 0, DRV_ENABLE);
  driver->driverId = static_cast<DWORD_PTR>(Send(*driver, 0, DRV_OPEN));
  if (driver->driverId == 0) {
    Send(*driver, 0, DRV_DISABLE);
    Send(*driver, 0, DRV_FREE);
    FreeLibrary(driver->module);
    return false;
  }
  const UINT countMessages[2] = {WIDM_GETNUMDEVS, WODM_GETNUMDEVS};
  for (int i = 0; i < 2; ++i)
    if (driver->messages[i]) driver->devices[i] = driver->messages[i](0, countMessages[i], 0, 0, 0);
  return true;
}

BOOL CALLBACK LoadDrivers(PINIT_ONCE, PVOID, PVOID*) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriversKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    for (int i = 0; i < kWaveValues; ++i) {
      wchar_t fileName[MAX_PATH];
      if (!DriverFileName(key, i, fileName, MAX_PATH)) continue;
      LoadedDriver driver;
      if (OpenDriver(fileName, &driver)) gDrivers[gDriverCount++] = driver;
    }
    RegCloseKey(key);
  }
  gLoaded.store(true);
  return TRUE;
}

}  // namespace

bool LoadDriversOnce() { return InitOnceExecuteOnce(&gLoadOnce, LoadDrivers, nullptr, nullptr) != FALSE; }

UINT DeviceCount(WaveDirection direction) {
  if (!LoadDriversOnce()) return 0;
  UINT count = 0;
  for (int i = 0; i < gDriverCount; ++i) count += gDrivers[i].devices[Index(direction)];
  return count;
}

bool FindDevice(WaveDirection direction, UINT deviceId, DriverDevice* device) {
  if (!LoadDriversOnce()) return false;
  const int d = Index(direction);
  for (int i = 0; i < gDriverCount; ++i) {
    if (deviceId < gDrivers[i].devices[d]) {
      device->message = gDrivers[i].messages[d];
      device->localId = deviceId;
      return true;
    }
    deviceId -= gDrivers[i].devices[d];
  }
  return false;
}

void CloseDrivers(bool processEnding) {
  if (!gLoaded.load()) return;
  for (int i = gDriverCount - 1; i >= 0; --i) {
    LoadedDriver& driver = gDrivers[i];
    Send(driver, driver.driverId, DRV_CLOSE);
    Send(driver, driver.driverId, DRV_FREE);
    if (!processEnding) FreeLibrary(driver.module);
  }
  gDriverCount = 0;
}
