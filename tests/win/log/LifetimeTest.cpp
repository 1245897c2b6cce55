// The ways a process ends. Each child is this executable run again with one
// of the DISABLED_ cases selected; they do not run on their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogFiles.h"
#include "ZelLog.h"

namespace {

constexpr int kChildLines = 2000;

int RunChild(const char* test) {
  return RunSelf(std::string("--gtest_also_run_disabled_tests --gtest_filter=LogLifetimeChild.") + test);
}

void WriteChildLines() {
  for (int i = 0; i < kChildLines; ++i) LogTraceValue(kModule, kFile, 1, "child line", "%d", i);
  LogMessage(kModule, kFile, 2, "last line of the child");
}

// A writer thread that the exit stops between writing a part of the buffer
// and noting it has written it leaves that part to be written once more by
// the exit's flush: lines may then appear twice, never not at all.
enum class Copies { Once, AtLeastOnce };

// The file's lines after those of the file it replaced when it reached its
// size limit: on a busy machine the other threads can log that much before
// the child's lines.
std::vector<LogLine> AllLines(const EnvironmentLog& log, size_t* unparsed) {
  size_t unparsedOld = 0;
  std::vector<LogLine> lines;
  if (FileExists(log.Old())) lines = ParsedLines(log.Old(), &unparsedOld);
  auto current = ParsedLines(log.Path(), unparsed);
  lines.insert(lines.end(), current.begin(), current.end());
  *unparsed += unparsedOld;
  return lines;
}

void ExpectChildLines(const EnvironmentLog& log, Copies copies = Copies::Once) {
  size_t unparsed = 0;
  auto lines = AllLines(log, &unparsed);
  EXPECT_EQ(unparsed, 0u);
  int next = 0;
  for (const LogLine& line : lines)
    if (line.text == "child line " + std::to_string(next)) ++next;
  EXPECT_EQ(next, kChildLines);
  size_t last = LinesContaining(lines, "last line of the child").size();
  if (copies == Copies::Once)
    EXPECT_EQ(last, 1u);
  else
    EXPECT_GE(last, 1u);
}

TEST(LogLifetimeChild, DISABLED_ExitsWithoutFreeLibrary) {
  WriteChildLines();
  ExitProcess(7);
}

TEST(LogLifetimeChild, DISABLED_ExitsWhileOtherThreadsLog) {
  constexpr int kBusyThreads = 4;
  static std::atomic<int> logging{0};
  for (int t = 0; t < kBusyThreads; ++t) {
    std::thread([t] {
      LogTraceValue(kModule, kFile, t, "busy thread", "%d", 0);
      ++logging;
      for (int n = 1;; ++n) LogTraceValue(kModule, kFile, t, "busy thread", "%d", n);
    }).detach();
  }
  // Every thread logs before the child's lines, and goes on while they are
  // written and while the process ends.
  while (logging < kBusyThreads) Sleep(1);
  WriteChildLines();
  ExitProcess(8);
}

TEST(LogLifetimeChild, DISABLED_ExitsWithFarMoreThanTheLimitPending) {
  WriteChildLines();
  ExitProcess(9);
}

// Ends the crashed child at once. Installed before the library's filter,
// which flushes and then hands the crash on to it.
LONG WINAPI EndCrashedProcess(EXCEPTION_POINTERS*) { return EXCEPTION_EXECUTE_HANDLER; }

TEST(LogLifetimeChild, DISABLED_Crashes) {
  SetErrorMode(SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
  SetUnhandledExceptionFilter(EndCrashedProcess);
  WriteChildLines();
  *static_cast<volatile int*>(nullptr) = 1;
}

TEST(LogLifetime, LinesReachTheFileWhenTheProcessExitsWithoutFreeLibrary) {
  EnvironmentLog log;
  ASSERT_EQ(RunChild("DISABLED_ExitsWithoutFreeLibrary"), 7);
  ExpectChildLines(log);
}

// Threads killed by the exit may have held the buffer's lock; the exit still
// writes everything, and no half line.
TEST(LogLifetime, LinesReachTheFileWhenTheProcessExitsWhileOtherThreadsLog) {
  EnvironmentLog log;
  ASSERT_EQ(RunChild("DISABLED_ExitsWhileOtherThreadsLog"), 8);
  ExpectChildLines(log, Copies::AtLeastOnce);
  size_t unparsed = 0;
  EXPECT_FALSE(LinesContaining(AllLines(log, &unparsed), "busy thread").empty());
}

// The exit's flush rotates like any other write: neither file ends past the
// limit by more than a line, and the last line is in the current file.
TEST(LogLifetime, TheFlushAtExitRotatesAtTheLimit) {
  ScopedEnv maxSize("XZELLOG_MAXSIZEKB", "1");
  EnvironmentLog log;
  ASSERT_EQ(RunChild("DISABLED_ExitsWithFarMoreThanTheLimitPending"), 9);
  size_t unparsed = 0;
  auto current = ParsedLines(log.Path(), &unparsed);
  auto old = ParsedLines(log.Old(), &unparsed);
  EXPECT_EQ(unparsed, 0u);
  long long longest = 0;
  for (auto* lines : {&current, &old})
    for (const LogLine& line : *lines) longest = std::max(longest, static_cast<long long>(line.raw.size() + 2));
  EXPECT_LE(FileSize(log.Path()), 1024 + longest);
  EXPECT_LE(FileSize(log.Old()), 1024 + longest);
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back().text, "last line of the child");
}

TEST(LogLifetime, LinesReachTheFileWhenTheProcessCrashes) {
  EnvironmentLog log;
  EXPECT_EQ(static_cast<DWORD>(RunChild("DISABLED_Crashes")), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  ExpectChildLines(log);
}

// The host's winmm frees its drivers from its own detach, after the log
// library's: a line logged then returns at once, although the threads the
// exit killed may have held the library's locks.
TEST(LogLifetime, ALineAfterTheDetachReturnsAtOnce) {
  EnvironmentLog log;
  char exe[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, exe, MAX_PATH);
  std::string folder(exe, length);
  folder.resize(folder.find_last_of('\\') + 1);
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string marker = std::string(temp) + "xzellog-late-" + std::to_string(GetCurrentProcessId()) + ".txt";
  for (int run = 0; run < 5; ++run) {
    ASSERT_EQ(RunProgram(folder + "log_late_child.exe", "\"" + marker + "\"", 20000), 5) << "run " << run;
    std::ifstream written(marker);
    std::string text((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
    written.close();
    EXPECT_EQ(text, "returned") << "run " << run;
    DeleteFileA(marker.c_str());
  }
}

}  // namespace
