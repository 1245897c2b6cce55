#include "SoundGaps.h"

#include <algorithm>

#include "LiveLine.h"

SoundGaps::SoundGaps(DWORD bytesPerSecond, DWORD thresholdMs)
    : bytesPerSecond_(std::max<DWORD>(1, bytesPerSecond)), thresholdMs_(thresholdMs) {}

long long SoundGaps::RecordedMs(unsigned long long bytes) const {
  return static_cast<long long>(bytes * 1000 / bytesPerSecond_);
}

long long SoundGaps::Accounted() const { return usualLagMs_ + closedMs_; }

bool SoundGaps::Note(DWORD elapsedMs, unsigned long long bytes) {
  long long lag = static_cast<long long>(elapsedMs) - RecordedMs(bytes);
  bool begun = false;
  if (!started_) {
    started_ = true;
    usualLagMs_ = std::max(0LL, lag);
  } else if (gaps_.empty() && lag < usualLagMs_) {
    usualLagMs_ = std::max(0LL, lag);
  }
  long long beyond = lag - Accounted();
  long long openMs = open_ ? gaps_.back().missingMs : 0;
  if (beyond > openMs + thresholdMs_) {
    // Sound stopped coming after the last buffer.
    closedMs_ += openMs;
    SoundGap gap;
    gap.atMs = lastElapsedMs_;
    gap.fileMs = static_cast<DWORD>(RecordedMs(lastBytes_));
    gap.missingMs = static_cast<DWORD>(beyond - openMs);
    gaps_.push_back(gap);
    open_ = true;
    begun = true;
  } else if (open_ && beyond < openMs) {
    // Sound the client held back catches up: less of the gap is missing.
    gaps_.back().missingMs = static_cast<DWORD>(std::max(0LL, beyond));
  }
  lastElapsedMs_ = elapsedMs;
  lastBytes_ = bytes;
  return begun;
}

void SoundGaps::Finish(DWORD elapsedMs, unsigned long long bytes) {
  // No buffer brought sound: all of it is missing.
  if (!started_) started_ = true;
  DWORD lastSound = lastElapsedMs_;
  unsigned long long before = lastBytes_;
  bool begun = Note(elapsedMs, bytes);
  if (begun) {
    gaps_.back().atEnd = true;
    // The buffers handed back at the end came with sound of before the stop.
    gaps_.back().atMs = std::min(lastSound, elapsedMs);
    gaps_.back().fileMs = static_cast<DWORD>(RecordedMs(std::max(before, bytes)));
  }
}

std::vector<SoundGap> SoundGaps::Gaps() const {
  std::vector<SoundGap> counted;
  for (const SoundGap& gap : gaps_)
    if (gap.missingMs > thresholdMs_) counted.push_back(gap);
  return counted;
}

DWORD SoundGaps::MissingMs() const {
  DWORD missing = 0;
  for (const SoundGap& gap : Gaps()) missing += gap.missingMs;
  return missing;
}

DWORD SoundGaps::BehindMs(DWORD elapsedMs) const {
  if (!started_) return 0;
  long long lag = static_cast<long long>(elapsedMs) - RecordedMs(lastBytes_);
  return static_cast<DWORD>(std::max(0LL, lag - Accounted() - (open_ ? gaps_.back().missingMs : 0)));
}

std::string GapText(const SoundGap& gap) {
  std::string text = Seconds(gap.missingMs) + " of sound missing after " + Seconds(gap.atMs) + " of the recording";
  return text + (gap.atEnd ? ", to its end" : " (" + Seconds(gap.fileMs) + " into the file)");
}
