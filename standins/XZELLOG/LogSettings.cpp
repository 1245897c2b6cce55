/*
 * Fills a LogSettings in layers: defaults first, then the .ini file, then environment variables,
 * so a later source wins. Each parser leaves its target alone when it refuses a value, so the
 * setting from the layer below stays in force and the refusal is listed in rejected.
 */
#include "LogSettings.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

namespace {

bool CopyText(const char* text, char* out, size_t capacity) {
  size_t n = strlen(text);
  // A path that is too long is refused whole, since a shortened one would name another file.
  if (n == 0 || n >= capacity) return false;
  memcpy(out, text, n + 1);
  return true;
}

// A value of the [Log] section; false when the key is missing or empty.
bool ReadIniValue(const char* iniPath, const char* key, char* out, DWORD capacity) {
  DWORD n = GetPrivateProfileStringA("Log", key, "", out, capacity, iniPath);
  // A value cut to fit returns capacity - 1, so that length counts as not read.
  return n > 0 && n < capacity - 1;
}

bool ReadEnvironment(const char* name, char* out, DWORD capacity) {
  DWORD n = GetEnvironmentVariableA(name, out, capacity);
  // For a buffer that is too small the call returns the size needed, which is not below capacity.
  return n > 0 && n < capacity;
}

bool ParseKilobytes(const char* text, uint32_t& value) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  uint64_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    v = v * 10 + (*text - '0');
    // Checked at each digit, so v cannot overflow; 4194303 is the largest value accepted, and its
    // byte count still fits in 32 bits.
    if (v > UINT32_MAX / 1024) return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  if (*text) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

void DefaultFile(char* out, size_t capacity) {
  char temp[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) strcpy(temp, ".\\");
  const char name[] = "XZELLOG.log";
  // If folder and name do not fit together, the bare name is used, relative to the current
  // directory.
  if (strlen(temp) + sizeof name > capacity) temp[0] = '\0';
  strcpy(out, temp);
  strcat(out, name);
}

// Notes "key=value" in the list of refused settings; a list too long for its
// buffer ends in "...".
void Reject(LogSettings& s, const char* key, const char* value) {
  size_t used = strlen(s.rejected);
  size_t room = sizeof s.rejected - used;
  int n = snprintf(s.rejected + used, room, "%s%s=%s", used ? ", " : "", key, value);
  // Overwrites the last four bytes with the dots and terminator; further refusals find the list
  // full and leave it ending the same way.
  if (n < 0 || static_cast<size_t>(n) >= room) strcpy(s.rejected + sizeof s.rejected - 4, "...");
}

}  // namespace

void ReadLogSettings(const char* iniPath, LogSettings& s) {
  DefaultFile(s.defaultFile, sizeof s.defaultFile);
  strcpy(s.file, s.defaultFile);
  s.rejected[0] = '\0';
  s.level = Level::Message;
  s.maxSizeKB = kDefaultMaxSizeKB;
  s.fileFromEnvironment = s.levelFromEnvironment = s.maxSizeFromEnvironment = false;

  DWORD attributes = iniPath ? GetFileAttributesA(iniPath) : INVALID_FILE_ATTRIBUTES;
  s.iniFound = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);

  char value[kMaxLogPath];
  if (s.iniFound) {
    if (ReadIniValue(iniPath, "File", value, sizeof value) && !CopyText(value, s.file, sizeof s.file))
      Reject(s, "File", value);
    if (ReadIniValue(iniPath, "Level", value, sizeof value) && !ParseLevel(value, s.level)) Reject(s, "Level", value);
    if (ReadIniValue(iniPath, "MaxSizeKB", value, sizeof value) && !ParseKilobytes(value, s.maxSizeKB))
      Reject(s, "MaxSizeKB", value);
  }

  // The flag is set only when the variable was read and accepted; an unset variable is not a
  // refusal.
  if (ReadEnvironment("XZELLOG_FILE", value, sizeof value) &&
      !(s.fileFromEnvironment = CopyText(value, s.file, sizeof s.file)))
    Reject(s, "XZELLOG_FILE", value);
  if (ReadEnvironment("XZELLOG_LEVEL", value, sizeof value) && !(s.levelFromEnvironment = ParseLevel(value, s.level)))
    Reject(s, "XZELLOG_LEVEL", value);
  if (ReadEnvironment("XZELLOG_MAXSIZEKB", value, sizeof value) &&
      !(s.maxSizeFromEnvironment = ParseKilobytes(value, s.maxSizeKB)))
    Reject(s, "XZELLOG_MAXSIZEKB", value);
}
