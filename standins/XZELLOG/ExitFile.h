// The log file's open and rotation at process exit, without the process heap:
// a thread that the exit stopped may have held the heap's lock, and the
// usual file functions take it to turn a path into the system's form. The
// names are turned ahead, when a file is chosen.
#pragma once

#include <windows.h>

// The system's names of `path` and of `path`.1; false when they do not fit.
bool PrepareExitNames(const char* path);
// Opens the prepared file for appending; INVALID_HANDLE_VALUE when it cannot.
HANDLE OpenForAppendAtExit();
// Renames the prepared file (closed by the caller) to its .1, replacing an
// older one.
bool RenameToOldAtExit();
