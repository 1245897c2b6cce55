#pragma once

#include <stddef.h>
#include <windows.h>

// Speed and tone published to every process that has the driver loaded. The
// block is the only object in section .indata (marked shared), and other
// processes read it there by offset: speed in bytes 0..3, tone in bytes 4..7.
// The section belongs to the image: the processes of the x64 DLL share one
// block, those of the x86 DLL another; 32-bit and 64-bit processes do not
// share it.
struct ZELSHAREDBLOCK {
  DWORD dwGblSpeedPct;
  DWORD dwGblTonePct;
};
static_assert(offsetof(ZELSHAREDBLOCK, dwGblSpeedPct) == 0, "speed is the first 4 bytes of .indata");
static_assert(offsetof(ZELSHAREDBLOCK, dwGblTonePct) == 4, "tone is the next 4 bytes");
static_assert(sizeof(ZELSHAREDBLOCK) == 8, ".indata holds speed and tone and nothing else");

extern ZELSHAREDBLOCK zelSharedBlock;

// The process heap, taken by DrvLoad.
extern HANDLE hHeap;

// Settings initialisers of the load sequence: 1 on success.
BOOL InitPlaybackKeys();
BOOL InitPlaybackSharedData();
BOOL InitRecordKeys();

// Logs the machine-wide switch WaveOutVolRedirect; it changes nothing else.
void ReadWaveOutVolRedirect();
