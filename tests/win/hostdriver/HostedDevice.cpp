#include "HostedDevice.h"

#include "CallbackRecorder.h"

HostedDevice::HostedDevice(const HostDriverModule& driver, bool in) : driver_(driver), in_(in) {
  CallbackRecorder::Instance().Clear();
}

DWORD HostedDevice::Message(UINT msg, DWORD_PTR p1, DWORD_PTR p2) const {
  return driver_.Wave(in_, 0, msg, instance_, p1, p2);
}

MMRESULT HostedDevice::Open(const WAVEFORMATEX& format) {
  format_ = format;
  desc_ = WAVEOPENDESC{};
  desc_.hWave = reinterpret_cast<HWAVE>(static_cast<uintptr_t>(in_ ? 0x5151 : 0x5152));
  desc_.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format_);
  desc_.dwCallback = CallbackRecorder::Callback();
  desc_.dwInstance = 0xC0FFEE;
  DWORD_PTR slot = 0;
  MMRESULT result = driver_.Wave(in_, 0, in_ ? WIDM_OPEN : WODM_OPEN, reinterpret_cast<DWORD_PTR>(&slot),
                                 reinterpret_cast<DWORD_PTR>(&desc_), CallbackRecorder::kFlags);
  instance_ = slot;
  return result;
}

MMRESULT HostedDevice::Close() { return Message(in_ ? WIDM_CLOSE : WODM_CLOSE); }

MMRESULT HostedDevice::Add(const std::vector<uint8_t>& bytes) {
  auto buffer = std::make_unique<Buffer>();
  buffer->data = bytes;
  buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
  buffer->header.dwBufferLength = static_cast<DWORD>(bytes.size());
  buffer->header.dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
  buffers_.push_back(std::move(buffer));
  return Message(in_ ? WIDM_ADDBUFFER : WODM_WRITE, reinterpret_cast<DWORD_PTR>(&buffers_.back()->header),
                 sizeof(WAVEHDR));
}

std::vector<long> HostedDevice::Returns() const {
  UINT returned = in_ ? WIM_DATA : WOM_DONE;
  std::vector<long> indexes;
  for (const RecordedCallback& call : CallbackRecorder::Instance().Calls()) {
    if (call.message != returned) continue;
    long index = -1;
    for (size_t i = 0; i < buffers_.size(); ++i)
      if (reinterpret_cast<DWORD_PTR>(&buffers_[i]->header) == call.param1) index = static_cast<long>(i);
    indexes.push_back(index);
  }
  return indexes;
}

bool HostedDevice::WaitForReturns(size_t n) const {
  const DWORD safetyNetMs = 10000;
  DWORD start = GetTickCount();
  while (Returns().size() < n && GetTickCount() - start < safetyNetMs) Sleep(5);
  return Returns().size() >= n;
}
