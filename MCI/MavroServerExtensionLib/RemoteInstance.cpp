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
  free(element->pContent);
  free(element->pData);
  free(element->pShortContent);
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
