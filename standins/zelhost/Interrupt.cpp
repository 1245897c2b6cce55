#include "Interrupt.h"

#include <windows.h>

#include <atomic>

namespace {

std::atomic<bool> interrupted{false};

// Runs on a thread the system starts, with the console's handler list
// locked: it only notes the interrupt.
BOOL WINAPI OnConsoleControl(DWORD event) {
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) return FALSE;
  interrupted = true;
  return TRUE;
}

}  // namespace

void CatchInterrupt() {
  SetConsoleCtrlHandler(nullptr, FALSE);
  SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
}

bool Interrupted() { return interrupted; }
