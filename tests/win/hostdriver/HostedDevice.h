// One wave device of the host driver, opened by device id 0 with
// CallbackRecorder as the application's function callback, as winmm opens it
// for an application; the host's part of the header bookkeeping is here.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <memory>
#include <vector>

#include "HostDriverModule.h"

class HostedDevice {
 public:
  HostedDevice(const HostDriverModule& driver, bool in);
  MMRESULT Open(const WAVEFORMATEX& format);
  MMRESULT Close();
  // A header over a copy of `bytes`, handed in (WIDM_ADDBUFFER / WODM_WRITE).
  MMRESULT Add(const std::vector<uint8_t>& bytes);
  DWORD Message(UINT msg, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0) const;
  // The headers returned (WIM_DATA / WOM_DONE) as indexes in order, -1 for none of ours.
  std::vector<long> Returns() const;
  bool WaitForReturns(size_t n) const;
  const WAVEHDR& Header(size_t index) const { return buffers_[index]->header; }
  const std::vector<uint8_t>& Data(size_t index) const { return buffers_[index]->data; }

 private:
  struct Buffer {
    WAVEHDR header{};
    std::vector<uint8_t> data;
  };
  const HostDriverModule& driver_;
  bool in_;
  WAVEFORMATEX format_{};
  WAVEOPENDESC desc_{};
  DWORD_PTR instance_ = 0;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};
