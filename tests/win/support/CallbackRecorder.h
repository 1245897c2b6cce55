// An application's callback function (CALLBACK_FUNCTION) that records every
// call the driver makes through DriverCallback, with the header's flags as
// they were at the time of the call.
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include <mutex>
#include <vector>

struct RecordedCallback {
  UINT message;
  DWORD_PTR instance;
  DWORD_PTR param1;
  DWORD_PTR param2;
  DWORD headerFlags;          // of param1 as a WAVEHDR, for WOM_DONE / WIM_DATA
  DWORD headerBytesRecorded;  // likewise
  DWORD threadId;
};

class CallbackRecorder {
 public:
  static CallbackRecorder& Instance();
  // The open flags that select this function as the callback.
  static constexpr DWORD kFlags = CALLBACK_FUNCTION;
  static DWORD_PTR Callback() { return reinterpret_cast<DWORD_PTR>(&Proc); }

  std::vector<RecordedCallback> Calls();
  std::vector<UINT> Messages();
  void Clear();
  // Waits until at least n calls have been recorded.
  bool WaitForCalls(size_t n, DWORD timeoutMs = 10000);

  // The next call of that message, once recorded, does not return until
  // ReleaseHeld (or a minute has passed): a callback in progress, as an
  // application's that waits for something of its own.
  void HoldNext(UINT message);
  bool WaitUntilHeld(DWORD timeoutMs);
  void ReleaseHeld();

 private:
  static void CALLBACK Proc(HDRVR device, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2);
  std::mutex mutex_;
  std::vector<RecordedCallback> calls_;
  UINT holdMessage_ = 0;  // 0: none armed
  HANDLE held_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
};
