/*
 * Runs child processes for tests, either for their exit code or for their printed text, and lets a
 * child read its arguments back. Processes started for an exit code are killed at the timeout,
 * while captured output travels through a temporary file that is deleted after reading.
 */
#include "ChildProcess.h"

#include <fstream>
#include <iterator>
#include <vector>

int RunSelf(const std::string& args, DWORD timeoutMs) {
  char exe[MAX_PATH];
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  return RunProgram(exe, args, timeoutMs);
}

int RunProgram(const std::string& executable, const std::string& args, DWORD timeoutMs) {
  std::string commandLine = "\"" + executable + "\" " + args;
  // CreateProcessA takes a writable command line, hence the terminated copy.
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(executable.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
    return -1;
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    result = static_cast<int>(code);
  } else {
    // The 255 goes to the killed process; the caller still gets -1.
    TerminateProcess(pi.hProcess, 255);
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return result;
}

std::string RunCapturingOutput(const std::string& commandLine, DWORD timeoutMs, bool* started) {
  char folder[MAX_PATH];
  GetTempPathA(MAX_PATH, folder);
  char output[MAX_PATH];
  // Passing 0 makes the system pick a unique name and create the file, which CREATE_ALWAYS below
  // then empties.
  GetTempFileNameA(folder, "out", 0, output);
  // The child can write to the file only through an inheritable handle.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE file = CreateFileA(output, GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = file;
  si.hStdError = file;
  PROCESS_INFORMATION pi{};
  std::vector<char> buffer(commandLine.begin(), commandLine.end());
  buffer.push_back('\0');
  bool ran = CreateProcessA(nullptr, buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(file);
  if (started) *started = ran;
  if (ran) {
    WaitForSingleObject(pi.hProcess, timeoutMs);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  std::string text;
  {
    std::ifstream in(output);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  DeleteFileA(output);
  return text;
}

std::string ChildArgument(const std::string& name) {
  std::string commandLine = GetCommandLineA();
  std::string key = "--" + name + "=";
  size_t at = commandLine.find(key);
  if (at == std::string::npos) return {};
  size_t start = at + key.size();
  // The value ends at the first space: for "t.exe --mode=hold --n=3" and "mode", at is 6, start 13
  // and end 17, giving "hold".
  size_t end = commandLine.find(' ', start);
  return commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
}
