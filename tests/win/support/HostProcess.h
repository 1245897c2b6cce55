// zelhost.exe run as a process of its own by a test, with pipes for its
// standard input and output.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

class HostProcess {
 public:
  // Starts zelhost.exe (beside this executable) with the arguments (UTF-8), its
  // standard input and output connected to this process.
  explicit HostProcess(const std::string& arguments);
  // Starts that zelhost.exe (a Windows path: the x64 tree's from the x86
  // tree's tests), which loads the plug-in beside it. With mergeErrors its
  // standard error goes to the same pipe as its output (else to this
  // process's standard error).
  HostProcess(const std::string& executable, const std::string& arguments, bool mergeErrors = false);
  // zelhost.exe beside this executable, with the two outputs merged.
  static std::unique_ptr<HostProcess> WithErrors(const std::string& arguments);
  // The zelhost.exe beside this executable.
  static std::string BesideThisExecutable();
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Started() const { return started_; }
  void Send(const std::string& line);
  // The next output line, or empty after the time.
  std::string ReadLine(DWORD timeoutMs = 10000);
  // Sends the line and returns the result line of that command, after the
  // callback lines before it.
  std::string Run(const std::string& line);
  // Everything it prints until it ends (or the time is up).
  std::string Output(DWORD timeoutMs = 60000);
  // Closes its input and waits for it to end; -1 when it does not.
  int ExitCode();

 private:
  bool started_ = false;
  HANDLE toChild_ = nullptr, fromChild_ = nullptr;
  PROCESS_INFORMATION pi_{};
  std::string buffered_;
};

// The first line of a zelhost output that starts with `start` (without its
// line end), or empty.
std::string OutputLine(const std::string& output, const std::string& start);
