#include "BenchCommon.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "ClientProcess.h"

#ifndef ZEL_BENCHPEER_EXECUTABLE
#error "ZEL_BENCHPEER_EXECUTABLE must name the native benchpeer build"
#endif

int64_t Now100ns() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  return (static_cast<int64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

double Seconds() {
  static LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

Spread SpreadOf(std::vector<double> values) {
  Spread spread;
  spread.count = values.size();
  if (values.empty()) return spread;
  std::sort(values.begin(), values.end());
  spread.median = values[values.size() / 2];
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

BenchPeer::BenchPeer() {
  char name[64];
  snprintf(name, sizeof name, "/tmp/benchpeer-%lu-%lu", GetCurrentProcessId(), GetTickCount());
  scratchUnix_ = name;
  std::string scratchWindows = WindowsPathOf(scratchUnix_);
  CreateDirectoryA(scratchWindows.c_str(), nullptr);
  latencyWindows_ = scratchWindows + "\\playback-delays.txt";
  std::string command = "echo $$ > " + scratchUnix_ + "/pid; exec timeout -s TERM 1800 " +
                        std::string(ZEL_BENCHPEER_EXECUTABLE) + " --port-file " + scratchUnix_ +
                        "/port --latency-file " + scratchUnix_ + "/playback-delays.txt >/dev/null 2>&1";
  if (!StartUnixCommand(command)) return;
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
  StartUnixCommand("sleep 1; rm -rf " + scratchUnix_);
}

void PointBridgeAt(unsigned port) {
  char endpoint[64];
  snprintf(endpoint, sizeof endpoint, "127.0.0.1:%u", port);
  SetEnvironmentVariableA("ZEL_BRIDGE_ENDPOINT", endpoint);
}
