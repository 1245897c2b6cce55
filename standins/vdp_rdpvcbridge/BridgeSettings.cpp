/*
 * Reads each setting from its environment variable on every call and checks it strictly before
 * handing it out. ReadVariable separates an unset or empty variable, which selects the default,
 * from one too long for the buffer, which the readers refuse. Numbers go through ParseUnsigned,
 * which takes decimal digits only, with no sign or spaces.
 */
#include "BridgeSettings.h"

#include <cstdlib>
#include <cstring>

namespace {

const char kDefaultHost[] = "127.0.0.1";
const char kDefaultPort[] = "47470";

// The variable's value into value; false when it is unset or empty (both mean
// "use the default") or longer than the buffer.
bool ReadVariable(const char* name, char* value, DWORD valueSize, bool* tooLong) {
  *tooLong = false;
  DWORD length = GetEnvironmentVariableA(name, value, valueSize);
  // On success the length excludes the terminator; when the buffer is too small it is the size
  // needed, terminator included. So 32 or more for a 32-byte buffer means that nothing usable was
  // stored.
  if (length >= valueSize) {
    *tooLong = true;
    return false;
  }
  return length > 0;
}

bool ParseUnsigned(const char* text, unsigned long long maximum, unsigned long long* value) {
  if (*text == '\0') return false;
  unsigned long long result = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    result = result * 10 + static_cast<unsigned>(*p - '0');
    // Checking after each digit stops a long number before it can wrap: with a maximum of 65535,
    // "65536" is refused at its last digit.
    if (result > maximum) return false;
  }
  *value = result;
  return true;
}

bool CopyText(const char* text, size_t length, char* target, size_t targetSize) {
  if (length + 1 > targetSize) return false;
  memcpy(target, text, length);
  target[length] = '\0';
  return true;
}

}  // namespace

bool ReadBridgeEndpoint(char* host, size_t hostSize, char* port, size_t portSize, bool* fromVariable) {
  char value[512];
  bool tooLong = false;
  *fromVariable = ReadVariable(kBridgeEndpointVariable, value, sizeof value, &tooLong);
  if (!*fromVariable) {
    return !tooLong && CopyText(kDefaultHost, strlen(kDefaultHost), host, hostSize) &&
           CopyText(kDefaultPort, strlen(kDefaultPort), port, portSize);
  }
  // The last colon separates the port, so a host may hold colons itself: "::1:5000" gives host
  // "::1" and port "5000".
  const char* colon = strrchr(value, ':');
  if (!colon || colon == value) return false;
  unsigned long long portNumber = 0;
  if (!ParseUnsigned(colon + 1, 65535, &portNumber) || portNumber == 0) return false;
  return CopyText(value, static_cast<size_t>(colon - value), host, hostSize) &&
         CopyText(colon + 1, strlen(colon + 1), port, portSize);
}

bool ReadBridgeSessionId(DWORD* sessionId) {
  char value[32];
  bool tooLong = false;
  if (!ReadVariable(kBridgeSessionIdVariable, value, sizeof value, &tooLong)) {
    // An overlong value counts as malformed and must not fall back to the process's own session.
    if (tooLong) return false;
    return ProcessIdToSessionId(GetCurrentProcessId(), sessionId) != FALSE;
  }
  unsigned long long id = 0;
  if (!ParseUnsigned(value, 0xFFFFFFFFull, &id)) return false;
  *sessionId = static_cast<DWORD>(id);
  return true;
}

bool ReadBridgeReadCap(ULONG* readCap) {
  char value[32];
  bool tooLong = false;
  if (!ReadVariable(kBridgeReadCapVariable, value, sizeof value, &tooLong)) {
    *readCap = 0;
    return !tooLong;
  }
  unsigned long long cap = 0;
  if (!ParseUnsigned(value, 0xFFFFFFFFull, &cap)) return false;
  *readCap = static_cast<ULONG>(cap);
  return true;
}
