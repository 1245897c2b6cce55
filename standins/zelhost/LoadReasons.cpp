/*
 * Sends DRV_LOAD and, when it fails, gathers the causes from the driver log. LoadWithReasons notes
 * the log's size first, then has the log library flush and scans what was appended for ERROR lines
 * of this process. A line about the refused channel open becomes a sentence naming the endpoint
 * and the system's error text; other lines are passed on, and with none found a single reason says
 * so.
 */
#include "LoadReasons.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BridgeSettings.h"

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

// The ERROR lines of this process from `offset` on, each as its text after
// "file:line: " (a rotated file is read from its start).
std::vector<std::string> ErrorLinesSince(const std::string& path, long long offset) {
  std::vector<std::string> lines;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return lines;
  if (FileSize(path) < offset) offset = 0;
  _fseeki64(file, offset, SEEK_SET);
  // Lines of other processes in the same log are told apart by the process id after the bracket;
  // the colon keeps 12 from matching 123.
  std::string mark = "[" + std::to_string(GetCurrentProcessId()) + ":";
  char text[8192];
  while (fgets(text, sizeof text, file) != nullptr) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    size_t level = line.find("] ERROR ");
    if (line.find(mark) == std::string::npos || level == std::string::npos) continue;
    // "module file:line: text": the text follows the first ": " after the level.
    size_t textAt = line.find(": ", level);
    // "] ERROR a.cpp:12: no memory" gives "no memory", as the colon before 12 has no space after
    // it; without any ": " the line is kept from the word ERROR on.
    lines.push_back(textAt == std::string::npos ? line.substr(level + 2) : line.substr(textAt + 2));
  }
  fclose(file);
  return lines;
}

// The error code of a line "... (code N)", or 0.
unsigned long CodeOf(const std::string& line) {
  // The last match counts, and 6 skips "(code " itself: "failed (code 5)" gives 5.
  size_t at = line.rfind("(code ");
  return at == std::string::npos ? 0 : strtoul(line.c_str() + at + 6, nullptr, 10);
}

std::string EndpointReason(unsigned long code) {
  char value[512] = {};
  DWORD length = GetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", value, sizeof value);
  // Length 0 covers an unset and an empty variable alike.
  std::string setting = length == 0 ? "ZEL_BRIDGE_ENDPOINT is not set, so the bridge used its default"
                                    : std::string("ZEL_BRIDGE_ENDPOINT is \"") + value + "\"";
  char host[256] = {}, port[16] = {};
  bool fromVariable = false;
  if (!ReadBridgeEndpoint(host, sizeof host, port, sizeof port, &fromVariable))
    return "the channel did not open: " + setting + ", which is not host:port (" + SystemErrorText(code) + ")";
  return "the channel did not open: nothing took it at " + std::string(host) + ":" + port + " (" + setting +
         "): " + SystemErrorText(code);
}

}  // namespace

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

std::string DriverLogPath() {
  char path[MAX_PATH] = {};
  if (GetEnvironmentVariableA("XZELLOG_FILE", path, sizeof path) > 0) return path;
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  std::string ini = std::string(system) + "\\" + kDriverIni;
  if (GetPrivateProfileStringA("Log", "File", "", path, sizeof path, ini.c_str()) > 0) return path;
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  return std::string(temp) + "XZELLOG.log";
}

LRESULT LoadWithReasons(const Plugin& plugin, std::vector<std::string>* reasons) {
  std::string log = DriverLogPath();
  // Must be read before the load, or its own error lines would lie before the offset and be
  // missed.
  long long before = FileSize(log);
  LRESULT loaded = SendDriverMessage(plugin, DRV_LOAD);
  reasons->clear();
  if (loaded) return loaded;
  FlushDriverLog();
  for (const std::string& line : ErrorLinesSince(log, before)) {
    if (line.find("VDP_VirtualChannelOpen failed") != std::string::npos)
      reasons->push_back(EndpointReason(CodeOf(line)));
    else
      reasons->push_back("driver log: " + line);
  }
  if (reasons->empty()) reasons->push_back("the driver log (" + log + ") has no error line of this load");
  return loaded;
}

void PrintReasons(const std::vector<std::string>& reasons) {
  for (const std::string& reason : reasons) printf("  why: %s\n", reason.c_str());
}
