// The three entry points that the host driver calls.
#pragma once

#include <windows.h>

extern "C" {
LRESULT ZELMAVRODriverProc(UINT uMsg, LPARAM lParam);
DWORD ZELMAVROwidMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
DWORD ZELMAVROwodMessage(UINT uMsg, DWORD_PTR dwUser, DWORD_PTR dwParam1, DWORD_PTR dwParam2);
}
