// Where recorded sound comes from: an audio file converted to the negotiated
// format, or a generated signal.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "RemoteProtocol.h"

class AudioSource {
 public:
  virtual ~AudioSource() = default;
  // Up to `bytes` bytes of whole frames in the negotiated format; fewer only
  // once the source has ended.
  virtual size_t Read(uint8_t* out, size_t bytes) = 0;
};

struct RecordSourceSettings {
  std::string file;               // any type libsndfile reads; empty: a generated signal
  bool loop = false;              // start the file again at its end
  std::string signal = "speech";  // "speech", "tone" or "silence"
  uint32_t seed = 1;
};

// Null with the reason in error when the file cannot be used.
std::unique_ptr<AudioSource> MakeRecordSource(const RecordSourceSettings& settings, const ZELWAVEFORMAT& format,
                                              std::string& error);
bool IsKnownSignal(const std::string& signal);
// Whether the file opens as audio, with the reason in error when not; for a
// check at the start, before any open needs it.
bool CheckRecordFile(const std::string& path, std::string& error);
