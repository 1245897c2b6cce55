/*
 * Collects callback calls from whichever threads make them into one process-wide list, guarded by
 * a mutex, which tests copy out or poll.
 */
#include "CallbackRecorder.h"

CallbackRecorder& CallbackRecorder::Instance() {
  static CallbackRecorder recorder;
  return recorder;
}

void CALLBACK CallbackRecorder::Proc(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  RecordedCallback call{message, instance, param1, param2, 0, 0, GetCurrentThreadId()};
  // For these two messages param1 points to a WAVEHDR; its fields are copied now because the
  // header may change after the callback returns.
  if ((message == WOM_DONE || message == WIM_DATA) && param1) {
    auto header = reinterpret_cast<const WAVEHDR*>(param1);
    call.headerFlags = header->dwFlags;
    call.headerBytesRecorded = header->dwBytesRecorded;
  }
  auto& self = Instance();
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.calls_.push_back(call);
}

std::vector<RecordedCallback> CallbackRecorder::Calls() {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<UINT> CallbackRecorder::Messages() {
  std::vector<UINT> messages;
  for (auto& call : Calls()) messages.push_back(call.message);
  return messages;
}

void CallbackRecorder::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  calls_.clear();
}

bool CallbackRecorder::WaitForCalls(size_t n, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // Unsigned subtraction keeps the elapsed time right when the tick count wraps.
  while (GetTickCount() - start < timeoutMs) {
    if (Calls().size() >= n) return true;
    Sleep(5);
  }
  // With a timeout of 0 the loop never runs and this is the sole check.
  return Calls().size() >= n;
}
