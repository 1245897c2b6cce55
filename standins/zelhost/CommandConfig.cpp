#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Commands.h"
#include "LoadReasons.h"
#include "Options.h"

namespace {

struct ConfigOptions {
  std::string answer;                     // "ok", "cancel" or empty: a user answers
  unsigned long long giveUpSeconds = 10;  // no screen and no answer: Cancel after this long
};

struct Answer {
  DWORD ownerThread;
  WPARAM button;
  DWORD afterMs;      // press only after this long (INFINITE: as soon as it shows)
  HANDLE configured;  // set once DRV_CONFIGURE has returned
  bool pressed;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM found) {
  char className[16] = {};
  GetClassNameA(window, className, sizeof className);
  if (strcmp(className, "#32770") != 0 || !IsWindowVisible(window)) return TRUE;
  *reinterpret_cast<HWND*>(found) = window;
  return FALSE;
}

// Presses a button of the dialog once it shows (and, for the bound, once it
// has shown for afterMs), as a user would: for runs without anyone at the
// screen. It looks for as long as the dialog may still come, however long
// the load before it takes, and gives up only once DRV_CONFIGURE has
// returned without one.
DWORD WINAPI PressWhenShown(LPVOID p) {
  auto answer = static_cast<Answer*>(p);
  DWORD shownAt = 0;
  do {
    HWND dialog = nullptr;
    EnumThreadWindows(answer->ownerThread, FindDialog, reinterpret_cast<LPARAM>(&dialog));
    if (dialog && shownAt == 0) shownAt = GetTickCount() | 1;
    if (dialog && (answer->afterMs == INFINITE || GetTickCount() - shownAt >= answer->afterMs)) {
      answer->pressed = true;
      PostMessageA(dialog, WM_COMMAND, answer->button, 0);
      return 0;
    }
  } while (WaitForSingleObject(answer->configured, 10) == WAIT_TIMEOUT);
  return 1;
}

// Whether a dialog can be seen here: not under Wine's null graphics driver,
// which draws nothing anywhere.
bool ScreenShowsDialogs() {
  char driver[64] = {};
  DWORD size = sizeof driver;
  if (RegGetValueA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", "Graphics", RRF_RT_REG_SZ, nullptr, driver, &size) !=
      ERROR_SUCCESS)
    return true;
  return _stricmp(driver, "null") != 0;
}

int RunConfig(const Plugin& plugin, const ConfigOptions& o) {
  Answer answer{GetCurrentThreadId(), 0, INFINITE, CreateEventA(nullptr, TRUE, FALSE, nullptr), false};
  bool bounded = false;
  if (o.answer == "ok") answer.button = IDOK;
  if (o.answer == "cancel") answer.button = IDCANCEL;
  if (!answer.button && !ScreenShowsDialogs()) {
    // Nobody can see the dialog, so nobody would ever close it.
    fprintf(stderr,
            "zelhost config: no screen shows the dialog here (Wine's null graphics driver); it is cancelled "
            "after %llu s. --answer ok|cancel answers it at once.\n",
            o.giveUpSeconds);
    answer.button = IDCANCEL;
    answer.afterMs = static_cast<DWORD>(o.giveUpSeconds * 1000);
    bounded = true;
  }
  HANDLE presser = answer.button ? CreateThread(nullptr, 0, PressWhenShown, &answer, 0, nullptr) : nullptr;

  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin, &reasons);
  printf("DRV_LOAD -> %lld\n", static_cast<long long>(loaded));
  PrintReasons(reasons);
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
  if (bounded && answer.pressed) {
    printf("nobody answered the dialog: cancelled after %llu s\n", o.giveUpSeconds);
    return kExitFailed;
  }
  // The dialog does not need the channel, so a failed load is only reported.
  return kExitOk;
}

}  // namespace

CommandRun AddConfigCommand(CLI::App& app) {
  auto o = std::make_shared<ConfigOptions>();
  CLI::App* command = app.add_subcommand("config", "DRV_LOAD, DRV_CONFIGURE (the driver's dialog), DRV_FREE");
  command->add_option("--answer", o->answer, "press this button as soon as the dialog shows")
      ->check(CLI::IsMember({"ok", "cancel"}));
  AddNumber(*command, "give-up-seconds", &o->giveUpSeconds, 1, 3600,
            "with no screen to show the dialog and no --answer: Cancel after this long");
  return [o](const Plugin& plugin) { return RunConfig(plugin, *o); };
}
