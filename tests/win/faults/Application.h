// An application of the plug-in as the end-to-end fault and load tests see
// it: the real driver loaded by name, one device opened with a function
// callback, headers it owns, and a book of what came back. Every call into
// the driver is timed, so a test can tell a slow answer from a hang.
#pragma once

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverModule.h"

#include "DriverContract.h"

// What the driver promises at most, with room for a loaded machine: an open
// waits up to 30 s for the right to read and 10 s per read; a close 30 s for
// the acknowledgement, 30 s more and 20 s for the receiver thread; a query
// 30 s; a buffer only as long as a write and one reopen take.
constexpr DWORD kOpenLimitMs = kAnswerWaitMs + kChannelReadWaitMs + 10000;
constexpr DWORD kCloseLimitMs = 2 * kAnswerWaitMs + kThreadEndLateWaitMs + 10000;
constexpr DWORD kQueryLimitMs = kAnswerWaitMs + 10000;
constexpr DWORD kBufferLimitMs = 10000;

enum class Device { In, Out };

struct Verdict {
  size_t handedIn = 0;
  size_t returnedOnce = 0;
  size_t duplicates = 0;  // returns beyond the first
  size_t unknown = 0;     // returns of pointers that were never handed in
  size_t missing = 0;     // handed in, not back
  size_t flushed = 0;     // came back with bit 31 set
  size_t errors = 0;      // WIM_ERR / WOM_ERR
  std::string Describe() const;
};

class Application {
 public:
  explicit Application(Device device);
  ~Application();

  bool Loaded() const { return driver_.Loaded(); }
  LRESULT Load();
  LRESULT Free();

  // As winmm and the wave mapper do: a format query (WAVE_FORMAT_QUERY) with
  // the same format, then the open. The query's result is kept.
  MMRESULT Open(DWORD rate = 16000, WORD bits = 16, WORD channels = 1);
  MMRESULT LastQueryResult() const { return lastQuery_; }
  MMRESULT Close();
  // Hands over n new headers of that size (WODM_WRITE with counting bytes, or
  // WIDM_ADDBUFFER); the first non-zero result, or 0.
  MMRESULT Queue(size_t n, DWORD bytes);
  MMRESULT Start();
  MMRESULT Reset();
  // A query of the driver's own (WODM_GETSPEED …) with a 32-bit answer.
  MMRESULT Query(UINT message, DWORD* value);
  DWORD Message(UINT message, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0);

  // Waits until nothing handed in is missing, or an error notification came
  // and nothing has come back for a while.
  bool WaitUntilSettled(DWORD timeoutMs = 20000);
  bool WaitForCallback(UINT message, DWORD timeoutMs = 10000);
  Verdict Book();
  // Handed in and not back yet (cheap: kept as the headers come and go).
  size_t Outstanding();
  size_t Count(UINT message);
  // The longest call of each kind so far ("open", "close", "buffer", "query").
  DWORD Longest(const std::string& kind);

  // Every callback takes this lock (an application's own, recursive) for its
  // whole length, as applications do that share their state with their
  // callback. Null: none.
  void SetCallbackLock(CRITICAL_SECTION* lock) { callbackLock_ = lock; }

  Device device() const { return device_; }
  const WAVEFORMATEX& Format() const { return format_; }

 private:
  static void CALLBACK Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  void Returned(WAVEHDR* header);
  DWORD Timed(const char* kind, UINT message, DWORD_PTR p1, DWORD_PTR p2);

  Device device_;
  DriverModule driver_;
  WAVEFORMATEX format_{};
  WAVEOPENDESC desc_{};
  CRITICAL_SECTION* callbackLock_ = nullptr;
  MMRESULT lastQuery_ = MMSYSERR_ERROR;
  std::mutex mutex_;
  std::vector<std::unique_ptr<WAVEHDR>> headers_;
  std::vector<std::unique_ptr<std::vector<char>>> data_;
  std::map<WAVEHDR*, size_t> returns_;
  std::map<UINT, size_t> callbacks_;
  std::map<std::string, DWORD> longest_;
  size_t outstanding_ = 0;
  size_t unknown_ = 0;
  size_t flushed_ = 0;
  DWORD lastCallback_ = 0;
};
