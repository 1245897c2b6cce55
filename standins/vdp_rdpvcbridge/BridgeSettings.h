// The bridge's settings, taken from the environment when they are needed, so
// that a test can change them between two opens.
#pragma once

#include <windows.h>

// The variables, by name.
constexpr char kBridgeEndpointVariable[] = "ZEL_BRIDGE_ENDPOINT";
constexpr char kBridgeSessionIdVariable[] = "ZEL_BRIDGE_SESSION_ID";
constexpr char kBridgeReadCapVariable[] = "ZEL_BRIDGE_READ_CAP";

// ZEL_BRIDGE_ENDPOINT, "host:port"; 127.0.0.1:47470 when unset, and then
// *fromVariable is false. False when the value is malformed or does not fit.
bool ReadBridgeEndpoint(char* host, size_t hostSize, char* port, size_t portSize, bool* fromVariable);

// ZEL_BRIDGE_SESSION_ID; this process's own session when unset. False when the
// value is malformed.
bool ReadBridgeSessionId(DWORD* sessionId);

// ZEL_BRIDGE_READ_CAP, the most bytes one read returns; 0 (no cap) when unset.
// False when the value is malformed.
bool ReadBridgeReadCap(ULONG* readCap);
