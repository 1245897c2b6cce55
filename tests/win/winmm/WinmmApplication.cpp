/*
 * Drives winmm as an application would: it registers the driver, wraps one playback or recording
 * handle behind a single set of calls, and collects the headers the device returns. WaveDevice
 * picks the waveOut or waveIn function by its direction and owns the buffers the headers point
 * into. ReturnSink supplies the callback value and flags for Open; returns then reach it through
 * the shared recorder, an event, or its own message thread, and WaitForReturns gathers them. The
 * sink comes first, then Open, Add, Queue and Start, because the open needs the callback and
 * preparing a header needs the handle.
 */
#include "WinmmApplication.h"

#include <algorithm>
#include <chrono>

#include "CallbackRecorder.h"

namespace {

const wchar_t kDrivers32[] = L"Software\\Microsoft\\Windows NT\\CurrentVersion\\Drivers32";
const wchar_t kHostDriver[] = L"zelwavedrv.dll";
const wchar_t kSinkWindowClass[] = L"ZelWinmmTestSink";

}  // namespace

// Both sandboxes are built in the initialiser list, ahead of the write below, so they see the
// registry as it was before this entry. If the key or the value cannot be written, registered_
// stays false.
HostDriverRegistration::HostDriverRegistration()
    : drivers_({{HKEY_LOCAL_MACHINE, kDrivers32}}), driver_(RegistrySandbox::ForDriver()) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDrivers32, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS)
    return;
  // The size is in bytes and includes the terminating null, as REG_SZ wants: 14 characters and the
  // null make 15 wide characters, 30 bytes.
  registered_ = RegSetValueExW(key, L"wave", 0, REG_SZ, reinterpret_cast<const BYTE*>(kHostDriver),
                               sizeof(kHostDriver)) == ERROR_SUCCESS;
  RegCloseKey(key);
}

// Closes a device the test left open. The reset goes first because winmm refuses a close with
// WAVERR_STILLPLAYING while buffers are queued, and buffers_ is freed right after this body.
WaveDevice::~WaveDevice() {
  if (!handle_) return;
  Reset();
  Close();
}

MMRESULT WaveDevice::Open(const WAVEFORMATEX* format, DWORD_PTR callback, DWORD_PTR instance, DWORD flags,
                          UINT deviceId) {
  MMRESULT result =
      direction_ == Direction::Play
          ? waveOutOpen(reinterpret_cast<HWAVEOUT*>(&handle_), deviceId, format, callback, instance, flags)
          : waveInOpen(reinterpret_cast<HWAVEIN*>(&handle_), deviceId, format, callback, instance, flags);
  // A null handle_ is what tells the destructor that there is nothing to close.
  if (result != MMSYSERR_NOERROR) handle_ = nullptr;
  return result;
}

MMRESULT WaveDevice::Close() {
  MMRESULT result = direction_ == Direction::Play ? waveOutClose(static_cast<HWAVEOUT>(handle_))
                                                  : waveInClose(static_cast<HWAVEIN>(handle_));
  // After a refused close the handle stays, so the caller can close again once the remaining
  // headers are back.
  if (result == MMSYSERR_NOERROR) handle_ = nullptr;
  return result;
}

size_t WaveDevice::Add(size_t bytes, uint8_t fill) { return Add(std::vector<uint8_t>(bytes, fill)); }

size_t WaveDevice::Add(const std::vector<uint8_t>& data) {
  // Each Buffer has its own heap block, so growing buffers_ moves only pointers. The device keeps
  // the header's address while it is queued, and lpData points into data, which must therefore not
  // be resized later.
  auto buffer = std::make_unique<Buffer>();
  buffer->data = data;
  buffer->header.lpData = reinterpret_cast<LPSTR>(buffer->data.data());
  buffer->header.dwBufferLength = static_cast<DWORD>(buffer->data.size());
  buffers_.push_back(std::move(buffer));
  Prepare(buffers_.size() - 1);
  return buffers_.size() - 1;
}

MMRESULT WaveDevice::Prepare(size_t index) {
  WAVEHDR* h = &Header(index);
  return direction_ == Direction::Play ? waveOutPrepareHeader(static_cast<HWAVEOUT>(handle_), h, sizeof(WAVEHDR))
                                       : waveInPrepareHeader(static_cast<HWAVEIN>(handle_), h, sizeof(WAVEHDR));
}

