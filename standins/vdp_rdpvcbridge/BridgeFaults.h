// Faults that tests order up front because the peer cannot produce them: the
// next few writes, reads or opens fail, writes come up one byte short, or
// writes wait before they go out (the peer may go meanwhile).
#pragma once

#include <windows.h>

enum BridgeFaultKind {
  kFaultClearAll = 0,
  kFaultWriteFails = 1,
  kFaultWriteShort = 2,
  kFaultReadFails = 3,
  kFaultOpenFails = 4,
  kFaultWriteWaits = 5,  // the "code" is how long, in ms
};

// count > 0: the next count operations of that kind; count < 0: every one until
// cleared; count == 0: clears that kind. False for an unknown kind.
bool SetBridgeFault(int kind, DWORD errorCode, LONG count);

// True when an operation of that kind is to fail now (uses up one of its count);
// *errorCode is the code it fails with.
bool TakeBridgeFault(int kind, DWORD* errorCode);
