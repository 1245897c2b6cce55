// logbench: how fast XZELLOG.dll takes lines and gets them into its file.
//   logbench [lines] [belowLevelCalls]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Stopwatch.h"
#include "ZelLog.h"

namespace {

const char kModule[] = "MavroServerExtensionLib";
const char kFile[] = "MCI/MavroServerExtensionLib/WAVEPROC.cpp";

double Now() { return MonotonicSeconds(); }

// The export is looked up by name once, on the first call, and the pointer is reused after that.
// GetModuleHandleA finds only a module already loaded in the process; it loads nothing itself.
void Flush() {
  static auto flush = reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleA("XZELLOG.dll"), "LogFlush"));
  flush();
}

struct Run {
  double callerSeconds;  // until the last call returned (wall clock, all threads)
  double totalSeconds;   // until the last line was in the file
};

// The threads share the numbers by stride, so each is logged exactly once whatever the remainder:
// 10 lines on 4 threads give thread 0 the numbers 0, 4, 8 and thread 3 the numbers 3, 7.
Run WriteLines(int threads, long total) {
  double start = Now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([t, threads, total] {
      for (long n = t; n < total; n += threads) LogTraceValue(kModule, kFile, 120 + t, "dwBytesRecorded: ", "%u", n);
    });
  }
  for (auto& w : workers) w.join();
  // Taken after the joins but before Flush, so the time spent flushing counts only towards
  // totalSeconds.
  double called = Now();
  Flush();
  return {called - start, Now() - start};
}

long long FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 5 give 4294967301.
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

int main(int argc, char** argv) {
  long lines = argc > 1 ? atol(argv[1]) : 1000000;
  long belowCalls = argc > 2 ? atol(argv[2]) : 10000000;

  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  std::string path = std::string(temp) + "logbench-" + std::to_string(GetCurrentProcessId()) + ".log";
  // Process ids get reused, so a file left under this name is removed before logging starts.
  DeleteFileA(path.c_str());
  SetEnvironmentVariableA("XZELLOG_FILE", path.c_str());
  SetEnvironmentVariableA("XZELLOG_LEVEL", "trace");
  SetEnvironmentVariableA("XZELLOG_MAXSIZEKB", "0");
  LogConfigure(kModule, kFile, 1, nullptr);

  printf("XZELLOG.dll, %ld lines per run\n\n", lines);
  printf("%-34s %14s %14s %12s\n", "case", "lines/s", "ns/line calls", "MB/s");
  // The machine's own pace: formatting the same line once with snprintf.
  {
    char line[512];
    long reference = lines < 200000 ? lines : 200000;
    double start = Now();
    // Summing the lengths puts each snprintf result to use and later yields the average line size,
    // in whole bytes.
    size_t sink = 0;
    for (long n = 0; n < reference; ++n)
      sink += snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%lu:%lu] %s %s %s:%d: %s%u\r\n", 2026,
                       12, 22, 16, 40, 47, 123, GetCurrentProcessId(), GetCurrentThreadId(), "TRACE", kModule, kFile,
                       120, "dwBytesRecorded: ", static_cast<unsigned>(n));
    double seconds = Now() - start;
    printf("%-34s %14.0f %14.1f %12s   (%zu bytes a line)\n", "reference: snprintf of one line", reference / seconds,
           seconds * 1e9 / reference, "-", sink / reference);
  }
  for (int threads : {1, 4}) {
    // Both runs append to one file, so only the growth since this point counts as the run's bytes.
    long long before = FileSize(path);
    Run run = WriteLines(threads, lines);
    double bytes = static_cast<double>(FileSize(path) - before);
    char name[64];
    snprintf(name, sizeof name, "written to file, %d thread%s", threads, threads > 1 ? "s" : "");
    // The ns figure is wall time over all lines, not one thread's time per call: 1000000 lines in
    // 0.5 s print 500, with 1 thread or 4.
    printf("%-34s %14.0f %14.1f %12.1f\n", name, lines / run.totalSeconds, run.callerSeconds * 1e9 / lines,
           bytes / run.totalSeconds / 1e6);
  }

  SetEnvironmentVariableA("XZELLOG_LEVEL", "error");
  LogConfigure(kModule, kFile, 1, nullptr);
  double start = Now();
  // One thread and no Flush inside the timing, so this measures the bare call.
  for (long n = 0; n < belowCalls; ++n) LogTrace(kModule, kFile, 200, "WaveWrite() - enter");
  double seconds = Now() - start;
  printf("%-34s %14.0f %14.2f %12s\n", "LogTrace below level (error)", belowCalls / seconds, seconds * 1e9 / belowCalls,
         "-");

  Flush();
  printf("\nfile: %s (%lld bytes, removed)\n", path.c_str(), FileSize(path));
  DeleteFileA(path.c_str());
  return 0;
}