MMRESULT WaveDevice::Unprepare(size_t index) {
  WAVEHDR* h = &Header(index);
  return direction_ == Direction::Play ? waveOutUnprepareHeader(static_cast<HWAVEOUT>(handle_), h, sizeof(WAVEHDR))
                                       : waveInUnprepareHeader(static_cast<HWAVEIN>(handle_), h, sizeof(WAVEHDR));
}

MMRESULT WaveDevice::Queue(size_t index) { return QueueHeader(&Header(index)); }

// Takes the bare header and does not touch buffers_, so a callback can hand back the pointer it
// was given.
MMRESULT WaveDevice::QueueHeader(WAVEHDR* h) {
  return direction_ == Direction::Play ? waveOutWrite(static_cast<HWAVEOUT>(handle_), h, sizeof(WAVEHDR))
                                       : waveInAddBuffer(static_cast<HWAVEIN>(handle_), h, sizeof(WAVEHDR));
}

MMRESULT WaveDevice::Start() {
  return direction_ == Direction::Play ? MMSYSERR_NOERROR : waveInStart(static_cast<HWAVEIN>(handle_));
}

MMRESULT WaveDevice::Reset() {
  return direction_ == Direction::Play ? waveOutReset(static_cast<HWAVEOUT>(handle_))
                                       : waveInReset(static_cast<HWAVEIN>(handle_));
}

MMRESULT WaveDevice::Position(UINT type, MMTIME* time) {
  *time = MMTIME{};
  // The type is a request: the device may answer in another one and change wType, so callers check
  // it before reading the union.
  time->wType = type;
  return direction_ == Direction::Play ? waveOutGetPosition(static_cast<HWAVEOUT>(handle_), time, sizeof(MMTIME))
                                       : waveInGetPosition(static_cast<HWAVEIN>(handle_), time, sizeof(MMTIME));
}

std::vector<WAVEHDR*> WaveDevice::Headers() {
  std::vector<WAVEHDR*> headers;
  for (auto& buffer : buffers_) headers.push_back(&buffer->header);
  return headers;
}

// Joins the buffers in the order they were added, not returned, taking only the filled part of
// each: 3200 bytes recorded in one and 800 in the next give 4000.
std::vector<uint8_t> WaveDevice::Recorded() const {
  std::vector<uint8_t> bytes;
  for (const auto& buffer : buffers_)
    bytes.insert(bytes.end(), buffer->data.begin(), buffer->data.begin() + buffer->header.dwBytesRecorded);
  return bytes;
}

ReturnSink::ReturnSink(CallbackKind kind) : kind_(kind) {
  CallbackRecorder::Instance().Clear();
  // Auto-reset, so several returns between two waits can merge into one signal; WaitForReturns
  // therefore looks at all headers after each.
  if (kind_ == CallbackKind::Event) event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (kind_ == CallbackKind::Window || kind_ == CallbackKind::Thread) {
    ready_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = CreateThread(nullptr, 0, MessageLoop, this, 0, &threadId_);
    // Callback() is valid only once the new thread has its queue and, for the window kind, its
    // window.
    WaitForSingleObject(ready_, 10000);
  }
}

ReturnSink::~ReturnSink() {
  if (thread_) {
    // Only the thread that created a window can destroy it, so the close is posted there. WM_QUIT
    // then ends the loop, and the wait keeps the members alive while the thread may still use
    // them.
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    WaitForSingleObject(thread_, 10000);
    CloseHandle(thread_);
  }
  if (ready_) CloseHandle(ready_);
  if (event_) CloseHandle(event_);
}

// The value means nothing without the matching flag, so a new kind needs a case here and in
// Flags().
DWORD_PTR ReturnSink::Callback() const {
  switch (kind_) {
    case CallbackKind::Function:
      return CallbackRecorder::Callback();
    case CallbackKind::Event:
      return reinterpret_cast<DWORD_PTR>(event_);
    case CallbackKind::Window:
      return reinterpret_cast<DWORD_PTR>(window_);
    case CallbackKind::Thread:
      return threadId_;
  }
  return 0;
}

DWORD ReturnSink::Flags() const {
  switch (kind_) {
    case CallbackKind::Function:
      return CALLBACK_FUNCTION;
    case CallbackKind::Event:
      return CALLBACK_EVENT;
    case CallbackKind::Window:
      return CALLBACK_WINDOW;
    case CallbackKind::Thread:
      return CALLBACK_THREAD;
  }
  return CALLBACK_NULL;
}

