// Ctrl-C while record or play runs: under Wine a SIGINT to the process, on
// Windows the console's Ctrl-C; both reach the handlers of
// SetConsoleCtrlHandler on a thread of their own. The command sees it at
// its next look and ends cleanly (reset, close, a finished file, the
// summary) instead of the process ending at once.
#pragma once

// Takes Ctrl-C and Ctrl-Break from now on, also when the process was
// started with Ctrl-C ignored.
void CatchInterrupt();
// A Ctrl-C or Ctrl-Break came since CatchInterrupt.
bool Interrupted();
