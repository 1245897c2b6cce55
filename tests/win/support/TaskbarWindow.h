// Stand-in for the companion program's window of class "TaskbarClass" titled
// "TaskbarWindow": a top-level window on a thread of its own that records the
// taskbar notifications (message 1324) it receives.
#pragma once

#include <windows.h>

#include <mutex>
#include <vector>

class TaskbarWindow {
 public:
  static constexpr UINT kStatusMessage = WM_USER + 300;
  TaskbarWindow();
  ~TaskbarWindow();
  bool Created() const { return window_ != nullptr; }
  // wParam of every status message received so far.
  std::vector<WPARAM> Received();
  // Posts a status message of the test's own: it arrives after every one
  // posted to the window before it.
  void Post(WPARAM wParam) { PostMessageA(window_, kStatusMessage, wParam, 0); }
  // Waits until n messages have arrived.
  bool WaitFor(size_t n, DWORD timeoutMs = 5000);

 private:
  static DWORD WINAPI Thread(LPVOID self);
  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  DWORD threadId_ = 0;
  HWND window_ = nullptr;
  std::mutex mutex_;
  std::vector<WPARAM> received_;
};
