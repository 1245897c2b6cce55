// The host driver's exports, as winmm calls them and as a program that loads
// zelwavedrv.dll by name resolves them.
#pragma once

#include <windows.h>

extern "C" {
LRESULT WINAPI DriverProc(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);
DWORD WINAPI widMessage(UINT uDeviceID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
DWORD WINAPI wodMessage(UINT uDeviceID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
}

using HOSTDRIVERPROC = LRESULT(WINAPI*)(DWORD_PTR dwDriverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);
using HOSTWAVEMESSAGE = DWORD(WINAPI*)(UINT uDeviceID, UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1,
                                       DWORD_PTR dwParam2);
