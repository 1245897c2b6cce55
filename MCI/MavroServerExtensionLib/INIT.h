// The load and free sequences of the driver.
#pragma once

#include <windows.h>

BOOL DrvLoad();
BOOL InitRemoteChannel();
void DrvFree();

// From the start of DRV_FREE to the next DRV_LOAD: no application is called
// back and the channel is not opened again.
bool DriverIsFreeing();

// Opens the channel again after it broke: the record and the synchronisation
// objects survive. Waits 500 ms after a failed attempt. 1 when open; 0 at
// once while the driver is being freed.
BOOL ReopenVirtualChannel();
