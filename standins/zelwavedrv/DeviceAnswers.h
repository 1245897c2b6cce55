// What the host driver answers for its one device per direction without the
// plug-in deciding it: the Unicode capabilities built from the plug-in's 8-bit
// ones, and the device-interface names.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "PluginBinding.h"

// The plug-in's WAVEINCAPSA / WAVEOUTCAPSA as WAVEINCAPSW / WAVEOUTCAPSW,
// at most `size` bytes of it written to `caps`.
DWORD UnicodeCaps(const PluginBinding& plugin, WaveDirection direction, UINT message, DWORD_PTR user, void* caps,
                  DWORD_PTR size);

// The direction's device-interface name, with its terminating zero.
const wchar_t* DeviceInterfaceName(WaveDirection direction);
// DRV_QUERYDEVICEINTERFACESIZE: the name's size in bytes into *size.
DWORD DeviceInterfaceSize(WaveDirection direction, ULONG* size);
// DRV_QUERYDEVICEINTERFACE: the name into a buffer of `bytes` bytes.
DWORD CopyDeviceInterface(WaveDirection direction, wchar_t* buffer, DWORD_PTR bytes);
