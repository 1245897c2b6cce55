#include <cstdio>
#include <cstring>

#include "Commands.h"

namespace {

struct Answer {
  DWORD ownerThread;
  WPARAM button;
  HANDLE configured;  // set once DRV_CONFIGURE has returned
};

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Presses a button of the dialog once it shows, as a user would: for runs
// without anyone at the screen. It looks for as long as the dialog may still
// come, however long the load before it takes, and gives up only once
// DRV_CONFIGURE has returned without one.
DWORD WINAPI PressWhenShown(LPVOID p) {
  auto answer = static_cast<Answer*>(p);
  do {
    HWND dialog = nullptr;
    EnumThreadWindows(answer->ownerThread, FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog) {
      PostMessageA(dialog, WM_COMMAND, answer->button, 0);
      return 0;
    }
  } while (WaitForSingleObject(answer->configured, 10) == WAIT_TIMEOUT);
  return 1;
}

}  // namespace

int CommandConfig(const Plugin& plugin, int argc, char** argv) {
  Answer answer{GetCurrentThreadId(), 0, CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  for (int i = 2; i + 1 < argc; ++i) {
    if (strcmp(argv[i], "--answer") != 0) continue;
    if (!strcmp(argv[i + 1], "ok")) answer.button = IDOK;
    if (!strcmp(argv[i + 1], "cancel")) answer.button = IDCANCEL;
  }
  HANDLE presser = answer.button ? CreateThread(nullptr, 0, PressWhenShown, &answer, 0, nullptr) : nullptr;

  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  LRESULT configured = SendDriverMessage(plugin, DRV_CONFIGURE, 0);
  printf("DRV_CONFIGURE -> %lld\n", static_cast<long long>(configured));
  SetEvent(answer.configured);
  LRESULT freed = SendDriverMessage(plugin, DRV_FREE);
  printf("DRV_FREE -> %lld\n", static_cast<long long>(freed));
  if (presser) {
    WaitForSingleObject(presser, INFINITE);
    CloseHandle(presser);
  }
  CloseHandle(answer.configured);
  // The dialog does not need the channel, so a failed load is only reported.
  return kExitOk;
}
