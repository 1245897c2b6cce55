#include "RemoteInstance.h"

#include <stdlib.h>

#include <mutex>

ZELREMOTEINSTANCE zelRemoteInstance;
uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];
RECORDEDDATAELEMENT* pRecordedDataList;

namespace {
std::mutex wavHdrListLock;
}

void LockWavHdrList() { wavHdrListLock.lock(); }
void UnlockWavHdrList() { wavHdrListLock.unlock(); }

void AppendWavHdrLocked(WAVHDRLISTELEMENT* element) {
  element->pNext = nullptr;
  WAVHDRLISTELEMENT** tail = &zelRemoteInstance.pWavHdrList;
  while (*tail) tail = &(*tail)->pNext;
  *tail = element;
}

WAVHDRLISTELEMENT* PopOldestWavHdr() {
  LockWavHdrList();
  WAVHDRLISTELEMENT* oldest = zelRemoteInstance.pWavHdrList;
  if (oldest) {
    zelRemoteInstance.pWavHdrList = oldest->pNext;
    oldest->pNext = nullptr;
  }
  UnlockWavHdrList();
  return oldest;
}

void FreeRecordedDataElement(RECORDEDDATAELEMENT* element) {
  if (!element) return;
  free(element->pData);
  free(element);
}

void DiscardQueuedState() {
  while (WAVHDRLISTELEMENT* element = PopOldestWavHdr()) free(element);
  while (RECORDEDDATAELEMENT* element = pRecordedDataList) {
    pRecordedDataList = element->pNext;
    FreeRecordedDataElement(element);
  }
  free(zelRemoteInstance.pDataBuffer);
  zelRemoteInstance.pDataBuffer = nullptr;
  zelRemoteInstance.dwDataBufferSize = 0;
}

void ClearRemoteInstance() {
  ZELREMOTEINSTANCE& r = zelRemoteInstance;
  r.bOpen = 0;
  r.dwCallback = 0;
  r.dwFlags = 0;
  r.hWave = nullptr;
  r.uDeviceType = 0;
  r.dwInstance = 0;
  r.hRemoteSrvThread = nullptr;
  r.ReadSemaphore = nullptr;
  r.GetMsgEvent = nullptr;
  r.ChannelSemaphore = nullptr;
  r.dwPosition = 0;
  r.pDataBuffer = nullptr;
  r.wCurrentPeak = 0;
  r.wCurrentSignal = 0;
  r.dwSpeed = 0;
  r.dwTone = 0;
  r.dwWaveOutDevs = 0;
  r.dwWaveInDevs = 0;
  r.dwVorLevel = 0;
  r.dwEosLevel = 0;
  r.dwEosTime = 0;
  r.pWavHdrList = nullptr;
  r.bClosePending = 0;
  r.dwDataBufferSize = 0;
  r.bOpenSucceeded = 0;
  r.dwBlockAlign = 0;
  r.dwRemoteSrvThreadId = 0;
}
