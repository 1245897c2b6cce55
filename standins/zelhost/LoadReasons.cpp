#include "LoadReasons.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BridgeSettings.h"
#include "LogSettings.h"

namespace {

constexpr char kDriverIni[] = "XMavroServerExtensionLib.ini";

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  // A missing log counts as 0 bytes, so a log created by the load is read from its start.
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// Everything the log library has accepted so far, in the file.
void FlushDriverLog() {
  HMODULE log = GetModuleHandleA("XZELLOG.dll");
  // The library is looked up, not loaded: when it is not in the process, nothing is flushed.
  if (log == nullptr) return;
  auto flush = reinterpret_cast<void (*)()>(GetProcAddress(log, "LogFlush"));
  if (flush != nullptr) flush();
}

// The log library's settings as the driver's load configures them.
LogSettings DriverLogSettings() {
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  std::string ini = std::string(system) + "\\" + kDriverIni;
  LogSettings settings{};
  ReadLogSettings(ini.c_str(), settings);
  return settings;
}

// The ERROR lines of this process in `path` from `offset` on (a rotated
// file is read from its start).
void AddErrorLines(const std::string& path, long long offset, std::vector<std::string>* lines) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return;
  if (FileSize(path) < offset) offset = 0;
  _fseeki64(file, offset, SEEK_SET);
  std::string mark = "[" + std::to_string(GetCurrentProcessId()) + ":";
  char text[8192];
  while (fgets(text, sizeof text, file) != nullptr) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t level = line.find("] ERROR ");
    if (line.find(mark) == std::string::npos || level == std::string::npos) continue;
    // "module file:line: text": the text follows the first ": " after the level.
    size_t textAt = line.find(": ", level);
    lines->push_back(textAt == std::string::npos ? line.substr(level + 2) : line.substr(textAt + 2));
  }
  fclose(file);
}

// The error code of a line "... (code N)", or 0.
unsigned long CodeOf(const std::string& line) {
  // The last match counts, and 6 skips "(code " itself: "failed (code 5)" gives 5.
  size_t at = line.rfind("(code ");
  return at == std::string::npos ? 0 : strtoul(line.c_str() + at + 6, nullptr, 10);
}

// "host:port (ZEL_BRIDGE_ENDPOINT is ...)", or empty when the variable is malformed.
std::string EndpointText() {
  char value[512] = {};
  DWORD length = GetEnvironmentVariableA(kBridgeEndpointVariable, value, sizeof value);
  std::string setting = length == 0
                            ? std::string(kBridgeEndpointVariable) + " is not set, so the bridge used its default"
                            : std::string(kBridgeEndpointVariable) + " is \"" + value + "\"";
  char host[256] = {}, port[16] = {};
  bool fromVariable = false;
  if (!ReadBridgeEndpoint(host, sizeof host, port, sizeof port, &fromVariable)) return std::string();
  return std::string(host) + ":" + port + " (" + setting + ")";
}

std::string EndpointReason(unsigned long code) {
  std::string endpoint = EndpointText();
  if (endpoint.empty()) {
    char value[512] = {};
    GetEnvironmentVariableA(kBridgeEndpointVariable, value, sizeof value);
    return std::string("the channel did not open: ") + kBridgeEndpointVariable + " is \"" + value +
           "\", which is not host:port (" + SystemErrorText(code) + ")";
  }
  return "the channel did not open: nothing took it at " + endpoint + ": " + SystemErrorText(code);
}

// The bridge's line for a malformed setting, "NAME="value" is not WHAT (code 87)",
// as a reason; empty for any other line.
std::string BadSettingReason(const std::string& line) {
  size_t is = line.find("\" is not ");
  if (line.compare(0, 4, "ZEL_") != 0 || is == std::string::npos) return std::string();
  size_t equals = line.find("=\"");
  size_t end = line.rfind(" (code ");
  if (equals == std::string::npos || equals > is || end == std::string::npos || end < is) return std::string();
  return "the channel did not open: " + line.substr(0, equals) + " is \"" + line.substr(equals + 2, is - equals - 2) +
         "\", which is not " + line.substr(is + 9, end - is - 9);
}

