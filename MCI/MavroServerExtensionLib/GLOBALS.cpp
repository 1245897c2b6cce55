// Process-wide data of the driver, and the block shared by every process
// that has the driver loaded.
#include "GLOBALS.h"

// Speed and tone published to all processes (section .indata, marked shared).
__attribute__((section(".indata"), shared)) DWORD dwGblSpeedPct = 50;
__attribute__((section(".indata"), shared)) DWORD dwGblTonePct = 50;
