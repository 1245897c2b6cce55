/*
 * Runs eight threads that log numbered lines at once while a ninth keeps flushing, then reads the
 * file back and checks that no line was lost, torn, doubled or reordered within its thread. Lines
 * of different threads may interleave freely. The workers are joined before the flusher is told to
 * stop, so flushing overlaps the whole run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "LogFiles.h"
#include "ZelLog.h"

namespace {

TEST(LogConcurrency, EveryLineOfManyThreadsArrivesWholeOnceAndInOrder) {
  constexpr int kThreads = 8;
  constexpr int kLinesPerThread = 20000;
  ScopedEnv unlimited("XZELLOG_MAXSIZEKB", "0");  // the volume is above the default limit
  EnvironmentLog log;
  std::vector<DWORD> threadIds(kThreads);
  std::atomic<bool> done{false};
  // One more thread keeps flushing, so that swapping and writing overlap the appends.
  std::thread flusher([&] {
    while (!done) TestLog::Flush();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &threadIds] {
      threadIds[t] = GetCurrentThreadId();
      char name[32];
      snprintf(name, sizeof name, "Worker%d seq", t);
      for (int n = 0; n < kLinesPerThread; ++n) {
        // Rotating the three calls mixes line shapes: worker 0 writes "Worker0 seq 0", "Worker0
        // seq 1", then "Worker0 seq (code 2)", which is why the reader tries two patterns.
        if (n % 3 == 0)
          LogTraceValue(kModule, kFile, t, name, "%u", n);
        else if (n % 3 == 1)
          LogValue(kModule, kFile, t, name, "%u", n);
        else
          LogErrorCode(kModule, kFile, t, n, name);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  done = true;
  flusher.join();

  size_t unparsed = 0;
  auto lines = ParsedLines(log.Path(), &unparsed);
  EXPECT_EQ(unparsed, 0u);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads) * kLinesPerThread);
  std::vector<int> next(kThreads, 0);
  size_t misplaced = 0;
  for (const LogLine& line : lines) {
    int t = -1, n = -1;
    if (sscanf(line.text.c_str(), "Worker%d seq %d", &t, &n) != 2 &&
        sscanf(line.text.c_str(), "Worker%d seq (code %d)", &t, &n) != 2) {
      ADD_FAILURE() << "unexpected line: " << line.raw;
      continue;
    }
    ASSERT_TRUE(t >= 0 && t < kThreads) << line.raw;
    if (n != next[t] || line.line != t) ++misplaced;
    // Continuing from the number just read counts a gap once: after 4, 6, 7 the 6 is misplaced but
    // the 7 fits again.
    next[t] = n + 1;
    unsigned long pid = 0, tid = 0;
    sscanf(line.raw.c_str(), "%*s %*s [%lu:%lu]", &pid, &tid);
    if (tid != threadIds[t]) ++misplaced;
  }
  EXPECT_EQ(misplaced, 0u);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLinesPerThread) << t;
}

}  // namespace
