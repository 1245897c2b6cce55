#include "CallbackRecorder.h"

CallbackRecorder& CallbackRecorder::Instance() {
  static CallbackRecorder recorder;
  return recorder;
}

void CALLBACK CallbackRecorder::Proc(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  RecordedCallback call{message, instance, param1, param2, 0, 0, GetCurrentThreadId()};
  if ((message == WOM_DONE || message == WIM_DATA) && param1) {
    auto header = reinterpret_cast<const WAVEHDR*>(param1);
    call.headerFlags = header->dwFlags;
    call.headerBytesRecorded = header->dwBytesRecorded;
  }
  auto& self = Instance();
  bool hold = false;
  {
    std::lock_guard<std::mutex> lock(self.mutex_);
    self.calls_.push_back(call);
    hold = self.holdMessage_ != 0 && self.holdMessage_ == message;
    if (hold) self.holdMessage_ = 0;
  }
  if (!hold) return;
  SetEvent(self.held_);
  WaitForSingleObject(self.release_, 60000);
}

void CallbackRecorder::HoldNext(UINT message) {
  std::lock_guard<std::mutex> lock(mutex_);
  ResetEvent(held_);
  ResetEvent(release_);
  holdMessage_ = message;
}

bool CallbackRecorder::WaitUntilHeld(DWORD timeoutMs) { return WaitForSingleObject(held_, timeoutMs) == WAIT_OBJECT_0; }

void CallbackRecorder::ReleaseHeld() { SetEvent(release_); }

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
