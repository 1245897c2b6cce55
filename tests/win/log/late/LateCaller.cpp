// A module that is loaded before the log library and calls it from its own
// detach, as the host's winmm does when it frees its drivers at the end of
// the process: by then the log library has had its detach. The call must
// return; the detach then writes "returned" to the file the child was
// given, which a hung call never does.
#include <windows.h>

#include "LateCaller.h"

namespace {

using LogMessageFn = void (*)(const char* module, const char* file, int line, const char* text);
constexpr WORD kLogMessageOrdinal = 6;

LogMessageFn g_logMessage = nullptr;
wchar_t g_marker[MAX_PATH] = {};

void WriteMarker() {
  HANDLE file = CreateFileW(g_marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, "returned", 8, &written, nullptr);
  CloseHandle(file);
}

}  // namespace

extern "C" BOOL LateCallerArm(const wchar_t* markerPath) {
  lstrcpynW(g_marker, markerPath, MAX_PATH);
  HMODULE log = LoadLibraryW(L"XZELLOG.dll");
  if (!log) return FALSE;
  g_logMessage = reinterpret_cast<LogMessageFn>(GetProcAddress(log, MAKEINTRESOURCEA(kLogMessageOrdinal)));
  return g_logMessage != nullptr;
}

extern "C" void LateCallerLog(const char* text) {
  if (g_logMessage) g_logMessage("LateCaller", "tests/win/log/late/LateCaller.cpp", __LINE__, text);
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
  if (reason == DLL_PROCESS_DETACH && reserved && g_logMessage) {
    g_logMessage("LateCaller", "tests/win/log/late/LateCaller.cpp", __LINE__, "after the log library's detach");
    WriteMarker();
  }
  return TRUE;
}
