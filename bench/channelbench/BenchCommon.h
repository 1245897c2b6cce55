// Clocks, statistics and the key/value results a measuring child hands back.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// CLOCK_REALTIME in 100 ns units (FILETIME), shared with the native peer.
int64_t Now100ns();
// A monotonic clock in seconds (QueryPerformanceCounter).
double Seconds();
// CPU time of this process so far, in seconds: the sum of its threads' run
// times from the kernel's scheduler statistics (nanoseconds) where they can
// be read (a child started with --out=), else GetProcessTimes (which Wine
// samples in 10 ms steps). Threads that have ended are not counted: measure
// while they run.
double ProcessCpuSeconds();
// This process's Linux process id (its folder under /proc), found by its
// command line's --out= (a measuring child); 0 when none matches.
long UnixProcessId();
// CPU time of the wineserver so far (it does the work of every system call
// that Windows would do in its kernel); < 0 when not known.
double WineServerCpuSeconds();

struct Spread {
  double median = 0;
  double p99 = 0;
  size_t count = 0;
};
Spread SpreadOf(std::vector<double> values);

// Results as "key value" lines in a file.
using Results = std::map<std::string, double>;
bool WriteResults(const std::string& path, const Results& results);
Results ReadResults(const std::string& path);
void PutSpread(Results& results, const std::string& key, const Spread& spread);

// The benchmark's own far end (native), listening on an ephemeral port.
class BenchPeer {
 public:
  // extraArguments go to benchpeer's command line (e.g. its pacing).
  explicit BenchPeer(const std::string& extraArguments = "");
  ~BenchPeer();
  unsigned Port() const { return port_; }
  // Windows path of the file where it appends playback delays.
  const std::string& LatencyFile() const { return latencyWindows_; }

 private:
  std::string scratchUnix_;
  std::string latencyWindows_;
  unsigned port_ = 0;
};

// Points the bridge stand-in of this process (and its children) at a port.
void PointBridgeAt(unsigned port);