// The reason of a log that holds no line: where it was looked for, and a
// log that is off.
std::string NoLineReason(const LogMark& mark, const char* ofWhat) {
  LogSettings settings = DriverLogSettings();
  if (settings.level == Level::Off)
    return std::string("the driver log is off (") + (settings.levelFromEnvironment ? "XZELLOG_LEVEL" : "Level") +
           " off), so the cause of " + ofWhat + " is not known";
  return "the driver log (" + mark.Where() + ") has no error line of " + ofWhat;
}

// Each configuration of the log says a file it cannot write once, and a
// load configures it more than once.
void AddOnce(std::vector<std::string>* reasons, const std::string& reason) {
  for (const std::string& known : *reasons)
    if (known == reason) return;
  reasons->push_back(reason);
}

}  // namespace

LogMark::LogMark() {
  LogSettings settings = DriverLogSettings();
  places_.push_back({settings.file, FileSize(settings.file)});
  if (_stricmp(settings.file, settings.defaultFile) != 0)
    places_.push_back({settings.defaultFile, FileSize(settings.defaultFile)});
}

std::vector<std::string> LogMark::ErrorLinesSince() const {
  FlushDriverLog();
  std::vector<std::string> lines;
  for (const Place& place : places_) AddErrorLines(place.path, place.size, &lines);
  return lines;
}

std::string LogMark::Where() const {
  std::string where = places_.front().path;
  if (places_.size() > 1) where += ", and " + places_.back().path + " where it goes when that cannot be written";
  return where;
}

std::string SystemErrorText(unsigned long code) {
  char text[512] = {};
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                                sizeof text, nullptr);
  std::string message(text, length);
  // System messages usually end in a full stop and a line break; these go so that the error number
  // can follow on the same line.
  while (!message.empty() &&
         (message.back() == '\n' || message.back() == '\r' || message.back() == ' ' || message.back() == '.'))
    message.pop_back();
  return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

std::string DriverLogPath() { return DriverLogSettings().file; }

std::string DefaultDriverLogPath() { return DriverLogSettings().defaultFile; }

LRESULT LoadWithReasons(const Plugin& plugin, std::vector<std::string>* reasons) {
  LogMark mark;
  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  reasons->clear();
  if (loaded) return loaded;
  bool settingNamed = false;
  for (const std::string& line : mark.ErrorLinesSince()) {
    std::string badSetting = BadSettingReason(line);
    if (!badSetting.empty()) {
      reasons->push_back(badSetting);
      settingNamed = true;
    } else if (line.find("VDP_VirtualChannelOpen failed") != std::string::npos) {
      // A malformed setting fails the open with ERROR_INVALID_PARAMETER;
      // it is named above, and nothing was tried at any endpoint.
      if (!settingNamed || CodeOf(line) != ERROR_INVALID_PARAMETER) reasons->push_back(EndpointReason(CodeOf(line)));
    } else if (line.rfind(std::string("Cannot connect to ") + kBridgeEndpointVariable, 0) != 0) {
      // The bridge's own line of a failed connection says what the open's
      // line above says.
      AddOnce(reasons, "driver log: " + line);
    }
  }
  if (reasons->empty()) reasons->push_back(NoLineReason(mark, "this load"));
  return loaded;
}

std::vector<std::string> OpenFailureReasons(const LogMark& mark) {
  std::vector<std::string> lines = mark.ErrorLinesSince();
  std::string endpoint = EndpointText();
  if (endpoint.empty()) endpoint = "the bridge's endpoint";
  std::vector<std::string> reasons;
  bool silent = false, closed = false;
  for (const std::string& line : lines) {
    unsigned long code = CodeOf(line);
    if (code == ERROR_SEM_TIMEOUT && !silent) {
      silent = true;
      reasons.push_back("nothing answered at " + endpoint +
                        ": the connection was taken, but no reply to the open came");
    } else if (code == ERROR_PIPE_NOT_CONNECTED && !closed) {
      closed = true;
      reasons.push_back("nothing answered at " + endpoint + ": the connection was closed from the far end at once");
    }
  }
  if (!reasons.empty()) return reasons;
  for (const std::string& line : lines) AddOnce(&reasons, "driver log: " + line);
  if (reasons.empty()) reasons.push_back(NoLineReason(mark, "this open"));
  return reasons;
}

void PrintReasons(const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) printf("  why: %s\n", reason.c_str());
}
