/*
 * Keeps one pending fault per kind in a table behind one lock; SetBridgeFault arms an entry and
 * TakeBridgeFault consumes it. The table starts zeroed, so nothing is due until armed.
 */
#include "BridgeFaults.h"

namespace {

struct PendingFault {
  LONG count;
  DWORD errorCode;
};

const int kFaultKinds = 6;

SRWLOCK g_faultLock = SRWLOCK_INIT;
PendingFault g_faults[kFaultKinds];

}  // namespace

bool SetBridgeFault(int kind, DWORD errorCode, LONG count) {
  if (kind < 0 || kind >= kFaultKinds) return false;
  AcquireSRWLockExclusive(&g_faultLock);
  if (kind == kFaultClearAll) {
    for (PendingFault& fault : g_faults) fault = PendingFault{0, 0};
  } else {
    g_faults[kind] = PendingFault{count, errorCode};
  }
  ReleaseSRWLockExclusive(&g_faultLock);
  return true;
}

bool TakeBridgeFault(int kind, DWORD* errorCode) {
  if (kind <= kFaultClearAll || kind >= kFaultKinds) return false;
  AcquireSRWLockExclusive(&g_faultLock);
  PendingFault& fault = g_faults[kind];
  bool due = fault.count != 0;
  if (due) {
    *errorCode = fault.errorCode;
    // Armed with 2, two takes succeed and the third finds 0; a negative count is never lowered.
    if (fault.count > 0) --fault.count;
  }
  ReleaseSRWLockExclusive(&g_faultLock);
  return due;
}
