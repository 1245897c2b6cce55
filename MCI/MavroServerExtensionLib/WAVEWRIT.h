// The buffer queue: playback and record buffers, start, reset and position.
#pragma once

#include <windows.h>
#include <mmsystem.h>

MMRESULT WaveWrite(DWORD uDeviceType, LPWAVEHDR lpWaveHdr, DWORD dwWaveHdrSize);
MMRESULT WaveRecord(DWORD_PTR dwUser);
MMRESULT WaveReset(DWORD uDeviceType);
MMRESULT WaveGetPos(DWORD uDeviceType, LPMMTIME lpMMTime, DWORD dwMMTimeSize);

#include "LockOrder.h"

// Held while a buffer is queued and its messages sent, and by the close
// while it begins: no buffer is accepted behind the close request.
RankedMutex& WriteLock();
