// The wave functions of both directions, as the system's multimedia library
// carries them to a legacy driver; the exports name the direction.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "DriverList.h"

UINT WaveNumDevs(WaveDirection direction);
// deviceOrHandle: a device id, WAVE_MAPPER or an open handle. capsW is a
// WAVEINCAPSW or WAVEOUTCAPSW of capsBytes.
MMRESULT WaveCapsW(WaveDirection direction, UINT_PTR deviceOrHandle, void* capsW, UINT capsBytes);
MMRESULT WaveOpen(WaveDirection direction, HANDLE* handle, UINT deviceId, const WAVEFORMATEX* format,
                  DWORD_PTR callback, DWORD_PTR instance, DWORD flags);
MMRESULT WaveClose(WaveDirection direction, HANDLE handle);
MMRESULT WavePrepare(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes);
MMRESULT WaveUnprepare(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes);
// waveOutWrite and waveInAddBuffer.
MMRESULT WaveQueue(WaveDirection direction, HANDLE handle, WAVEHDR* header, UINT headerBytes);
// A message of the handle's driver with no argument: start, stop, pause,
// restart, reset.
MMRESULT WaveControl(WaveDirection direction, HANDLE handle, UINT msg);
MMRESULT WavePosition(WaveDirection direction, HANDLE handle, MMTIME* time, UINT timeBytes);
DWORD WaveMessage(WaveDirection direction, HANDLE handle, UINT msg, DWORD_PTR p1, DWORD_PTR p2);
MMRESULT WaveGetId(WaveDirection direction, HANDLE handle, UINT* deviceId);
