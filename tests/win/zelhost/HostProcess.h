// zelhost.exe run as a process of its own by a test, with pipes for its
// standard input and output.
#pragma once

#include <windows.h>

#include <string>

class HostProcess {
 public:
  // Starts zelhost.exe (beside this executable) with the arguments, its
  // standard input and output connected to this process.
  explicit HostProcess(const std::string& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE childIn = nullptr, childOut = nullptr;
    CreatePipe(&childIn, &toChild_, &inherit, 0);
    CreatePipe(&fromChild_, &childOut, &inherit, 0);
    SetHandleInformation(toChild_, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(fromChild_, HANDLE_FLAG_INHERIT, 0);
    char exe[MAX_PATH];
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string path = exe;
    path = path.substr(0, path.find_last_of("\\/") + 1) + "zelhost.exe";
    std::string commandLine = "\"" + path + "\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = childIn;
    si.hStdOutput = childOut;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    started_ = CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi_);
    CloseHandle(childIn);
    CloseHandle(childOut);
  }
  ~HostProcess() {
    if (toChild_) CloseHandle(toChild_);
    if (started_) {
      if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) TerminateProcess(pi_.hProcess, 255);
      CloseHandle(pi_.hProcess);
      CloseHandle(pi_.hThread);
    }
    CloseHandle(fromChild_);
  }
  bool Started() const { return started_; }
  void Send(const std::string& line) {
    std::string text = line + "\n";
    DWORD written = 0;
    WriteFile(toChild_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  }
  // The next output line, or empty after the time.
  std::string ReadLine(DWORD timeoutMs = 10000) {
    DWORD start = GetTickCount();
    for (;;) {
      size_t end = buffered_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered_.substr(0, end);
        buffered_.erase(0, end + 1);
        return line;
      }
      DWORD available = 0;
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
  // Sends the line and returns the result line of that command, after the
  // callback lines before it.
  std::string Run(const std::string& line) {
    Send(line);
    for (std::string out = ReadLine(); !out.empty(); out = ReadLine())
      if (out.find("\"cmd\"") != std::string::npos) return out;
    return {};
  }
  // Everything it prints until it ends (or the time is up).
  std::string Output(DWORD timeoutMs = 60000) {
    std::string all;
    DWORD start = GetTickCount();
    for (;;) {
      std::string line = ReadLine(200);
      if (!line.empty()) {
        all += line + "\n";
        continue;
      }
      if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_OBJECT_0) {
        DWORD available = 0;
        if (!PeekNamedPipe(fromChild_, nullptr, 0, nullptr, &available, nullptr) || available == 0) break;
      }
      if (GetTickCount() - start > timeoutMs) break;
    }
    return all + buffered_;
  }
  int ExitCode() {
    CloseHandle(toChild_);
    toChild_ = nullptr;
    if (WaitForSingleObject(pi_.hProcess, 10000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }

 private:
  bool started_ = false;
  HANDLE toChild_ = nullptr, fromChild_ = nullptr;
  PROCESS_INFORMATION pi_{};
  std::string buffered_;
};
