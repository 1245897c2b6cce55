// What the bridge says when an open fails: an ERROR line in the log of the
// process (XZELLOG.dll, when the process has loaded it, as the driver does),
// with the endpoint tried and the system's error. A process without that
// library gets the same text through OutputDebugString.
#pragma once

#include <windows.h>

// "Cannot connect to ZEL_BRIDGE_ENDPOINT host:port: <system text> (code N)".
void LogConnectFailed(const char* host, const char* port, bool fromVariable, DWORD error);
// A setting that is not what it must be: the variable, its value and what it must hold.
void LogBadSetting(const char* variable, const char* mustBe);
