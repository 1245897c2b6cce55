// Where a recording lost sound, told from the wall clock and the bytes that
// came: the client sends sound at the format's byte rate, so while the
// recording runs the bytes keep up with the time since WIDM_START, behind it
// by the buffers in flight. Time that runs on without bytes to match (a
// client that stalls and drops what it could not keep, a client that stops
// sending) is sound missing from the file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct SoundGap {
  DWORD atMs = 0;       // recording time (since WIDM_START, pauses left out) of the last sound before it
  DWORD fileMs = 0;     // where it is in the file: the sound recorded before it
  DWORD missingMs = 0;  // sound that never came
  bool atEnd = false;   // no sound came after it
};

class SoundGaps {
 public:
  // A gap counts when it is longer than thresholdMs.
  SoundGaps(DWORD bytesPerSecond, DWORD thresholdMs);
  // A buffer back: the recording time now and the bytes recorded so far.
  // True when it shows a gap beginning that was not known yet.
  bool Note(DWORD elapsedMs, unsigned long long bytes);
  // The recording ends at elapsedMs with these bytes.
  void Finish(DWORD elapsedMs, unsigned long long bytes);
  // The gaps longer than the threshold, in the order they came.
  std::vector<SoundGap> Gaps() const;
  DWORD MissingMs() const;
  // How far the time is ahead of the sound now, beyond the usual lag.
  DWORD BehindMs(DWORD elapsedMs) const;
  DWORD ThresholdMs() const { return thresholdMs_; }

 private:
  long long RecordedMs(unsigned long long bytes) const;
  long long Accounted() const;

  DWORD bytesPerSecond_;
  DWORD thresholdMs_;
  bool started_ = false;
  long long usualLagMs_ = 0;  // the least lag seen before the first gap, never below 0
  long long closedMs_ = 0;    // sound missing in the gaps before the open one
  bool open_ = false;         // gaps_.back() may still shrink as held-back sound comes
  DWORD lastElapsedMs_ = 0;
  unsigned long long lastBytes_ = 0;
  std::vector<SoundGap> gaps_;
};

// "2.2 s of 8 s asked" style figures: milliseconds as seconds, one decimal.
std::string GapText(const SoundGap& gap);
