/*
 * Runs a window on its own thread and collects the status messages sent to it. The constructor
 * waits until the thread has tried to create the window; Proc then appends to received_ under the
 * mutex, and the test reads copies. Proc finds its object through current, so one instance at a
 * time can record.
 */
#include "TaskbarWindow.h"

namespace {
TaskbarWindow* current = nullptr;
}

TaskbarWindow::TaskbarWindow() {
  current = this;
  ready_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = CreateThread(nullptr, 0, Thread, this, 0, &threadId_);
  WaitForSingleObject(ready_, 5000);
}

TaskbarWindow::~TaskbarWindow() {
  // Posted rather than destroyed here, because only the thread that created a window may destroy
  // it.
  if (window_) PostMessageA(window_, WM_CLOSE, 0, 0);
  WaitForSingleObject(thread_, 5000);
  CloseHandle(thread_);
  CloseHandle(ready_);
  current = nullptr;
}

DWORD WINAPI TaskbarWindow::Thread(LPVOID p) {
  auto self = static_cast<TaskbarWindow*>(p);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = Proc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "TaskbarClass";
  RegisterClassA(&windowClass);
  self->window_ = CreateWindowExA(0, "TaskbarClass", "TaskbarWindow", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
  // Signalled even when no window came about, so the constructor does not sit out its time-out;
  // Created tells the difference.
  SetEvent(self->ready_);
  MSG message;
  while (self->window_ && GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}

LRESULT CALLBACK TaskbarWindow::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kStatusMessage && current) {
    std::lock_guard<std::mutex> lock(current->mutex_);
    current->received_.push_back(wParam);
    return 0;
  }
  if (message == WM_CLOSE) {
    DestroyWindow(window);
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<WPARAM> TaskbarWindow::Received() {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

bool TaskbarWindow::WaitFor(size_t n, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (GetTickCount() - start < timeoutMs) {
    if (Received().size() >= n) return true;
    Sleep(5);
  }
  // One last look, for a message that came during the final sleep.
  return Received().size() >= n;
}
