// Process-wide data of the driver, the block shared by every process that has
// the driver loaded, and the settings the load sequence prepares.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "GLOBALS.h"
#include "REGISTRY.h"

// One object for the whole section, so that its layout, not the compiler's
// order of separate variables, decides where speed and tone lie.
__attribute__((section(".indata"), shared)) ZELSHAREDBLOCK zelSharedBlock = {50, 50};

HANDLE hHeap = nullptr;

namespace {

const char* const kMachineSwitchPath = "SOFTWARE\\Quendal Zuzidi\\Control Panel\\Xzelmavro";
// Speed and tone of a new playback key, and of one whose value is not a number.
constexpr DWORD kPlaybackDefaultPct = 50;

BOOL CreateServiceKey(DWORD service) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, RegKeyPath(service), 0, nullptr, 0, KEY_QUERY_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return FALSE;
  RegCloseKey(key);
  return TRUE;
}

BOOL WriteDword(DWORD service, const char* name, DWORD value) {
  return WriteRegValue(service, name, REG_DWORD, &value, sizeof value) == REGERR_NOERROR;
}

BOOL CreatePlaybackDefaults() {
  if (!CreateServiceKey(REGSERVICE_PLAYBACK)) {
    LOG_ERROR_TEXT("Cannot create Playback key");
    return FALSE;
  }
  if (!WriteDword(REGSERVICE_PLAYBACK, "Speed", kPlaybackDefaultPct)) {
    LOG_ERROR_TEXT("Cannot set speed default value");
    return FALSE;
  }
  if (!WriteDword(REGSERVICE_PLAYBACK, "Tone", kPlaybackDefaultPct)) {
    LOG_ERROR_TEXT("Cannot set tone default value");
    return FALSE;
  }
  if (!WriteDword(REGSERVICE_PLAYBACK, "Taskbar", 1)) {
    LOG_ERROR_TEXT("Cannot set taskbar default value");
    return FALSE;
  }
  return TRUE;
}

BOOL CreateRecordDefaults() {
  if (!CreateServiceKey(REGSERVICE_RECORD)) {
    LOG_ERROR_TEXT("Cannot create Record key");
    return FALSE;
  }
  if (WriteRegValue(REGSERVICE_RECORD, "Format", REG_BINARY, &NoFormat, sizeof NoFormat) != REGERR_NOERROR) {
    LOG_ERROR_TEXT("Cannot set format default value");
    return FALSE;
  }
  if (!WriteDword(REGSERVICE_RECORD, "Buffersize", kBufferSizeDefault)) {
    LOG_ERROR_TEXT("Cannot set buffersize default value");
    return FALSE;
  }
  return TRUE;
}

// A level that cannot be read into 4 bytes (absent, or longer) gets its default.
void EnsureLevel(const char* name, DWORD defaultValue) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (ReadRegValue(REGSERVICE_RECORD, name, &value, &size) != REGERR_NOERROR)
    WriteDword(REGSERVICE_RECORD, name, defaultValue);
}

// A Buffersize that is there but is no 32-bit number (a text, a longer
// binary) is written with its default, once, and the load goes on: its
// readers would otherwise log it as out of range, or take a text's first
// bytes for a number. One that is absent stays absent; its readers take the
// default.
void MendBufferSize() {
  DWORD value = 0;
  DWORD size = 0;
  if (ReadRegValue(REGSERVICE_RECORD, "Buffersize", nullptr, &size) != REGERR_NOERROR) return;
  if (ReadRegDword(REGSERVICE_RECORD, "Buffersize", &value) == REGERR_NOERROR) return;
  LOG_ERROR_TEXT("Cannot get buffersize value");
  if (WriteDword(REGSERVICE_RECORD, "Buffersize", kBufferSizeDefault))
    LOG_VALUE("Buffersize default value written: ", "%u", kBufferSizeDefault);
  else
    LOG_ERROR_TEXT("Cannot set buffersize default value");
}

// A value that is not a 32-bit number (absent, text, a REG_QWORD) would fail
// every later load until repaired by hand: it is written with its default and
// the load goes on with that. A number is taken as it stands, in range or not.
struct SharedSetting {
  const char* name;
  const char* readError;
  const char* defaultWritten;
  const char* defaultWriteError;
  const char* returnName;
  DWORD* shared;
  const char* sharedName;
};

void PublishShared(const SharedSetting& setting) {
  DWORD value = 0;
  if (ReadRegDword(REGSERVICE_PLAYBACK, setting.name, &value) != REGERR_NOERROR) {
    LOG_ERROR_TEXT(setting.readError);
    value = kPlaybackDefaultPct;
    if (WriteDword(REGSERVICE_PLAYBACK, setting.name, value))
      LOG_VALUE(setting.defaultWritten, "%u", value);
    else
      LOG_ERROR_TEXT(setting.defaultWriteError);
  }
  LOG_VALUE(setting.returnName, "%u", value);
  *setting.shared = value;
  LOG_VALUE(setting.sharedName, "%u", *setting.shared);
}

}  // namespace

BOOL InitPlaybackKeys() {
  auto scope = LOG_MESSAGE_SCOPE("InitPlaybackKeys()");
  BOOL ok = ValidateRegKey(REGSERVICE_PLAYBACK) == REGERR_NOERROR || CreatePlaybackDefaults();
  return ok;
}

BOOL InitPlaybackSharedData() {
  auto scope = LOG_MESSAGE_SCOPE("InitPlaybackSharedData()");
  PublishShared({"Speed", "Cannot get speed value", "Speed default value written: ", "Cannot set speed default value",
                 "Return: Speed: ", &zelSharedBlock.dwGblSpeedPct, "dwGblSpeedPct"});
  PublishShared({"Tone", "Cannot get tone value", "Tone default value written: ", "Cannot set tone default value",
                 "Return: Tone: ", &zelSharedBlock.dwGblTonePct, "dwGblTonePct"});
  return TRUE;
}

BOOL InitRecordKeys() {
  auto scope = LOG_MESSAGE_SCOPE("InitRecordKeys()");
  BOOL ok = ValidateRegKey(REGSERVICE_RECORD) == REGERR_NOERROR || CreateRecordDefaults();
  if (ok) {
    MendBufferSize();
    EnsureLevel("LevelUp_cdB", 600);
    EnsureLevel("LevelDown_cdB", 300);
    EnsureLevel("LevelIntv_ms", 2000);
  }
  return ok;
}

void ReadWaveOutVolRedirect() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineSwitchPath, 0, KEY_READ | kMachineKeyView, &key) != ERROR_SUCCESS)
    return;
  LOG_MESSAGE("HKLM zelmavro reg has been openend");
  DWORD redirect = 0;
  DWORD size = sizeof redirect;
  // A value too long for 4 bytes may leave part of it behind: it counts as absent.
  if (RegQueryValueExA(key, "WaveOutVolRedirect", nullptr, nullptr, reinterpret_cast<BYTE*>(&redirect), &size) !=
      ERROR_SUCCESS)
    redirect = 0;
  RegCloseKey(key);
  if (redirect != 0) LOG_MESSAGE("REMOTE waveOutVol redirection active");
}
