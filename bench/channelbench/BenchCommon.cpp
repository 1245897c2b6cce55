/*
 * Gives the measuring code its clocks, CPU readings, statistics, result files and far end. CPU
 * time comes from the Linux scheduler's files, seen through Wine's Z: drive, once the process has
 * found its own folder there; otherwise Windows' own counters answer. Samples are reduced to a
 * median and a 99th percentile, put into a map and written as text that the reader here parses
 * back. The peer is started through a Unix shell and reports its port and its delays through files
 * in a scratch folder.
 */
#include "BenchCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "ClientProcess.h"
#include "Stopwatch.h"

#ifndef ZEL_BENCHPEER_EXECUTABLE
#error "ZEL_BENCHPEER_EXECUTABLE must name the native benchpeer build"
#endif

int64_t Now100ns() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  // The low half is unsigned, so widening it never spreads a sign bit over the high half.
  return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

double Seconds() { return MonotonicSeconds(); }

namespace {

double FileTimeSeconds(const FILETIME& t) {
  return static_cast<double>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
}

// The first field of schedstat files (run time, ns): of every thread of the
// process, or of the wineserver (one thread); < 0 when not readable.
double SchedulerCpuSeconds(long pid) {
  const std::string tasks = "Z:\\proc\\" + std::to_string(pid) + "\\task\\";
  WIN32_FIND_DATAA entry;
  HANDLE find = FindFirstFileA((tasks + "*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return -1;
  double nanoseconds = 0;
  int threads = 0;
  do {
    if (entry.cFileName[0] == '.') continue;
    std::ifstream in(tasks + entry.cFileName + "\\schedstat");
    unsigned long long run = 0;
    // A thread that ends between the listing and this read is left out of the sum.
    if (in >> run) {
      nanoseconds += static_cast<double>(run);
      ++threads;
    }
  } while (FindNextFileA(find, &entry));
  FindClose(find);
  return threads ? nanoseconds / 1e9 : -1;
}

}  // namespace

// Under Wine a file is opened by the wineserver, so /proc/self is the
// wineserver's. This process's own folder is found by its command line, which
// Wine puts in /proc/PID/cmdline; 0 when none matches.
long UnixProcessId() {
  // Searched once and kept for the life of the process, a failed search (0) included.
  static const long pid = [] {
    std::string mine = GetCommandLineA();
    if (mine.find("--out=") == std::string::npos) return 0L;
    std::string marker = mine.substr(mine.find("--out="));
    // Cut at the first space: "--out=r1.txt --x" gives "--out=r1.txt", so the path must hold no
    // space, and no other running process may carry the same one.
    marker = marker.substr(0, marker.find(' '));
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    if (find == INVALID_HANDLE_VALUE) return 0L;
    long found = 0;
    do {
      if (entry.cFileName[0] < '0' || entry.cFileName[0] > '9') continue;
      std::ifstream in(std::string("Z:\\proc\\") + entry.cFileName + "\\cmdline", std::ios::binary);
      std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (char& c : line)
        if (c == '\0') c = ' ';
      // The argument must end the line or be followed by a space, so "--out=r1" does not match
      // "--out=r10".
      bool last = line.size() >= marker.size() && line.compare(line.size() - marker.size(), marker.size(), marker) == 0;
      if (last || line.find(marker + " ") != std::string::npos) found = atol(entry.cFileName);
    } while (!found && FindNextFileA(find, &entry));
    FindClose(find);
    return found;
  }();
  return pid;
}

double ProcessCpuSeconds() {
  long pid = UnixProcessId();
  double scheduler = pid ? SchedulerCpuSeconds(pid) : -1;
  if (scheduler >= 0) return scheduler;
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  return FileTimeSeconds(kernel) + FileTimeSeconds(user);
}

double WineServerCpuSeconds() {
  std::ifstream in("Z:\\proc\\self\\schedstat");
  unsigned long long run = 0;
  return in >> run ? static_cast<double>(run) / 1e9 : -1;
}

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  spread.count = values.size();
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  spread.median = values[values.size() / 2];
  // Nearest rank, from zero: 250 values give ceil(247.5) - 1 = 247, and 10 values give 9, the
  // largest. The median of an even count is the upper of the middle two.
  size_t at = static_cast<size_t>(std::ceil(0.99 * values.size())) - 1;
  spread.p99 = values[std::min(at, values.size() - 1)];
  return spread;
}

bool WriteResults(const std::string& path, const Results& results) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) return false;
  for (auto& [key, value] : results) fprintf(f, "%s %.9g\n", key.c_str(), value);
  fclose(f);
  return true;
}

Results ReadResults(const std::string& path) {
  Results results;
  std::ifstream in(path);
  std::string key;
  double value;
  while (in >> key >> value) results[key] = value;
  return results;
}

void PutSpread(Results& results, const std::string& key, const Spread& spread) {
  results[key + ".median"] = spread.median;
  results[key + ".p99"] = spread.p99;
  results[key + ".count"] = static_cast<double>(spread.count);
}

BenchPeer::BenchPeer(const std::string& extraArguments) {
  // Tells apart peers that one process starts within the same clock tick.
  static LONG instances = 0;
  char name[64];
  snprintf(name, sizeof name, "/tmp/benchpeer-%lu-%lu-%ld", GetCurrentProcessId(), GetTickCount(),
           InterlockedIncrement(&instances));
  scratchUnix_ = name;
  std::string scratchWindows = WindowsPathOf(scratchUnix_);
  CreateDirectoryA(scratchWindows.c_str(), nullptr);
  latencyWindows_ = scratchWindows + "\\playback-delays.txt";
  // The shell writes its own process id and then becomes timeout through exec, so the id in the
  // file stays right. A TERM sent to it is passed on to the peer, which is ended after 1800
  // seconds in any case.
  std::string command = "echo $$ > " + scratchUnix_ + "/pid; exec timeout -s TERM 1800 " +
                        std::string(ZEL_BENCHPEER_EXECUTABLE) + " --port-file " + scratchUnix_ +
                        "/port --latency-file " + scratchUnix_ + "/playback-delays.txt " + extraArguments +
                        " >/dev/null 2>&1";
  if (!StartUnixCommand(command)) return;
  // Waits about 5 seconds (500 times 10 ms) for the peer to write its port. Port() stays 0 when
  // the start failed or no port came.
  for (int i = 0; i < 500 && port_ == 0; ++i) {
    std::ifstream in(scratchWindows + "\\port");
    unsigned port = 0;
    if (in >> port) port_ = port;
    if (port_ == 0) Sleep(10);
  }
}

BenchPeer::~BenchPeer() {
  std::ifstream in(WindowsPathOf(scratchUnix_) + "\\pid");
  std::string pid;
  in >> pid;
  if (!pid.empty()) StartUnixCommand("kill -TERM " + pid + " 2>/dev/null");
  // Runs in the background; the second's pause lets the peer end before its folder goes.
  StartUnixCommand("sleep 1; rm -rf " + scratchUnix_);
}

void PointBridgeAt(unsigned port) {
  char endpoint[64];
  snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", port);
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
}
