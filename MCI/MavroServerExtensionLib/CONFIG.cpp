#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "CONFIG.h"

#include <mmsystem.h>
#include <stdio.h>

#include "REGISTRY.h"
#include "ZelLog.h"

namespace {

constexpr UINT kTaskbarStatusMessage = WM_USER + 300;  // 1324
constexpr size_t kFormatCount = 6;

// One mono 16-bit sample takes 2 bytes, hence a block of 2 and rate * 2 bytes per second: 22050
// gives 44100. The initialiser leaves cbSize at 0, as PCM has no extra data.
WAVEFORMATEX MonoPcm16(DWORD rate) {
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 1;
  f.nSamplesPerSec = rate;
  f.nAvgBytesPerSec = rate * 2;
  f.nBlockAlign = 2;
  f.wBitsPerSample = 16;
  return f;
}

// ChosenFormat indexes this table by list position, so the combo box must keep the order in which
// FillFormats adds the entries.
const WAVEFORMATEX FormatTable[kFormatCount] = {MonoPcm16(8000),  MonoPcm16(9600),  MonoPcm16(11025),
                                                MonoPcm16(12000), MonoPcm16(16000), MonoPcm16(22050)};

// The text a format is shown and matched by, e.g. "22,050 kHz; 16 Bit; Mono".
void FormatText(const WAVEFORMATEX& format, char (&text)[200]) {
  // The remainder is padded with zeros and the thousands with a space: 11025 becomes "11,025 kHz;
  // 16 Bit; Mono", while 8000 becomes " 8,000 kHz; 16 Bit; Mono" with a leading space. The list
  // entries and the search text both come from here, so they match.
  snprintf(text, sizeof text, "%2u,%03u kHz; %2u Bit; %s", static_cast<unsigned>(format.nSamplesPerSec / 1000),
           static_cast<unsigned>(format.nSamplesPerSec % 1000), static_cast<unsigned>(format.wBitsPerSample),
           format.nChannels == 1 ? "Mono" : "Stereo");
}

void FillFormats(HWND hDlg) {
  for (const WAVEFORMATEX& format : FormatTable) {
    char text[200];
    FormatText(format, text);
    SendDlgItemMessageA(hDlg, IDC_FORMATS, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  }
}

// Selects the first entry of the formats list that begins with the format's
// text (the combo box's own search, which ignores case).
void SelectFormat(HWND hDlg, const WAVEFORMATEX& format) {
  char text[200];
  FormatText(format, text);
  // The -1 starts the search at the top of the list. A stored PCM format that is not in the table
  // leaves nothing selected, and OK then stores NoFormat unless the user picks an entry.
  if (SendDlgItemMessageA(hDlg, IDC_FORMATS, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                          reinterpret_cast<LPARAM>(text)) == CB_ERR)
    LOG_ERROR_TEXT("Registry format is not in list box");
}

void ShowBufferSize(HWND hDlg, DWORD position) {
  HWND scrollBar = GetDlgItem(hDlg, IDC_BUFFERSIZE);
  SetScrollPos(scrollBar, SB_CTL, static_cast<int>(position), TRUE);
  // The number is read back from the scroll bar, so the text shows the position that
  // IDOKDialogProc will store.
  SetDlgItemInt(hDlg, IDC_BUFFERSIZE_TEXT, static_cast<UINT>(GetScrollPos(scrollBar, SB_CTL)), FALSE);
}

DWORD StoredBufferSize() {
  DWORD value = 0;
  if (ReadRegDword(REGSERVICE_RECORD, "Buffersize", &value) != REGERR_NOERROR) {
    LOG_ERROR_TEXT("Cannot get buffersize registry value");
    return kBufferSizeDefault;
  }
  if (value < kBufferSizeMin || value > kBufferSizeMax) {
    LOG_ERROR_CODE(value, "Buffersize value out of range");
    return kBufferSizeDefault;
  }
  return value;
}

BOOL WMInitDialogProc(HWND hDlg) {
  LOG_TRACE("WMInitDialogProc()");
  DWORD taskbar = 0, size = sizeof taskbar;
  if (ReadRegValue(REGSERVICE_PLAYBACK, "Taskbar", &taskbar, &size) != REGERR_NOERROR)
    LOG_ERROR_TEXT("Cannot get taskbar registry value");
  else if (taskbar == 1)
    CheckDlgButton(hDlg, IDC_TASKBAR, BST_CHECKED);

  DWORD bufferSize = StoredBufferSize();
  SetDlgItemInt(hDlg, IDC_BUFFERSIZE_TEXT, bufferSize, FALSE);
  // The range has to be in place before ShowBufferSize sets a position within it.
  SetScrollRange(GetDlgItem(hDlg, IDC_BUFFERSIZE), SB_CTL, kBufferSizeMin, kBufferSizeMax, TRUE);
  ShowBufferSize(hDlg, bufferSize);

  WAVEFORMATEX format = NoFormat;
  // The earlier read was given the address of size, so it is set again to the room this value has.
  size = sizeof format;
  if (ReadRegValue(REGSERVICE_RECORD, "Format", &format, &size) != REGERR_NOERROR) {
    LOG_ERROR_TEXT("Cannot get format registry value");
    format = NoFormat;
  }
  SendDlgItemMessageA(hDlg, IDC_FORMAT_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("PCM"));
  SendDlgItemMessageA(hDlg, IDC_FORMAT_TYPE, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("(None)"));
  bool pcm = format.wFormatTag == WAVE_FORMAT_PCM;
  // Index 0 means PCM and 1 means (None), which IDCFormatDialogProc and ChosenFormat rely on. A
  // sorting combo box would put (None) first and swap them.
  SendDlgItemMessageA(hDlg, IDC_FORMAT_TYPE, CB_SETCURSEL, pcm ? 0 : 1, 0);
  if (pcm) {
    FillFormats(hDlg);
    SelectFormat(hDlg, format);
  }
  return TRUE;
}

void IDCFormatDialogProc(HWND hDlg, WPARAM wParam) {
  LOG_TRACE("IDCFormatDialogProc()");
  LOG_TRACE_VALUE("wParam ", "%u", static_cast<unsigned>(wParam));
  // The formats list reports its own selection changes too; handling those would refill the list
  // and undo the user's choice.
  if (LOWORD(wParam) != IDC_FORMAT_TYPE) return;
  LRESULT selection = SendDlgItemMessageA(hDlg, IDC_FORMAT_TYPE, CB_GETCURSEL, 0, 0);
  // Emptied first so that choosing PCM again does not double the entries, and so that (None)
  // leaves the list empty.
  SendDlgItemMessageA(hDlg, IDC_FORMATS, CB_RESETCONTENT, 0, 0);
  if (selection == CB_ERR) {
    LOG_ERROR_TEXT("Cannot get selected format");
    return;
  }
  if (selection == 0) {
    FillFormats(hDlg);
    SelectFormat(hDlg, FormatTable[0]);
  }
}

void WMHscrollDialogProc(HWND hDlg, WPARAM wParam) {
  LOG_TRACE("WMHscrollDialogProc()");
  LOG_TRACE_VALUE("wParam ", "%u", static_cast<unsigned>(wParam));
  int position = GetScrollPos(GetDlgItem(hDlg, IDC_BUFFERSIZE), SB_CTL);
  int next = position;
  // Arrow and page clicks both move one step and stop at the ends: at 5, position + 1 is 6 and
  // next stays 5.
  switch (LOWORD(wParam)) {
    case SB_LINELEFT:
    case SB_PAGELEFT:
      if (position != static_cast<int>(kBufferSizeMin)) next = position - 1;
      break;
    case SB_LINERIGHT:
    case SB_PAGERIGHT:
      if (position + 1 <= static_cast<int>(kBufferSizeMax)) next = position + 1;
      break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK:
      // For the two thumb codes the high word carries the dragged position. A scroll bar control
      // does not keep the thumb there by itself, so ShowBufferSize has to set it.
      next = HIWORD(wParam);
      break;
    default:
      return;
  }
  if (next != position) ShowBufferSize(hDlg, static_cast<DWORD>(next));
}

void NotifyTaskbar(DWORD taskbar) {
  HWND window = FindWindowA("TaskbarClass", "TaskbarWindow");
  if (!window) {
    LOG_ERROR_CODE(GetLastError(), "Cannot find taskbar window");
    return;
  }
  // Posted rather than sent, so the dialog does not wait for the other window to handle it.
  if (!PostMessageA(window, kTaskbarStatusMessage, taskbar, 0))
    LOG_ERROR_CODE(GetLastError(), "Cannot post status to taskbar window");
}

// The format chosen in the lists; NoFormat unless a PCM entry is selected.
WAVEFORMATEX ChosenFormat(HWND hDlg) {
  LRESULT type = SendDlgItemMessageA(hDlg, IDC_FORMAT_TYPE, CB_GETCURSEL, 0, 0);
  if (type == CB_ERR) {
    LOG_ERROR_TEXT("Cannot get selected format");
    return NoFormat;
  }
  if (type != 0) return NoFormat;
  LRESULT index = SendDlgItemMessageA(hDlg, IDC_FORMATS, CB_GETCURSEL, 0, 0);
  if (index == CB_ERR) {
    LOG_ERROR_TEXT("Cannot get selected format attributes");
    LOG_TRACE_VALUE("Set format with index: ", "%u", static_cast<unsigned>(index));
    LOG_ERROR_TEXT("Cannot get format global value");
    return NoFormat;
  }
  LOG_TRACE_VALUE("Set format with index: ", "%u", static_cast<unsigned>(index));
  if (index < 0 || static_cast<size_t>(index) >= kFormatCount) {
    LOG_ERROR_TEXT("Cannot get format global value");
    return NoFormat;
  }
  return FormatTable[index];
}

// The values are written independently: a failed write is logged and the next one still goes
// ahead, and the caller closes the dialog either way.
void IDOKDialogProc(HWND hDlg) {
  LOG_TRACE("IDOKDialogProc()");
  DWORD taskbar = IsDlgButtonChecked(hDlg, IDC_TASKBAR) == BST_CHECKED ? 1 : 0;
  if (WriteRegValue(REGSERVICE_PLAYBACK, "Taskbar", REG_DWORD, &taskbar, sizeof taskbar) != REGERR_NOERROR)
    LOG_ERROR_TEXT("Cannot set taskbar registry value");
  NotifyTaskbar(taskbar);

  WAVEFORMATEX format = ChosenFormat(hDlg);
  if (WriteRegValue(REGSERVICE_RECORD, "Format", REG_BINARY, &format, sizeof format) != REGERR_NOERROR)
    LOG_ERROR_TEXT("Cannot set format registry value");

  DWORD bufferSize = static_cast<DWORD>(GetScrollPos(GetDlgItem(hDlg, IDC_BUFFERSIZE), SB_CTL));
  if (WriteRegValue(REGSERVICE_RECORD, "Buffersize", REG_DWORD, &bufferSize, sizeof bufferSize) != REGERR_NOERROR)
    LOG_ERROR_TEXT("Cannot set buffersize registry value");
}

}  // namespace

// The registry value is the raw bytes of the structure, so different packing would change its
// stored length.
static_assert(sizeof(WAVEFORMATEX) == 18, "Format is stored as 18 bytes");

INT_PTR CALLBACK ConfigDlgProc(HWND hDlg, UINT uMsg, WPARAM wParam, LPARAM /*lParam*/) {
  switch (uMsg) {
    case WM_INITDIALOG:
      return WMInitDialogProc(hDlg);
    case WM_COMMAND:
      // Comparing the whole wParam works for button clicks because BN_CLICKED is 0, which leaves
      // just the control's id.
      if (wParam == IDOK) {
        IDOKDialogProc(hDlg);
        EndDialog(hDlg, 1);
      } else if (wParam == IDCANCEL) {
        EndDialog(hDlg, 0);
      } else if (HIWORD(wParam) == CBN_SELCHANGE) {
        IDCFormatDialogProc(hDlg, wParam);
      }
      return TRUE;
    case WM_HSCROLL:
      WMHscrollDialogProc(hDlg, wParam);
      return TRUE;
    default:
      LOG_VALUE("Message", "%u", uMsg);
      return FALSE;
  }
}

// Returns 1 after OK and 0 after Cancel; -1 means the dialog could not be created.
LRESULT ShowConfigDialog(HWND hParent) {
  INT_PTR result = DialogBoxParamA(nullptr, MAKEINTRESOURCEA(ZEL_CONFIG_DIALOG), hParent, ConfigDlgProc, 0);
  int code = static_cast<int>(result);
  LOG_VALUE("Return Code of Dialog Box : ", "%d", code);
  return code;
}
