/*
 * Runs the real client program as a child process and watches it through files in a scratch
 * folder. Spawn starts it with stdout and stderr sent to that folder. RunClientToExit waits for a
 * run that ends by itself, while ClientUnderTest keeps a client running, learns its port from the
 * port file and reads its transcript as it grows. Waiting is done by polling with a deadline, so a
 * client that hangs cannot block a test for good.
 */
#include "ClientUnderTest.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

// A file that does not exist yet reads as "", which lets callers poll for files the child has
// still to create.
std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Matches(const nlohmann::json& line, const nlohmann::json& fields) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    // Extra fields in the line are ignored. The contains check has to come first, because [] on a
    // const JSON object requires the key to exist.
    if (!line.contains(it.key()) || line[it.key()] != it.value()) return false;
  }
  return true;
}

// The program with these arguments, its stdout and stderr into files of folder.
pid_t Spawn(std::vector<std::string> args, const std::string& folder) {
  args.insert(args.begin(), ZELCLIENT_EXECUTABLE);
  for (std::string& option : args) {
    size_t at = option.find("@DIR@");
    // Only the first placeholder in each argument is replaced.
    if (at != std::string::npos) option.replace(at, 5, folder);
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so they are taken after the last insertion and
  // replacement; a later change could leave them dangling.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, (folder + "/stdout.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, (folder + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns an error number and 0 for success, so any other value means there is no
  // child.
  return failed == 0 ? pid : -1;
}

}  // namespace

ClientRun RunClientToExit(const std::vector<std::string>& options, int timeoutMs) {
  ClientRun run;
  char pattern[] = "/tmp/zelclient-run-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return run;
  run.folder = pattern;
  std::ofstream(run.folder + "/text.wav", std::ios::binary) << "this is not audio\n";
  std::vector<std::string> args = options;
  if (std::find(args.begin(), args.end(), "--listen") == args.end()) {
    args.push_back("--listen");
    args.push_back("127.0.0.1:0");
  }
  pid_t pid = Spawn(args, run.folder);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // A failed spawn gives -1, which skips the loop and leaves exitCode at -1.
  while (pid > 0) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      // Death by a signal is reported as shells do it: signal 9 gives 137.
      run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG, so the killed child is reaped and can write no more before its
      // output is read.
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.out = ReadWhole(run.folder + "/stdout.txt");
  run.err = ReadWhole(run.folder + "/stderr.txt");
  std::error_code ignored;
  std::filesystem::remove_all(run.folder, ignored);
  return run;
}

TemporaryFile::TemporaryFile(const std::string& text, const std::string& suffix) {
  std::string pattern = "/tmp/zelclient-file-XXXXXX" + suffix;
  // The suffix length tells mkstemps where the X's end: 5 for ".json".
  int fd = mkstemps(pattern.data(), (int)suffix.size());
  if (fd < 0) return;
  close(fd);
  path_ = pattern;
  // The unnamed stream is closed at the end of this statement, so the text is in the file before
  // the constructor returns.
  std::ofstream(path_, std::ios::binary) << text;
}

TemporaryFile::~TemporaryFile() {
  if (!path_.empty()) unlink(path_.c_str());
}

ClientUnderTest::ClientUnderTest(const std::vector<std::string>& options) {
  char pattern[] = "/tmp/zelclient-test-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return;
  folder_ = pattern;
  std::vector<std::string> args = {"--listen",   "127.0.0.1:0",  "--port-file",
                                   Path("port"), "--transcript", Path("transcript.jsonl")};
  args.insert(args.end(), options.begin(), options.end());
  pid_ = Spawn(args, folder_);
  if (pid_ < 0) return;
  // WaitForExit serves as the pause between two looks at the port file and also notices a client
  // that has ended. The 1000 rounds of at least 10 ms allow it about ten seconds or somewhat more.
  for (int i = 0; i < 1000 && port_ == 0; ++i) {
    std::string text = ReadWhole(Path("port"));
    // The newline marks the number as complete; without it a half-written port could be taken for
    // the real one.
    if (!text.empty() && text.back() == '\n') port_ = (uint16_t)std::stoul(text);
    if (port_ == 0) {
      if (WaitForExit(10) != -1) return;
    }
  }
}

ClientUnderTest::~ClientUnderTest() {
  // A clean exit also says the sanitizers found nothing in the client.
  int status = Stop();
  // A client that never gave a port is not checked, so tests of a refused start may end with
  // another status.
  if (port_ != 0) EXPECT_EQ(status, 0) << Stderr();
  if (!folder_.empty() && !getenv("ZEL_KEEP_TEST_LOGS")) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

// Once the child is reaped, pid_ becomes -1 and later calls return the stored status, since a
// process can be waited for only once. The loop looks at least once, even with a timeout of 0.
int ClientUnderTest::WaitForExit(int timeoutMs) {
  if (pid_ < 0) return status_;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return -1;
}

// Can be called again after the client has ended, as the destructor does after a test's own Stop.
// When SIGKILL was needed this call returns -1, not the signal's status.
int ClientUnderTest::Stop() {
  if (pid_ < 0) return status_;
  kill(pid_, SIGTERM);
  int status = WaitForExit(20000);
  if (status == -1) {
    kill(pid_, SIGKILL);
    WaitForExit(5000);
    return -1;
  }
  return status;
}

std::vector<nlohmann::json> ClientUnderTest::Transcript() const {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadWhole(Path("transcript.jsonl")));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions lets a last line that is still being written be skipped; a later
    // call finds it whole.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) lines.push_back(j);
  }
  return lines;
}

std::vector<nlohmann::json> ClientUnderTest::TranscriptWith(const nlohmann::json& fields) const {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& line : Transcript()) {
    if (Matches(line, fields)) found.push_back(line);
  }
  return found;
}

bool ClientUnderTest::WaitForTranscript(const nlohmann::json& fields) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    if (!TranscriptWith(fields).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string ClientUnderTest::Stderr() const { return ReadWhole(Path("stderr.txt")); }