void ReturnSink::Record(UINT msg, LPARAM header) {
  std::lock_guard<std::mutex> hold(mutex_);
  messages_.push_back(msg);
  if (msg == MM_WOM_DONE || msg == MM_WIM_DATA) returned_.push_back(reinterpret_cast<WAVEHDR*>(header));
  changed_.notify_all();
}

// Messages sent while the window is being created find no self yet and take the default path. The
// six MM_WOM_ and MM_WIM_ messages are consecutive, so one range test covers them; lParam carries
// the header.
LRESULT CALLBACK ReturnSink::WindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<ReturnSink*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self && msg >= MM_WOM_OPEN && msg <= MM_WIM_DATA) {
    self->Record(msg, lParam);
    return 0;
  }
  if (msg == WM_CLOSE) {
    DestroyWindow(window);
    return 0;
  }
  return DefWindowProcW(window, msg, wParam, lParam);
}

DWORD WINAPI ReturnSink::MessageLoop(LPVOID p) {
  auto* self = static_cast<ReturnSink*>(p);
  MSG msg;
  PeekMessageW(&msg, nullptr, WM_USER, WM_USER, PM_NOREMOVE);  // the thread's queue exists from here on
  if (self->kind_ == CallbackKind::Window) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kSinkWindowClass;
    // The result is ignored: for a later sink in the same process the class already exists, and
    // creating the window by its name still works.
    RegisterClassW(&wc);
    self->window_ = CreateWindowW(kSinkWindowClass, L"", 0, 0, 0, 0, 0, nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(self->window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  SetEvent(self->ready_);
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A message posted to the thread has no window, so DispatchMessage would drop it.
    if (!msg.hwnd && msg.message >= MM_WOM_OPEN && msg.message <= MM_WIM_DATA) {
      self->Record(msg.message, msg.lParam);
      continue;
    }
    DispatchMessageW(&msg);
  }
  return 0;
}

std::vector<UINT> ReturnSink::Messages() {
  std::lock_guard<std::mutex> hold(mutex_);
  return messages_;
}

// n counts returns since the sink was made, not since this call. At the timeout the result holds
// what has come so far, so callers check its size.
std::vector<WAVEHDR*> ReturnSink::WaitForReturns(WaveDevice& device, size_t n, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  auto left = [&]() -> DWORD {
    // Unsigned subtraction stays right when the tick count wraps past zero.
    DWORD spent = GetTickCount() - start;
    return spent >= timeoutMs ? 0 : timeoutMs - spent;
  };
  switch (kind_) {
    case CallbackKind::Function: {
      std::vector<WAVEHDR*> ours = device.Headers();
      std::vector<WAVEHDR*> back;
      while (true) {
        back.clear();
        for (const RecordedCallback& call : CallbackRecorder::Instance().Calls())
          if (call.message == device.DoneMessage()) back.push_back(reinterpret_cast<WAVEHDR*>(call.param1));
        if (back.size() >= n || !left()) return back;
        CallbackRecorder::Instance().WaitForCalls(CallbackRecorder::Instance().Calls().size() + 1, left());
      }
    }
    case CallbackKind::Event:
      // As an event-driven audio library does: each signal, walk the headers
      // and take every one that is done.
      while (returned_.size() < n && left()) {
        WaitForSingleObject(event_, std::min<DWORD>(left(), 1000));
        // WHDR_DONE stays set after a return, so taken_ lets each header count once. Headers found
        // in the same walk are listed in index order.
        for (WAVEHDR* h : device.Headers())
          if ((h->dwFlags & WHDR_DONE) && taken_.insert(h).second) returned_.push_back(h);
      }
      return returned_;
    case CallbackKind::Window:
    case CallbackKind::Thread: {
      std::unique_lock<std::mutex> hold(mutex_);
      // The condition is tested before the first wait, so returns that came earlier count too.
      changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return returned_.size() >= n; });
      return returned_;
    }
  }
  return {};
}

const char* KindName(CallbackKind kind) {
  switch (kind) {
    case CallbackKind::Function:
      return "Function";
    case CallbackKind::Event:
      return "Event";
    case CallbackKind::Window:
      return "Window";
    case CallbackKind::Thread:
      return "Thread";
  }
  return "";
}
