// Opening and closing the remote device, and the recording granularity.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

MMRESULT WaveOpen(DWORD uDeviceType, DWORD_PTR dwUser, LPWAVEOPENDESC lpWaveOpenDesc, DWORD dwFlags);
MMRESULT WaveClose(DWORD uDeviceType);
MMRESULT WaveSetGranularity(DWORD dwGranularityBytes, DWORD_PTR dwUser);

// The free with a device open: tells the client that the device closes and
// asks the receiver thread to end. True when a receiver thread runs.
bool AskReceiverThreadToEnd();
// Waits for that thread to end (not from a callback), then frees what is
// still queued, without calling anybody back.
void WaitForReceiverThreadAtFree(DWORD timeoutMs);
