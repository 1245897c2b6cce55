// The exported wave functions under the names and signatures applications
// link against.
#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <cstring>

#include "WaveCalls.h"

namespace {

HANDLE H(HWAVEIN h) { return static_cast<HANDLE>(h); }
HANDLE H(HWAVEOUT h) { return static_cast<HANDLE>(h); }

constexpr WaveDirection kIn = WaveDirection::In;
constexpr WaveDirection kOut = WaveDirection::Out;

// The ANSI capabilities: the Unicode ones with the name converted, as much
// of them as the caller's size holds.
template <typename WideCaps, typename NarrowCaps>
MMRESULT AnsiCaps(WaveDirection direction, UINT_PTR deviceOrHandle, NarrowCaps* caps, UINT capsBytes) {
  if (!caps) return MMSYSERR_INVALPARAM;
  WideCaps wide{};
  MMRESULT result = WaveCapsW(direction, deviceOrHandle, &wide, sizeof(wide));
  if (result != MMSYSERR_NOERROR) return result;
  NarrowCaps narrow{};
  narrow.wMid = wide.wMid;
  narrow.wPid = wide.wPid;
  narrow.vDriverVersion = wide.vDriverVersion;
  WideCharToMultiByte(CP_ACP, 0, wide.szPname, -1, narrow.szPname, sizeof(narrow.szPname), nullptr, nullptr);
  narrow.szPname[sizeof(narrow.szPname) - 1] = '\0';
  narrow.dwFormats = wide.dwFormats;
  narrow.wChannels = wide.wChannels;
  narrow.wReserved1 = wide.wReserved1;
  if constexpr (sizeof(NarrowCaps) == sizeof(WAVEOUTCAPSA)) narrow.dwSupport = wide.dwSupport;
  memcpy(caps, &narrow, capsBytes < sizeof(narrow) ? capsBytes : sizeof(narrow));
  return MMSYSERR_NOERROR;
}

}  // namespace

extern "C" {

UINT WINAPI waveInGetNumDevs() { return WaveNumDevs(kIn); }
UINT WINAPI waveOutGetNumDevs() { return WaveNumDevs(kOut); }

MMRESULT WINAPI waveInGetDevCapsW(UINT_PTR uDeviceID, LPWAVEINCAPSW pwic, UINT cbwic) {
  return WaveCapsW(kIn, uDeviceID, pwic, cbwic);
}
MMRESULT WINAPI waveOutGetDevCapsW(UINT_PTR uDeviceID, LPWAVEOUTCAPSW pwoc, UINT cbwoc) {
  return WaveCapsW(kOut, uDeviceID, pwoc, cbwoc);
}
MMRESULT WINAPI waveInGetDevCapsA(UINT_PTR uDeviceID, LPWAVEINCAPSA pwic, UINT cbwic) {
  return AnsiCaps<WAVEINCAPSW>(kIn, uDeviceID, pwic, cbwic);
}
MMRESULT WINAPI waveOutGetDevCapsA(UINT_PTR uDeviceID, LPWAVEOUTCAPSA pwoc, UINT cbwoc) {
  return AnsiCaps<WAVEOUTCAPSW>(kOut, uDeviceID, pwoc, cbwoc);
}

MMRESULT WINAPI waveInOpen(LPHWAVEIN phwi, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen) {
  return WaveOpen(kIn, reinterpret_cast<HANDLE*>(phwi), uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}
MMRESULT WINAPI waveOutOpen(LPHWAVEOUT phwo, UINT uDeviceID, LPCWAVEFORMATEX pwfx, DWORD_PTR dwCallback,
                            DWORD_PTR dwInstance, DWORD fdwOpen) {
  return WaveOpen(kOut, reinterpret_cast<HANDLE*>(phwo), uDeviceID, pwfx, dwCallback, dwInstance, fdwOpen);
}

MMRESULT WINAPI waveInClose(HWAVEIN hwi) { return WaveClose(kIn, H(hwi)); }
MMRESULT WINAPI waveOutClose(HWAVEOUT hwo) { return WaveClose(kOut, H(hwo)); }

MMRESULT WINAPI waveInPrepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return WavePrepare(kIn, H(hwi), pwh, cbwh);
}
MMRESULT WINAPI waveOutPrepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return WavePrepare(kOut, H(hwo), pwh, cbwh);
}
MMRESULT WINAPI waveInUnprepareHeader(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) {
  return WaveUnprepare(kIn, H(hwi), pwh, cbwh);
}
MMRESULT WINAPI waveOutUnprepareHeader(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) {
  return WaveUnprepare(kOut, H(hwo), pwh, cbwh);
}
MMRESULT WINAPI waveInAddBuffer(HWAVEIN hwi, LPWAVEHDR pwh, UINT cbwh) { return WaveQueue(kIn, H(hwi), pwh, cbwh); }
MMRESULT WINAPI waveOutWrite(HWAVEOUT hwo, LPWAVEHDR pwh, UINT cbwh) { return WaveQueue(kOut, H(hwo), pwh, cbwh); }

MMRESULT WINAPI waveInStart(HWAVEIN hwi) { return WaveControl(kIn, H(hwi), WIDM_START); }
MMRESULT WINAPI waveInStop(HWAVEIN hwi) { return WaveControl(kIn, H(hwi), WIDM_STOP); }
MMRESULT WINAPI waveInReset(HWAVEIN hwi) { return WaveControl(kIn, H(hwi), WIDM_RESET); }
MMRESULT WINAPI waveOutPause(HWAVEOUT hwo) { return WaveControl(kOut, H(hwo), WODM_PAUSE); }
MMRESULT WINAPI waveOutRestart(HWAVEOUT hwo) { return WaveControl(kOut, H(hwo), WODM_RESTART); }
MMRESULT WINAPI waveOutReset(HWAVEOUT hwo) { return WaveControl(kOut, H(hwo), WODM_RESET); }

MMRESULT WINAPI waveInGetPosition(HWAVEIN hwi, LPMMTIME pmmt, UINT cbmmt) {
  return WavePosition(kIn, H(hwi), pmmt, cbmmt);
}
MMRESULT WINAPI waveOutGetPosition(HWAVEOUT hwo, LPMMTIME pmmt, UINT cbmmt) {
  return WavePosition(kOut, H(hwo), pmmt, cbmmt);
}

MMRESULT WINAPI waveInMessage(HWAVEIN hwi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) {
  return WaveMessage(kIn, H(hwi), uMsg, dw1, dw2);
}
MMRESULT WINAPI waveOutMessage(HWAVEOUT hwo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2) {
  return WaveMessage(kOut, H(hwo), uMsg, dw1, dw2);
}

MMRESULT WINAPI waveInGetID(HWAVEIN hwi, LPUINT puDeviceID) { return WaveGetId(kIn, H(hwi), puDeviceID); }
MMRESULT WINAPI waveOutGetID(HWAVEOUT hwo, LPUINT puDeviceID) { return WaveGetId(kOut, H(hwo), puDeviceID); }

}  // extern "C"
