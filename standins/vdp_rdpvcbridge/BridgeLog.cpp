/*
 * Turns a failed connect or a bad setting into one line of text and passes it to Say, which picks
 * the way out on each call. Say looks for the log library anew every time, so a library loaded
 * later is used from then on. The texts are built in fixed buffers with snprintf, which cuts a
 * long value short rather than overrunning.
 */
#include "BridgeLog.h"

#include <stdint.h>
#include <stdio.h>

namespace {

const char kModule[] = "vdp_rdpvcbridge.dll";
const char kFile[] = "standins/vdp_rdpvcbridge/BridgeLog.cpp";
const int kLogErrorCodeOrdinal = 8;

using LogErrorCodeFn = void (*)(const char* module, const char* file, int line, uint32_t code, const char* text);

void SystemText(DWORD error, char* out, DWORD size) {
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, out, size, nullptr);
  while (n > 0 && (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' ' || out[n - 1] == '.')) --n;
  if (n == 0) n = static_cast<DWORD>(snprintf(out, size, "system error %lu", static_cast<unsigned long>(error)));
  // snprintf returns the length it wanted, which can exceed the buffer, so the terminator goes to
  // the last byte at most.
  out[n < size ? n : size - 1] = '\0';
}

void Say(int line, DWORD code, const char* text) {
  // Only a library the process has loaded already: the bridge loads nothing for its log.
  HMODULE library = GetModuleHandleA("XZELLOG.dll");
  // The function is exported by number, not name; if the lookup gives null, the text goes to the
  // debugger output below.
  auto log = library ? reinterpret_cast<LogErrorCodeFn>(
                           reinterpret_cast<void*>(GetProcAddress(library, MAKEINTRESOURCEA(kLogErrorCodeOrdinal))))
                     : nullptr;
  if (log) {
    log(kModule, kFile, line, code, text);
    return;
  }
  char debug[1200];
  snprintf(debug, sizeof debug, "%s: %s (code %lu)\n", kModule, text, static_cast<unsigned long>(code));
  OutputDebugStringA(debug);
}

}  // namespace

void LogConnectFailed(const char* host, const char* port, bool fromVariable, DWORD error) {
  char reason[256];
  SystemText(error, reason, sizeof reason);
  char text[1024];
  snprintf(text, sizeof text, "Cannot connect to ZEL_BRIDGE_ENDPOINT %s:%s%s: %s", host, port,
           fromVariable ? "" : " (the default, the variable is not set)", reason);
  Say(__LINE__, error, text);
}

void LogBadSetting(const char* variable, const char* mustBe) {
  char value[512];
  DWORD n = GetEnvironmentVariableA(variable, value, sizeof value);
  // On a value that does not fit, the call returns the size it needs and leaves the buffer
  // undefined, so a note takes its place.
  if (n >= sizeof value) snprintf(value, sizeof value, "(longer than %u bytes)", static_cast<unsigned>(sizeof value));
  char text[1024];
  snprintf(text, sizeof text, "%s=\"%s\" is not %s", variable, value, mustBe);
  Say(__LINE__, ERROR_INVALID_PARAMETER, text);
}
