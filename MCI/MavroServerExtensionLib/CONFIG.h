// The configuration dialog, opened by DRV_CONFIGURE from the host's template
// 101: the recording format, the buffer size and the taskbar flag.
#pragma once

#include <windows.h>

// The template's number and its controls.
#include "DriverContract.h"

INT_PTR CALLBACK ConfigDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Shows the dialog modally, owned by hParent; its result widened with its sign
// (-1 when the host has no template).
LRESULT ShowConfigDialog(HWND hParent);
