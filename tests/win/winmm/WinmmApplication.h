// An application of the wave functions as it links against winmm, here
// zelwinmm: the host driver registered under Drivers32 in this case's
// prefix, a device of one direction with its headers and their data, and the
// four ways the application is called back.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "RegistrySandbox.h"

// "wave" = "zelwavedrv.dll" under Drivers32, with the driver's own keys kept
// as found.
class HostDriverRegistration {
 public:
  HostDriverRegistration();
  bool Registered() const { return registered_; }

 private:
  RegistrySandbox drivers_;
  RegistrySandbox driver_;
  bool registered_ = false;
};

enum class Direction { Play, Record };

class WaveDevice {
 public:
  explicit WaveDevice(Direction direction) : direction_(direction) {}
  ~WaveDevice();
  WaveDevice(const WaveDevice&) = delete;
  WaveDevice& operator=(const WaveDevice&) = delete;

  MMRESULT Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags, UINT deviceId = 0);
  MMRESULT Close();
  // A new header of `bytes` holding `data` (or `fill`), prepared; its index.
  size_t Add(size_t bytes, uint8_t fill = 0xEE);
  size_t Add(const std::vector<uint8_t>& data);
  MMRESULT Prepare(size_t index);
  MMRESULT Unprepare(size_t index);
  // waveOutWrite or waveInAddBuffer.
  MMRESULT Queue(size_t index);
  MMRESULT QueueHeader(WAVEHDR* header);
  MMRESULT Start();  // waveInStart; nothing to do for playback
  MMRESULT Reset();
  MMRESULT Position(UINT type, MMTIME* time);

  HANDLE Handle() const { return handle_; }
  Direction Which() const { return direction_; }
  WAVEHDR& Header(size_t index) { return buffers_[index]->header; }
  const std::vector<uint8_t>& Data(size_t index) const { return buffers_[index]->data; }
  std::vector<WAVEHDR*> Headers();
  // The recorded bytes of every header, in header order.
  std::vector<uint8_t> Recorded() const;
  // WOM_DONE or WIM_DATA, and the window and thread messages of the same.
  UINT DoneMessage() const { return direction_ == Direction::Play ? WOM_DONE : WIM_DATA; }
  UINT DoneWindowMessage() const { return direction_ == Direction::Play ? MM_WOM_DONE : MM_WIM_DATA; }

 private:
  struct Buffer {
    WAVEHDR header{};
    std::vector<uint8_t> data;
  };
  Direction direction_;
  HANDLE handle_ = nullptr;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

enum class CallbackKind { Function, Event, Window, Thread };

// Receives the device's returns whichever way it is called back, as the
// headers in the order they came back.
class ReturnSink {
 public:
  explicit ReturnSink(CallbackKind kind);
  ~ReturnSink();
  ReturnSink(const ReturnSink&) = delete;
  ReturnSink& operator=(const ReturnSink&) = delete;

  DWORD_PTR Callback() const;
  DWORD Flags() const;
  // Waits until n headers of the device have come back (the event sink
  // walks the headers after each signal and takes every one WHDR_DONE).
  std::vector<WAVEHDR*> WaitForReturns(WaveDevice& device, size_t n, DWORD timeoutMs = 20000);
  // Every message the window or thread got so far (MM_WOM_* / MM_WIM_*).
  std::vector<UINT> Messages();

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
  static DWORD WINAPI MessageLoop(LPVOID self);
  void Record(UINT msg, LPARAM header);

  CallbackKind kind_;
  HANDLE event_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  HANDLE ready_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<UINT> messages_;
  std::vector<WAVEHDR*> returned_;
  std::set<WAVEHDR*> taken_;
};

const char* KindName(CallbackKind kind);
