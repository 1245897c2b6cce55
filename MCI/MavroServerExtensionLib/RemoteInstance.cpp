#include "RemoteInstance.h"

ZELREMOTEINSTANCE zelRemoteInstance;
uint8_t g_byRemoteRecvBuffer[kRemoteRecvBufferSize];
RECORDEDDATAELEMENT* pRecordedDataList;

namespace {
SRWLOCK wavHdrListLock = SRWLOCK_INIT;
}

void LockWavHdrList() { AcquireSRWLockExclusive(&wavHdrListLock); }
void UnlockWavHdrList() { ReleaseSRWLockExclusive(&wavHdrListLock); }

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
