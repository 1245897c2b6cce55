// What a buffer costs, counted rather than timed: for the --costs runs, the
// threads of a measuring child by role, their context switches, and the heap
// allocations that this process's own modules ask for, per thread.
#pragma once

#include <windows.h>

#include <string>

#include "BenchCommon.h"

// Names the calling thread (Wine shows the name as the Linux thread's comm,
// so that a count taken from outside, per Linux thread, can be told apart)
// and remembers its Windows thread id under that role. Set-once per role;
// nothing before BeginCostCounts (the other runs' threads keep their names).
void NameThisThread(const char* role);

// Starts counting: every module of the process loaded so far that is ours
// (the driver, the bridge stand-in, the log stand-in, this program) has its
// imports of malloc, calloc, realloc, HeapAlloc and LocalAlloc pointed at
// counting wrappers, and the threads that exist now are noted.
void BeginCostCounts();
// The threads that appeared since BeginCostCounts and have no role take the
// role given (e.g. "receiver", the one thread the open starts besides the
// delivery thread); call while they run.
void NameNewThreads(const char* role);
// Puts into results, for each role: its Windows thread id (win.ROLE), its
// Linux thread id (unix.ROLE), voluntary and involuntary context switches
// so far (vcs.ROLE, ics.ROLE) and allocations so far (alloc.ROLE); and the
// same for the threads without a role (…other) and the wineserver
// (vcs.wineserver, unix.wineserver). Call while the threads still run.
void PutCostCounts(Results& results);
