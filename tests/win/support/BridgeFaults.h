// The bridge stand-in's fault injection, for faults a peer cannot cause.
#pragma once

#include <windows.h>

enum class BridgeFault : int {
  Clear = 0,
  WriteFails = 1,  // the next writes fail with the code
  WriteShort = 2,  // the next writes report one byte fewer than asked
  ReadFails = 3,   // the next reads fail with the code
  OpenFails = 4,   // the next opens fail with the code
  WriteWaits = 5,  // the next writes wait that many ms before they go out
};

// count: how many calls; negative for every call until cleared.
bool InjectBridgeFault(BridgeFault kind, DWORD errorCode = 0, LONG count = 1);
