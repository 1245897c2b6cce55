#pragma once

#include <windows.h>

extern DWORD dwGblSpeedPct;
extern DWORD dwGblTonePct;
