// The dictation controls: settings forwarded to the client, queries answered
// by the client, the registry or the last report of the receiver thread, and
// the fixed capabilities of both devices.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include "DriverContract.h"

// The extension capability words of the two devices.
constexpr DWORD kWaveInZelCaps = 0x80500000;
constexpr DWORD kWaveOutZelCaps = 0x80070000;

// The device counts are results, not result codes: 0 when the client could
// not be asked.
DWORD WaveInGetNumDevs();
DWORD WaveOutGetNumDevs();

// Copies at most dwSize bytes of the device's WAVEINCAPSA (1) or WAVEOUTCAPSA (2).
MMRESULT WaveGetDevCaps(DWORD uDeviceType, void* pCaps, DWORD dwSize);
// Writes the device's extension capability word.
MMRESULT WaveGetZelCaps(DWORD uDeviceType, LPDWORD pdwCaps, DWORD dwSize);

// Settings take percent (0 to 100); nothing is stored, the client keeps them.
MMRESULT WaveSetSpeed(DWORD dwSpeed);
MMRESULT WaveSetTone(DWORD dwTone);
MMRESULT WaveSetVORLevel(DWORD dwVorLevel);
MMRESULT WaveSetEOSLevel(DWORD dwEosLevel);
// The time must be in milliseconds (TIME_MS).
MMRESULT WaveSetEOSTime(LPMMTIME lpTime, DWORD dwSize);

// Queries to the client; the answer is also kept in zelRemoteInstance.
MMRESULT WaveGetSpeed(LPDWORD pdwSpeed);
MMRESULT WaveGetTone(LPDWORD pdwTone);
MMRESULT WaveGetVORLevel(LPDWORD pdwVorLevel);
MMRESULT WaveGetEOSLevel(LPDWORD pdwEosLevel);
// Answers in milliseconds (TIME_MS) whatever type was asked for.
MMRESULT WaveGetEOSTime(LPMMTIME lpTime, DWORD dwSize);

// The recording format: the record settings' Format, else the one Windows prefers.
MMRESULT WaveGetFormat(LPWAVEFORMATEX pWfx, DWORD dwSize);
// The record settings' Buffersize (1 to 5), 1 when unset or out of range.
MMRESULT WaveGetBufferSize(LPDWORD pdwBufferSize);
// What the receiver thread last stored from the client's reports.
MMRESULT WaveGetSignal(LPDWORD pdwSignal);
MMRESULT WaveGetPeak(LPDWORD pdwPeak);
