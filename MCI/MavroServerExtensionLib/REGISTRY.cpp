// The playback and record settings keys of the current user.
#define ZEL_LOG_MODULE ZEL_MODULE_DRIVER
#include "ZelLog.h"
#include "REGISTRY.h"

#define VOLUME_CONTROL_PATH "Software\\Microsoft\\Windows\\CurrentVersion\\Applets\\Volume Control\\"

const WAVEFORMATEX NoFormat = {};
// The fields add up to 18 bytes; padding to 4-byte alignment would make it 20 and change the
// stored size.
static_assert(sizeof NoFormat == 18, "the stored Format is 18 bytes");

const char* RegKeyPath(DWORD service) {
  switch (service) {
    case REGSERVICE_PLAYBACK:
      return VOLUME_CONTROL_PATH "Quendal Extensions Playback"
                                 "\\"
                                 "Vol";
    case REGSERVICE_RECORD:
      return VOLUME_CONTROL_PATH "Quendal Extensions Record"
                                 "\\"
                                 "Rec";
    default:
      return nullptr;
  }
}

DWORD OpenRegKey(DWORD service, HKEY* key) {
  const char* path = RegKeyPath(service);
  // *key is not written on this path, so a caller closes it only after REGERR_NOERROR.
  if (!path) return REGERR_BADSERVICE;
  // Opens without creating: a key that does not exist yet ends as REGERR_OPENKEY, for writes as
  // well as reads.
  LONG result = RegOpenKeyExA(HKEY_CURRENT_USER, path, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, key);
  if (result != ERROR_SUCCESS) {
    LOG_ERROR_CODE(result, "Error opening HKCU key");
    return REGERR_OPENKEY;
  }
  return REGERR_NOERROR;
}

DWORD ReadRegValue(DWORD service, const char* name, void* buffer, DWORD* size) {
  HKEY key;
  DWORD result = OpenRegKey(service, &key);
  if (result != REGERR_NOERROR) return result;
  // A value larger than the buffer fails with ERROR_MORE_DATA, reported as REGERR_QUERYVALUE, and
  // *size then holds the size needed. Text may come back without a terminating null if it was
  // stored without one.
  LONG query = RegQueryValueExA(key, name, nullptr, nullptr, static_cast<BYTE*>(buffer), size);
  RegCloseKey(key);
  return query == ERROR_SUCCESS ? REGERR_NOERROR : REGERR_QUERYVALUE;
}

DWORD ReadRegDword(DWORD service, const char* name, DWORD* value) {
  HKEY key;
  DWORD result = OpenRegKey(service, &key);
  if (result != REGERR_NOERROR) return result;
  DWORD type = REG_NONE;
  // The value is read into a local, so the caller's *value keeps its old content, such as a
  // default, on every failure.
  DWORD number = 0;
  DWORD size = sizeof number;
  LONG query = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
  RegCloseKey(key);
  // Size and type are both needed: the text "abc" with its terminator also fills 4 bytes and is
  // refused by its type, while a 2-byte REG_BINARY is read successfully and refused by its size.
  bool isNumber = query == ERROR_SUCCESS && size == sizeof number && (type == REG_DWORD || type == REG_BINARY);
  if (!isNumber) return REGERR_QUERYVALUE;
  *value = number;
  return REGERR_NOERROR;
}

DWORD WriteRegValue(DWORD service, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key;
  DWORD result = OpenRegKey(service, &key);
  if (result != REGERR_NOERROR) return result;
  // The data is stored as given; for a text type, size has to count the terminating null.
  LONG set = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return set == ERROR_SUCCESS ? REGERR_NOERROR : REGERR_SETVALUE;
}

DWORD ValidateRegKey(DWORD service) {
  auto scope = LOG_TRACE_SCOPE("ValidateRegKey()");
  LOG_TRACE_VALUE("Service: ", "%u", service);
  DWORD result = REGERR_BADSERVICE;
  // Tested before opening so that an unknown service is not logged as REGERR_OPENKEY.
  if (RegKeyPath(service)) {
    HKEY key;
    result = OpenRegKey(service, &key);
    if (result == REGERR_NOERROR) {
      LOG_MESSAGE("Return value REGERR_NOERROR");
      RegCloseKey(key);
    } else {
      LOG_MESSAGE("Return value REGERR_OPENKEY");
    }
  }
  return result;
}
