// The client counterpart stand-in zelclient (a native Linux program) started
// from the Windows side: it listens on an ephemeral loopback port, and the
// bridge stand-in of this process is pointed at it. Its transcript (one JSON
// line per message) shows what the driver actually sent.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

class ClientProcess {
 public:
  // extraArguments are zelclient options, e.g. "--fast --record-signal speech".
  explicit ClientProcess(const std::string& extraArguments = "");
  ~ClientProcess();

  bool Started() const { return port_ != 0; }
  unsigned Port() const { return port_; }
  DWORD SessionId() const { return sessionId_; }
  // Windows path of a file in this client's scratch folder.
  std::string ScratchPath(const std::string& name) const;
  // The transcript lines so far.
  std::vector<std::string> Transcript() const;
  // Transcript lines that contain every one of the fragments.
  std::vector<std::string> TranscriptWith(const std::vector<std::string>& fragments) const;
  // Waits until a transcript line contains every fragment.
  bool WaitForTranscript(const std::vector<std::string>& fragments, DWORD timeoutMs = 10000) const;
  void Stop();

  // The zelclient executable of the native build (a Unix path).
  static std::string ExecutablePath();

 private:
  std::string scratchUnix_;
  std::string scratchWindows_;
  unsigned port_ = 0;
  DWORD sessionId_ = 0;
  bool stopped_ = false;
};

// Runs a Unix command line through /bin/sh from this Wine process, without
// waiting for it.
bool StartUnixCommand(const std::string& shellCommand);
// A Windows path for a Unix one (through drive Z:).
std::string WindowsPathOf(const std::string& unixPath);
// Makes a folder under /tmp, named after the stem, that no other process
// made, and gives its Unix path. A Windows process id is not unique there:
// each slot's prefix has a wineserver of its own counting its own ids, and
// the tests of other checkouts share /tmp as well.
std::string NewUnixScratchFolder(const std::string& stem);
