// Every wait of the driver for another thread or process goes through here,
// saying what the awaited side may take, so that the lock order check
// (LockOrder.h) sees waits as it sees locks: a thread never waits, holding a
// lock, for a side that may need that lock. What each awaited side takes is
// declared in LockOrder.h; docs/threads.md lists each wait.
#pragma once

#include <windows.h>

#include "LockOrder.h"

// WaitForSingleObject, checked against the locks the thread holds.
inline DWORD CheckedWait(HANDLE handle, DWORD timeoutMs, LockRank awaitedTakes, const char* what) {
  if (timeoutMs != 0) CheckWaitOrder(awaitedTakes, what);
  return WaitForSingleObject(handle, timeoutMs);
}

// WaitForMultipleObjects (any of them), checked the same way.
inline DWORD CheckedWaitAny(DWORD count, const HANDLE* handles, DWORD timeoutMs, LockRank awaitedTakes,
                            const char* what) {
  if (timeoutMs != 0) CheckWaitOrder(awaitedTakes, what);
  return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
}
