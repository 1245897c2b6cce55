// The real zelclient program as a child process: listening on a port of its
// own choice in a scratch folder of its own, with a transcript there.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class ClientUnderTest {
 public:
  // Options beyond --listen, --port-file and --transcript; @DIR@ in an
  // option stands for the scratch folder.
  explicit ClientUnderTest(const std::vector<std::string>& options = {});
  ~ClientUnderTest();
  ClientUnderTest(const ClientUnderTest&) = delete;
  ClientUnderTest& operator=(const ClientUnderTest&) = delete;

  bool Started() const { return port_ != 0; }
  uint16_t Port() const { return port_; }
  // A path in the scratch folder (removed with the client).
  std::string Path(const std::string& name) const { return folder_ + "/" + name; }
  // The transcript lines written so far.
  std::vector<nlohmann::json> Transcript() const;
  // Lines with every one of these fields equal.
  std::vector<nlohmann::json> TranscriptWith(const nlohmann::json& fields) const;
  // Waits (up to 10 s) until a transcript line has these fields.
  bool WaitForTranscript(const nlohmann::json& fields) const;
  // SIGTERM, then the exit status (-1 when it did not end in 20 s).
  int Stop();
  // The exit status once it ends by itself, -1 after timeoutMs.
  int WaitForExit(int timeoutMs);
  std::string Stderr() const;

 private:
  std::string folder_;
  pid_t pid_ = -1;
  uint16_t port_ = 0;
  int status_ = -1;
};

// The program run with exactly these options until it ends by itself (or is
// killed after timeoutMs: exitCode -1), in a scratch folder of its own that
// holds "text.wav", a file that is not audio; @DIR@ in an option stands for
// that folder. Without a --listen option it gets --listen 127.0.0.1:0.
struct ClientRun {
  int exitCode = -1;
  std::string out;
  std::string err;
  std::string folder;  // removed once the run has ended
};
ClientRun RunClientToExit(const std::vector<std::string>& options, int timeoutMs = 10000);

// A scenario (or any) file in /tmp for the life of the object.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::string& text, const std::string& suffix = ".json");
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
