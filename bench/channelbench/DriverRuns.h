// The measurements through the loaded driver, each run in a child process of
// its own (a fresh load, the log level of its environment) that writes its
// results to a file.
#pragma once

#include "BenchCommon.h"

struct DriverShape {
  DWORD bufferBytes;
  int buffers;        // throughput: buffers played or recorded
  int inFlight;       // throughput: buffers queued at once
  int latencyRounds;  // latency and query samples
  int pacedSeconds;   // the real-time dictation run
};

// Child cases: "play", "record" (throughput, buffers requeued from the
// callback), "playdelay", "recorddelay" (one buffer at a time, peer
// timestamps), "query" (WODM_GETSPEED with and without an open device),
// "paced" (real-time recording, process CPU time), "costrecord", "costplay"
// (the counts of `buffers` buffers: CostCounts.h).
int RunDriverChild(const std::string& kind, const DriverShape& shape, const std::string& latencyFile,
                   const std::string& outPath);
