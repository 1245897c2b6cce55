#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "CONFIG.h"

#include "ZelLog.h"

namespace {
constexpr int kConfigDialogTemplate = 101;
}

INT_PTR CALLBACK ConfigDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (uMsg) {
    case WM_INITDIALOG:
      return TRUE;
    case WM_COMMAND:
      if (wParam == IDOK) EndDialog(hDlg, 1);
      if (wParam == IDCANCEL) EndDialog(hDlg, 0);
      return TRUE;
    default:
      return FALSE;
  }
}

LRESULT ShowConfigDialog(HWND hParent) {
  INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(kConfigDialogTemplate), hParent, ConfigDlgProc, 0);
  int code = static_cast<int>(result);
  LOG_VALUE("Return Code of Dialog Box : ", "%d", code);
  return code;
}
