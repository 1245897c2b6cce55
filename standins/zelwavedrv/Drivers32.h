// The values of the Drivers32 key through which winmm finds its wave drivers,
// in the registry view of this build's kind of process.
#pragma once

#include <windows.h>

#include <string>

constexpr const wchar_t* kDrivers32Path = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
constexpr const wchar_t* kHostDriverFileName = L"zelwavedrv.dll";
// "wave", "wave1" ... "wave9".
constexpr int kWaveSlots = 10;

// The 64-bit process registers in the 64-bit view, the 32-bit one in the 32-bit view.
#ifdef _WIN64
constexpr REGSAM kDrivers32View = KEY_WOW64_64KEY;
#else
constexpr REGSAM kDrivers32View = KEY_WOW64_32KEY;
#endif

std::wstring WaveSlotName(int slot);

struct WaveSlots {
  LONG error = ERROR_SUCCESS;  // of opening the key; a missing key has every slot free
  int ours = -1;               // the slot whose value names the host driver
  int firstFree = -1;          // the first slot without a value
};

WaveSlots ReadWaveSlots();
LONG WriteWaveSlot(int slot);
LONG DeleteWaveSlot(int slot);
