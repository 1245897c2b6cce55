// zelRemoteInstance: everything the driver knows about the one remote device,
// with its companions (receive buffer, queued headers, recorded blocks).
//
// No Windows header here: the receive path that works on the record also
// builds natively. Handles are kept as void*, the application's wave headers
// through ZELWAVEHDR, which has the layout of the 64-bit WAVEHDR.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The application's WAVEHDR (x64 layout: 48 bytes).
struct ZELWAVEHDR {
  uint8_t* lpData;
  uint32_t dwBufferLength;
  uint32_t dwBytesRecorded;
  uintptr_t dwUser;
  uint32_t dwFlags;
  uint32_t dwLoops;
  ZELWAVEHDR* lpNext;
  uintptr_t reserved;
};
static_assert(sizeof(ZELWAVEHDR) == 48, "a wave header is 48 bytes on x64");
static_assert(offsetof(ZELWAVEHDR, dwFlags) == 24, "dwFlags at offset 24");

// An application header handed to the driver and not yet returned.
struct WAVHDRLISTELEMENT {
  ZELWAVEHDR* pOriginalWavHdr;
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
  uint32_t bOpen;
  uintptr_t dwCallback;
  uint32_t dwFlags;
  void* hWave;
  uint32_t uDeviceType;
  uintptr_t dwInstance;
  void* hRemoteSrvThread;
  void* ReadSemaphore;
  void* GetMsgEvent;
  void* ChannelSemaphore;
  uint32_t dwPosition;
  uint8_t* pDataBuffer;
  uint16_t wCurrentPeak;
  uint16_t wCurrentSignal;
  uint32_t dwSpeed;
  uint32_t dwTone;
  uint32_t dwWaveOutDevs;
  uint32_t dwWaveInDevs;
  uint32_t dwVorLevel;
  uint32_t dwEosLevel;
  uint32_t dwEosTime;
  WAVHDRLISTELEMENT* pWavHdrList;
  uint32_t bClosePending;
  // Size of the block pDataBuffer was allocated for.
  uint32_t dwDataBufferSize;
};

constexpr uint32_t kDeviceWaveIn = 1;
constexpr uint32_t kDeviceWaveOut = 2;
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
// Appends at the tail (the caller holds the lock).
void AppendWavHdrLocked(WAVHDRLISTELEMENT* element);
// Unlinks the oldest queued header; null when none is queued.
WAVHDRLISTELEMENT* PopOldestWavHdr();
// Frees every queued element and every waiting recorded block without
// returning anything (a new open starts with empty lists).
void DiscardQueuedState();

void FreeRecordedDataElement(RECORDEDDATAELEMENT* element);
