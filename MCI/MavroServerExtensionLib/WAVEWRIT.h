// The buffer queue: playback and record buffers, start, reset and position.
#pragma once

#include <windows.h>
#include <mmsystem.h>

MMRESULT WaveWrite(DWORD uDeviceType, LPWAVEHDR lpWaveHdr, DWORD dwWaveHdrSize);
MMRESULT WaveRecord(DWORD_PTR dwUser);
MMRESULT WaveReset(DWORD uDeviceType);
MMRESULT WaveGetPos(DWORD uDeviceType, LPMMTIME lpMMTime, DWORD dwMMTimeSize);
