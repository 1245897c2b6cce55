// The channel without the driver: the bridge stand-in loaded by name, its
// channel opened to benchpeer, and the same wire messages the driver would
// carry written and read directly.
#pragma once

#include "BenchCommon.h"

struct RawShape {
  DWORD bufferBytes;  // application buffer size whose messages are carried
  int buffers;        // throughput: buffers' worth of messages
  int latencyRounds;  // latency and round-trip samples
};

// Fills raw.* results: playback and record bytes per second, one buffer's
// one-way delay each direction, the round trip of a 10-byte message.
bool RunRawChannel(unsigned peerPort, const RawShape& shape, Results& results);

// A child run: the recorded messages of real-time dictation read from a peer
// that paces them, without the driver; this process's CPU time per hour.
bool RunRawPaced(DWORD bufferBytes, int seconds, const std::string& outPath);
