// The dictation controls: settings forwarded to the client, queries answered
// by the client, the registry or the last report of the receiver thread, and
// the fixed capabilities of both devices.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

// The driver's own wave messages, in the driver-private range.
#define WODM_GETZELCAPS (DRVM_USER + 0x00)
#define WODM_SETSPEED (DRVM_USER + 0x01)
#define WODM_GETSPEED (DRVM_USER + 0x02)
#define WODM_SETTONE (DRVM_USER + 0x03)
#define WODM_GETTONE (DRVM_USER + 0x04)
#define WODM_GETSIGNAL (DRVM_USER + 0x05)
#define WODM_GETPEAK (DRVM_USER + 0x08)

#define WIDM_GETZELCAPS (DRVM_USER + 0x0A)
#define WIDM_SETVORLEVEL (DRVM_USER + 0x0B)
#define WIDM_GETVORLEVEL (DRVM_USER + 0x0C)
#define WIDM_SETEOSLEVEL (DRVM_USER + 0x0D)
#define WIDM_GETEOSLEVEL (DRVM_USER + 0x0E)
#define WIDM_SETEOSTIME (DRVM_USER + 0x0F)
#define WIDM_GETEOSTIME (DRVM_USER + 0x10)
#define WIDM_GETSIGNAL (DRVM_USER + 0x11)
#define WIDM_GETFORMAT (DRVM_USER + 0x14)
#define WIDM_GETBUFFERSIZE (DRVM_USER + 0x15)
#define WIDM_SETGRANULARITY (DRVM_USER + 0x16)
#define WIDM_GETPEAK (DRVM_USER + 0x17)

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
