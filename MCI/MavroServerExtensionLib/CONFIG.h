// The configuration dialog, opened by DRV_CONFIGURE from the host's template 101.
#pragma once

#include <windows.h>

INT_PTR CALLBACK ConfigDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Shows the dialog modally, owned by hParent; its result widened with its sign
// (-1 when the host has no template).
LRESULT ShowConfigDialog(HWND hParent);
