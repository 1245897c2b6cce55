// zelRemoteInstance: everything the driver knows about the one remote device,
// with its companions (receive buffer, queued headers, recorded blocks).
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <stdint.h>

// An application WAVEHDR handed to the driver and not yet returned.
struct WAVHDRLISTELEMENT {
  LPWAVEHDR pOriginalWavHdr;
  WAVHDRLISTELEMENT* pNext;
};

// A completed recorded block (or short completion) waiting for a record buffer.
struct RECORDEDDATAELEMENT {
  uint8_t* pContent;       // the 1596 content bytes of the block's last chunk, or null
  uint8_t* pData;          // the recorded bytes
  uint32_t dwSize;         // bytes in pData
  uint8_t* pShortContent;  // the 48 content bytes of a short completion, or null
  RECORDEDDATAELEMENT* pNext;
};

struct ZELREMOTEINSTANCE {
  DWORD bOpen;
  DWORD_PTR dwCallback;
  DWORD dwFlags;
  HANDLE hWave;
  DWORD uDeviceType;
  DWORD_PTR dwInstance;
  HANDLE hRemoteSrvThread;
  HANDLE ReadSemaphore;
  HANDLE GetMsgEvent;
  HANDLE ChannelSemaphore;
  DWORD dwPosition;
  uint8_t* pDataBuffer;
  WORD wCurrentPeak;
  WORD wCurrentSignal;
  DWORD dwSpeed;
  DWORD dwTone;
  DWORD dwWaveOutDevs;
  DWORD dwWaveInDevs;
  DWORD dwVorLevel;
  DWORD dwEosLevel;
  DWORD dwEosTime;
  WAVHDRLISTELEMENT* pWavHdrList;
  DWORD bClosePending;
};

constexpr DWORD kDeviceWaveIn = 1;
constexpr DWORD kDeviceWaveOut = 2;
constexpr size_t kRemoteRecvBufferSize = 2540;

extern ZELREMOTEINSTANCE zelRemoteInstance;
extern uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];
extern RECORDEDDATAELEMENT* pRecordedDataList;

// The queued-header list is shared by the application threads (append, the
// send-failure flush) and the receiver thread (removal): every change to it
// happens under this lock, so no element is unlinked twice. No callback is
// made while it is held.
void LockWavHdrList();
void UnlockWavHdrList();
// Unlinks the oldest queued header; null when none is queued.
WAVHDRLISTELEMENT* PopOldestWavHdr();
