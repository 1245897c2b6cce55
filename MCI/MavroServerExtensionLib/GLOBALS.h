#pragma once

#include <windows.h>

extern DWORD dwGblSpeedPct;
extern DWORD dwGblTonePct;

// The process heap, taken by DrvLoad.
extern HANDLE hHeap;

// Settings initialisers of the load sequence: 1 on success.
BOOL InitPlaybackKeys();
BOOL InitPlaybackSharedData();
BOOL InitRecordKeys();

// Logs the machine-wide switch WaveOutVolRedirect; it changes nothing else.
void ReadWaveOutVolRedirect();
