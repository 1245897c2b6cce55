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

// One dictation session's messages without the driver, in real time, against
// a peer the environment's ZEL_BRIDGE_ENDPOINT names: recorded buffers of
// `bufferBytes` paced at `bytesPerSecond`, each handed back (inFlight at a
// time), for `seconds` in all; from a second thread `queriesPerRound` 10-byte
// round trips one after the other every `queryEveryS` seconds (as many as the
// host's query thread asks of a recording device: VOR level, EOS level, EOS
// time, device count); from `playAtS` on, the recording paused,
// `playSeconds` of playback buffers' messages in real time. Each stretch
// (recording, playback, recording) has a channel of its own, as the driver
// opens its device for each, and one reader thread; the round trips travel
// in the open recording stretch's channel, their answers behind the recorded
// data, as the driver's queries do, and on the host's schedule: a round as
// each recording starts, then every `queryEveryS`, none during the playback. Writes one JSON line per buffer,
// {"raw_data":N,"delay_us":D} (the peer's send of its last message to its
// read here), and one per round trip, {"query":"raw","us":U,"qpc_ns":T}.
struct RawSessionShape {
  DWORD bufferBytes = 3200;
  DWORD bytesPerSecond = 32000;
  int seconds = 60;
  int inFlight = 4;
  int queryEveryS = 5;
  int queriesPerRound = 4;
  int playAtS = 25;
  int playSeconds = 10;
  // With a path, the recorded buffers also get the driver's host's work: the
  // header book, this WAV file, a timing line per buffer (HostWork).
  std::string wavPath;
};
bool RunRawSession(const RawSessionShape& shape, const std::string& timingPath);

// What a buffer costs without the driver, the reference of the driver's
// "costrecord" and "costplay" runs: `buffers` recorded buffers' messages read
// from a peer that sends a buffer's messages for each 46-byte message handed
// back by a second thread (inFlight at a time, no sooner than one every
// intervalUs), or `buffers` playback buffers' messages written one buffer at
// a time, each answered by the peer. The threads are named and the counts
// put down while they run (CostCounts.h).
bool RunRawCosts(bool record, DWORD bufferBytes, int buffers, int inFlight, uint32_t intervalUs,
                 const std::string& outPath);
