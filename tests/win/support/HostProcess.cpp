/*
 * Runs a child process over two pipes and talks to it a line at a time. Send writes to its input,
 * while ReadLine polls the output pipe into buffered_ and cuts lines off the front. Run and Output
 * are built on ReadLine and share that buffer, so a line taken by one is gone for the others.
 * ExitCode closes the input, so every Send has to come before it.
 */
#include "HostProcess.h"

#include "JsonLines.h"

namespace {

// The command line is UTF-8, as zelhost takes its words.
std::wstring Wide(const std::string& utf8) {
  // UTF-16 never needs more units than UTF-8 has bytes, so this is room enough with the
  // terminator. The returned length counts the terminator: "ab" gives 3 and is cut to 2; a failed
  // conversion gives 0 and an empty string.
  std::wstring wide(utf8.size() + 1, L'\0');
  int length = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &wide[0], static_cast<int>(wide.size()));
  wide.resize(length > 0 ? static_cast<size_t>(length) - 1 : 0);
  return wide;
}

}  // namespace

std::string HostProcess::BesideThisExecutable() {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string path = exe;
  return path.substr(0, path.find_last_of("\\/") + 1) + "zelhost.exe";
}

std::unique_ptr<HostProcess> HostProcess::WithErrors(const std::string& arguments) {
  return std::make_unique<HostProcess>(BesideThisExecutable(), arguments, true);
}

HostProcess::HostProcess(const std::string& arguments) : HostProcess(BesideThisExecutable(), arguments) {}

HostProcess::HostProcess(const std::string& path, const std::string& arguments, bool mergeErrors) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE childIn = nullptr, childOut = nullptr;
  CreatePipe(&childIn, &toChild_, &inherit, 0);
  CreatePipe(&fromChild_, &childOut, &inherit, 0);
  // This process's own ends must not be inherited: a child holding a copy of toChild_ would never
  // see end of file on its input.
  SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
  std::wstring commandLine = Wide("\"" + path + "\" " + arguments);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = childIn;
  si.hStdOutput = childOut;
  si.hStdError = mergeErrors ? childOut : GetStdHandle(STD_ERROR_HANDLE);
  started_ =
      CreateProcessW(Wide(path).c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
  // Once these copies are closed, the output pipe breaks when its last writer is gone, and
  // ReadLine returns at once instead of waiting out its time.
  CloseHandle(childIn);
  CloseHandle(childOut);
}

HostProcess::~HostProcess() {
  if (toChild_) CloseHandle(toChild_);
  if (started_) {
    if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 255);
    CloseHandle(pi_.hProcess);
    CloseHandle(pi_.hThread);
  }
  CloseHandle(fromChild_);
}

void HostProcess::Send(const std::string& line) {
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(toChild_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

std::string HostProcess::ReadLine(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    size_t end = buffered_.find('\n');
    if (end != std::string::npos) {
      std::string line = buffered_.substr(0, end);
      buffered_.erase(0, end + 1);
      return line;
    }
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking, which would defeat the time-out.
    if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr)) return {};
    if (available) {
      std::string chunk(available, '\0');
      DWORD read = 0;
      ReadFile(fromChild_, &chunk[0], available, &read, nullptr);
      buffered_.append(chunk, 0, read);
    } else if (GetTickCount() - start > timeoutMs) {
      return {};
    } else {
      Sleep(5);
    }
  }
}

std::string HostProcess::Run(const std::string& line) {
  Send(line);
  for (std::string out = ReadLine(); !out.empty(); out = ReadLine())
    if (HasKey(out, "cmd")) return out;
  return {};
}

std::string HostProcess::Output(DWORD timeoutMs) {
  std::string all;
  DWORD start = GetTickCount();
  for (;;) {
    std::string line = ReadLine(200);
    if (!line.empty()) {
      all += line + "\n";
      continue;
    }
    // The process is checked before the pipe: after it has ended it writes nothing more, so an
    // empty pipe then means everything was read.
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) {
      DWORD available = 0;
      if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
    }
    if (GetTickCount() - start > timeoutMs) break;
  }
  return all + buffered_;
}

int HostProcess::ExitCode() {
  CloseHandle(toChild_);
  // Null tells the destructor that the handle is already closed.
  toChild_ = nullptr;
  if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(pi_.hProcess, &code);
  return static_cast<int>(code);
}

std::string OutputLine(const std::string& output, const std::string& start) {
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    // The last line may lack its line end.
    if (end == std::string::npos) end = output.size();
    if (output.compare(at, start.size(), start) == 0) return output.substr(at, end - at);
    at = end + 1;
  }
  return {};
}
