// Opening and closing the remote device, and the recording granularity.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

MMRESULT WaveOpen(DWORD uDeviceType, DWORD_PTR dwUser, LPWAVEOPENDESC lpWaveOpenDesc, DWORD dwFlags);
MMRESULT WaveClose(DWORD uDeviceType);
MMRESULT WaveSetGranularity(DWORD dwGranularityBytes, DWORD_PTR dwUser);
