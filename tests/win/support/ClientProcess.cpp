#include "ClientProcess.h"

#include <cstdio>
#include <fstream>

#ifndef ZEL_CLIENT_EXECUTABLE
#error "ZEL_CLIENT_EXECUTABLE must name the native zelclient build"
#endif

namespace {

std::string ReadFile(const std::string& windowsPath) {
  std::ifstream in(windowsPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string ShellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string WindowsPathOf(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (auto& c : path)
    if (c == '/') c = '\\';
  return path;
}

bool StartUnixCommand(const std::string& shellCommand) {
  std::string commandLine = "Z:\\bin\\sh -c \"" + shellCommand + "\"";
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

std::string NewUnixScratchFolder(const std::string& stem) {
  static LONG counter = 0;
  char name[160];
  for (int attempt = 0;; ++attempt) {
    snprintf(name, sizeof name, "/tmp/%s-%lu-%lu-%ld", stem.c_str(), GetCurrentProcessId(), GetTickCount(),
             InterlockedIncrement(&counter));
    // Making the folder is what claims the name: it fails for a name taken.
    if (CreateDirectoryA(WindowsPathOf(name).c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS ||
        attempt == 1000)
      return name;
  }
}

std::string ClientProcess::ExecutablePath() { return ZEL_CLIENT_EXECUTABLE; }

ClientProcess::ClientProcess(const std::string& extraArguments) {
  scratchUnix_ = NewUnixScratchFolder("zelclient");
  scratchWindows_ = WindowsPathOf(scratchUnix_);

  // The shell records its pid, then becomes a time-limited zelclient, so a
  // test that dies cannot leave it behind for long. The client is the
  // sanitizer build, whose leak check at exit can hang while it stops the
  // client's threads and then spin for good on the cores the tests run on.
  // Nobody reads its report here (the native tests check the client's
  // clean exit), so the leak check is off, and a client that has not ended
  // 10 s after it was told to is killed.
  std::string command = "echo $$ > " + scratchUnix_ + "/pid; export ASAN_OPTIONS=detect_leaks=0; " +
                        "exec timeout -k 10 -s TERM 900 " + ShellQuote(ExecutablePath()) +
                        " --listen 127.0.0.1:0 --port-file " + scratchUnix_ + "/port --transcript " + scratchUnix_ +
                        "/transcript.jsonl " + extraArguments + " >" + scratchUnix_ + "/stdout.txt 2>&1";
  if (!StartUnixCommand(command)) return;
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::string port = ReadFile(scratchWindows_ + "\\port");
    if (!port.empty() && port.back() == '\n') port_ = static_cast<unsigned>(std::stoul(port));
    if (port_ == 0) Sleep(10);
  }
  if (port_ == 0) return;

  char endpoint[64];
  snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", port_);
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
  sessionId_ = 200000 + GetCurrentProcessId();
  char session[32];
  snprintf(session, sizeof session, "%lu", sessionId_);
  SetEnvironmentVariableA("ZEL_BRIDGE_SESSION_ID", session);
}

ClientProcess::~ClientProcess() { Stop(); }

void ClientProcess::Stop() {
  if (stopped_) return;
  stopped_ = true;
  std::string pid = ReadFile(scratchWindows_ + "\\pid");
  while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
  // Process ids come round again within minutes on a busy machine: the
  // signal goes only to a process that is still this client, never to
  // whatever has the id of one that already ended.
  if (!pid.empty() && pid.find_first_not_of("0123456789") == std::string::npos)
    StartUnixCommand("grep -qF -- '" + scratchUnix_ + "/port' /proc/" + pid + "/cmdline 2>/dev/null && kill -TERM " +
                     pid);
  if (!getenv("ZEL_KEEP_TEST_LOGS")) {
    Sleep(50);
    StartUnixCommand("sleep 2; rm -rf " + scratchUnix_);
  }
}

std::string ClientProcess::ScratchPath(const std::string& name) const { return scratchWindows_ + "\\" + name; }

std::vector<std::string> ClientProcess::Transcript() const {
  std::vector<std::string> lines;
  std::ifstream in(scratchWindows_ + "\\transcript.jsonl", std::ios::binary);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> ClientProcess::TranscriptWith(const std::vector<std::string>& fragments) const {
  std::vector<std::string> found;
  for (auto& line : Transcript()) {
    bool all = true;
    for (auto& f : fragments) all = all && line.find(f) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

bool ClientProcess::WaitForTranscript(const std::vector<std::string>& fragments, DWORD timeoutMs) const {
  DWORD start = GetTickCount();
  do {
    if (!TranscriptWith(fragments).empty()) return true;
    Sleep(10);
  } while (GetTickCount() - start < timeoutMs);
  return false;
}
