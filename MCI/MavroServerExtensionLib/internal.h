#pragma once

#include <windows.h>
#include <mmsystem.h>

// The autostart value of the companion program in the machine-wide Run key.
BOOL CreateRegHelvorin();
BOOL DeleteRegHelvorin();

// Copies the preferred recording format Windows keeps for the current user,
// at most dwWfxSize bytes of it; pWfx is left alone unless the result is 1.
BOOL GetRegPreferredFormat(LPWAVEFORMATEX pWfx, DWORD dwWfxSize);
