#include "Drivers32.h"

#include <cwchar>

namespace {

// The value's file name without a folder, as winmm also accepts a full path.
bool NamesHostDriver(const wchar_t* data) {
  const wchar_t* slash = wcsrchr(data, L'\\');
  const wchar_t* name = slash ? slash + 1 : data;
  return _wcsicmp(name, kHostDriverFileName) == 0;
}

}  // namespace

std::wstring WaveSlotName(int slot) { return slot == 0 ? L"wave" : L"wave" + std::to_wstring(slot); }

WaveSlots ReadWaveSlots() {
  WaveSlots slots;
  HKEY key;
  LONG opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32Path, 0, KEY_QUERY_VALUE | kDrivers32View, &key);
  if (opened == ERROR_FILE_NOT_FOUND) {
    slots.firstFree = 0;
    return slots;
  }
  if (opened != ERROR_SUCCESS) {
    slots.error = opened;
    return slots;
  }
  for (int slot = 0; slot < kWaveSlots; ++slot) {
    wchar_t data[MAX_PATH + 1] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    LONG result =
        RegQueryValueExW(key, WaveSlotName(slot).c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    if (result == ERROR_FILE_NOT_FOUND) {
      if (slots.firstFree < 0) slots.firstFree = slot;
    } else if (result == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && NamesHostDriver(data) &&
               slots.ours < 0) {
      slots.ours = slot;
    }
  }
  RegCloseKey(key);
  return slots;
}

LONG WriteWaveSlot(int slot) {
  HKEY key;
  LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrivers32Path, 0, nullptr, 0, KEY_SET_VALUE | kDrivers32View,
                                nullptr, &key, nullptr);
  if (result != ERROR_SUCCESS) return result;
  DWORD bytes = static_cast<DWORD>((wcslen(kHostDriverFileName) + 1) * sizeof(wchar_t));
  result = RegSetValueExW(key, WaveSlotName(slot).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(kHostDriverFileName), bytes);
  RegCloseKey(key);
  return result;
}

LONG DeleteWaveSlot(int slot) {
  HKEY key;
  LONG result = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDrivers32Path, 0, KEY_SET_VALUE | kDrivers32View, &key);
  if (result != ERROR_SUCCESS) return result;
  result = RegDeleteValueW(key, WaveSlotName(slot).c_str());
  RegCloseKey(key);
  return result;
}
