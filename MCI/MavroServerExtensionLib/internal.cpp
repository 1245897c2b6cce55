// The autostart value of Helvorin.Exe, and the Windows preferred recording format.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "internal.h"
#include "GLOBALS.h"
#include "REGISTRY.h"

#include <string.h>

namespace {

const char* const kRunPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kHelvorinName = "Helvorin";
const char kHelvorinCommand[] = "Helvorin.Exe";

#define AUDIO_PATH                  \
  "Software\\Microsoft\\Multimedia" \
  "\\"                              \
  "Audio"
const char* const kAudioPath = AUDIO_PATH;
const char* const kWaveFormatsPath = AUDIO_PATH "\\"
                                                "WaveFormats";

const DWORD kFormatNameSize = 260;

// The name of the preferred format; false when absent or longer than the buffer.
bool ReadDefaultFormatName(char (&name)[kFormatNameSize + 1]) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kAudioPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return false;
  // The stored text need not end in a zero: the extra byte past the 260 always does.
  memset(name, 0, sizeof name);
  DWORD size = kFormatNameSize;
  LONG result = RegQueryValueExA(key, "DefaultFormat", nullptr, nullptr, reinterpret_cast<BYTE*>(name), &size);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

// The named format in a block from the process heap, which the caller frees.
BYTE* ReadWaveFormat(const char* name, DWORD* size) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kWaveFormatsPath, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return nullptr;
  BYTE* data = nullptr;
  DWORD needed = 0;
  LONG result = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &needed);
  // An empty value is no format: taking it would report success with nothing copied.
  if (result == ERROR_SUCCESS && needed != 0 && hHeap)
    data = static_cast<BYTE*>(HeapAlloc(hHeap, HEAP_ZERO_MEMORY, needed));
  if (data) {
    *size = needed;
    result = RegQueryValueExA(key, name, nullptr, nullptr, data, size);
    if (result != ERROR_SUCCESS || *size == 0) {
      HeapFree(hHeap, 0, data);
      data = nullptr;
    }
  }
  RegCloseKey(key);
  return data;
}

}  // namespace

BOOL GetRegPreferredFormat(LPWAVEFORMATEX pWfx, DWORD dwWfxSize) {
  auto scope = LOG_TRACE_SCOPE("GetRegPreferredFormat()");
  LOG_TRACE_VALUE("pWfx: ", "%8X", pWfx);
  LOG_TRACE_VALUE("dwWfxSize: ", "%u", dwWfxSize);
  BOOL ok = FALSE;
  char name[kFormatNameSize + 1];
  if (ReadDefaultFormatName(name)) {
    DWORD size = 0;
    if (BYTE* format = ReadWaveFormat(name, &size)) {
      memcpy(pWfx, format, dwWfxSize < size ? dwWfxSize : size);
      HeapFree(hHeap, 0, format);
      ok = TRUE;
    }
  }
  return ok;
}

namespace {

// Sets or deletes the autostart value under the Run key.
BOOL ChangeAutostartValue(bool set) {
  HKEY key;
  LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunPath, 0, KEY_SET_VALUE | kMachineKeyView, &key);
  if (result != ERROR_SUCCESS) {
    LOG_ERROR_CODE(result, "Error open Run key");
    return FALSE;
  }
  result = set ? RegSetValueExA(key, kHelvorinName, 0, REG_SZ, reinterpret_cast<const BYTE*>(kHelvorinCommand),
                                sizeof kHelvorinCommand)
               : RegDeleteValueA(key, kHelvorinName);
  if (result != ERROR_SUCCESS)
    LOG_ERROR_CODE(result, set ? "Error set helvorin.exe value" : "Error delete helvorin.exe value");
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}

}  // namespace

BOOL CreateRegHelvorin() {
  auto scope = LOG_TRACE_SCOPE("CreateRegHelvorin()");
  return ChangeAutostartValue(true);
}

BOOL DeleteRegHelvorin() {
  auto scope = LOG_TRACE_SCOPE("DeleteRegHelvorin()");
  return ChangeAutostartValue(false);
}
