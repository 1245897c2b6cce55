// The three entry points that the host driver calls.
//
// They are WINAPI (__stdcall), as a 32-bit winmm calls a driver's entry
// points: on x86 the callee pops its arguments, and a host must call them
// through these types. On x64 there is one calling convention and WINAPI
// changes nothing. The module exports them under these undecorated names in
// both builds.
#pragma once

#include <windows.h>

extern "C" {
LRESULT WINAPI ZELMAVRODriverProc(UINT uMsg, LPARAM lParam);
DWORD WINAPI ZELMAVROwidMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
DWORD WINAPI ZELMAVROwodMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
}

// The entry points as a host resolves them with GetProcAddress.
using ZELMAVRODRIVERPROC = LRESULT(WINAPI*)(UINT uMsg, LPARAM lParam);
using ZELMAVROWAVEMESSAGE = DWORD(WINAPI*)(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
