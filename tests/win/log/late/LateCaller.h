// The module that calls the log library after the library's detach.
#pragma once

#include <windows.h>

extern "C" {
// Loads the log library (after this module, so that it is detached first)
// and names the file the detach writes once its late call has returned.
__declspec(dllexport) BOOL LateCallerArm(const wchar_t* markerPath);
// A line through the library, from whichever thread calls.
__declspec(dllexport) void LateCallerLog(const char* text);
}
