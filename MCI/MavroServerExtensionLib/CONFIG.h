// The configuration dialog, opened by DRV_CONFIGURE from the host's template
// 101: the recording format, the buffer size and the taskbar flag.
#pragma once

#include <windows.h>

// Controls of the template.
#define IDC_FORMAT_TYPE 1000
#define IDC_TASKBAR 1001
#define IDC_FORMATS 1002
#define IDC_BUFFERSIZE_TEXT 1009
#define IDC_BUFFERSIZE 1016

INT_PTR CALLBACK ConfigDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM lParam);

// Shows the dialog modally, owned by hParent; its result widened with its sign
// (-1 when the host has no template).
LRESULT ShowConfigDialog(HWND hParent);
