// Pieces shared by the end-to-end tests: a zelhost script process against a
// zelclient of its own, a device driven directly through the plug-in's
// exports, and scratch files both sides can reach.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "CallbackRecorder.h"
#include "ClientProcess.h"
#include "HostProcess.h"
#include "JsonLines.h"
#include "DriverModule.h"
#include "WavFile.h"
#include "WaveFormats.h"

bool Has(const std::string& text, const std::string& fragment);

// A file in a scratch folder of its own under /tmp, removed again at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& name);
  ~ScratchFile();
  const std::string& Unix() const { return unix_; }
  const std::string& Windows() const { return windows_; }
  bool Write(const std::string& text) const;
  bool Write(const std::vector<uint8_t>& bytes) const;

 private:
  std::string folder_, unix_, windows_;
};

// A PCM WAV file image.
std::vector<uint8_t> WavImage(const PcmFormat& format, const std::vector<uint8_t>& data);
// 16-bit samples rising by `step` from -16000 and wrapping below 16000,
// little-endian. Half of full scale: the client stand-in's float round trip
// is exact there.
std::vector<uint8_t> Ramp16(size_t samples, int step);

// zelclient with the options given, and `zelhost script` (beside this
// executable) pointed at it, its standard input and output on pipes.
class ScriptSession {
 public:
  explicit ScriptSession(const std::string& clientOptions);
  ~ScriptSession();
  ScriptSession(const ScriptSession&) = delete;
  ScriptSession& operator=(const ScriptSession&) = delete;
  bool Started() const { return client.Started() && host_ && host_->Started(); }
  // Sends one command and returns its result line (empty when none came
  // within the time); callback lines read on the way are kept.
  std::string Run(const std::string& command, DWORD timeoutMs = 10000);
  // Every output line read so far, and the callback lines of one name.
  const std::vector<std::string>& Output() const { return output_; }
  std::vector<std::string> Callbacks(const std::string& name) const;
  // quit, then the exit code (0: every header came back exactly once).
  int Quit();

  ClientProcess client;

 private:
  std::unique_ptr<HostProcess> host_;
  std::vector<std::string> output_;
};

// Transcript lines of one message in one direction ("s->c" or "c->s").
std::vector<std::string> Messages(const ClientProcess& client, const std::string& dir, const std::string& name);
// Waits until the transcript holds at least n of them.
bool WaitForMessages(const ClientProcess& client, const std::string& dir, const std::string& name, size_t n,
                     DWORD timeoutMs = 10000);

// One wave device of the plug-in loaded into this process, driven through
// its exports as a host driver would, with CallbackRecorder as the
// application's callback. The host's part of the header bookkeeping is here.
class DirectDevice {
 public:
  explicit DirectDevice(UINT deviceType);  // 1 wave in, 2 wave out
  ~DirectDevice();
  bool Load();
  MMRESULT Open(const WAVEFORMATEX& format);
  MMRESULT Close();
  // A new header of `bytes`, filled with `fill`, handed in; its index.
  size_t Add(size_t bytes, uint8_t fill = 0xEE, MMRESULT* result = nullptr);
  MMRESULT Start();
  MMRESULT Reset();
  MMRESULT Position(UINT type, MMTIME* time);
  DWORD Message(UINT msg, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0);

  WAVEHDR& Header(size_t index) { return buffers_[index]->header; }
  const std::vector<uint8_t>& Data(size_t index) const { return buffers_[index]->data; }
  size_t Count() const { return buffers_.size(); }
  // Index of the header a callback's param1 names, or -1.
  long IndexOf(DWORD_PTR header) const;
  // The returns (WIM_DATA / WOM_DONE) recorded so far, as header indexes
  // in order; -1 for a pointer that is none of ours.
  std::vector<long> Returns() const;
  // Waits until `n` returns have come.
  bool WaitForReturns(size_t n, DWORD timeoutMs = 10000) const;

  WAVEFORMATEX format{};
  DriverModule driver;

 private:
  struct Buffer {
    WAVEHDR header{};
    std::vector<uint8_t> data;
  };
  UINT type_;
  bool loaded_ = false;
  DWORD_PTR instance_ = 0;
  WAVEOPENDESC desc_{};
  std::vector<std::unique_ptr<Buffer>> buffers_;
};
