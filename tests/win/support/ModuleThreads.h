// The threads of this process that a module started: a driver that has ended
// its work has none running.
#pragma once

#include <windows.h>

#include <cstddef>

// Running threads of this process whose start address lies in the module;
// SIZE_MAX when they cannot be counted.
size_t ThreadsStartedIn(HMODULE module);
// Waits until none runs; false when some still did after timeoutMs.
bool WaitForNoThreadStartedIn(HMODULE module, DWORD timeoutMs);
