// The load and free sequences of the driver.
#pragma once

#include <windows.h>

BOOL DrvLoad();
BOOL InitRemoteChannel();
void DrvFree();

// Opens the channel again after it broke: the record and the synchronisation
// objects survive. Waits 500 ms after a failed attempt. 1 when open; 0 at
// once while the driver is being freed.
BOOL ReopenVirtualChannel();
