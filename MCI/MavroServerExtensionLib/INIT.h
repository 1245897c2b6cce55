// The load and free sequences of the driver.
#pragma once

#include <windows.h>

BOOL DrvLoad();
BOOL InitRemoteChannel();
void DrvFree();

// Whether the process is ending: its other threads are gone, and the modules
// loaded after the host's winmm (this driver, the log library, the bridge)
// have had their detach. winmm frees its drivers from its own detach.
bool ProcessIsEnding();
// The free while the process ends: no wait, no log line, no bridge call. Only
// the session's device is given back when this process held it, so that
// another process of the session can open it.
void DrvFreeAtProcessEnd();
