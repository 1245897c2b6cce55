// The channel without the driver: the bridge stand-in loaded by name, its
// channel opened to benchpeer, and the same wire messages the driver would
// carry written and read directly.
#pragma once

#include "BenchCommon.h"

struct RawShape {
  DWORD bufferBytes;  // application buffer size whose messages are carried
  int buffers;        // throughput: buffers' worth of messages
  int latencyRounds;  // latency and round-trip samples
  int inFlight;       // record buffers handed to the peer at a time
};

// Fills raw.* results: playback and record bytes per second (recording also
// with a 46-byte message handed back per buffer from a second thread, as the
// driver's recording needs), one buffer's one-way delay each direction, the
// round trip of a 10-byte message.
bool RunRawChannel(unsigned peerPort, const RawShape& shape, Results& results);

// A child run: the recorded messages of real-time dictation read from a peer
// that paces them, without the driver; this process's CPU time per hour.
// With handBack, each buffer's messages come for a 46-byte message that a
// second thread writes when the reader has the buffer (inFlight at a time).
bool RunRawPaced(DWORD bufferBytes, int seconds, bool handBack, int inFlight, const std::string& outPath);
