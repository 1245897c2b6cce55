/*
 * Opens a wave device through plug-in messages and turns what comes back into CallbackReports for
 * the sink. Describe builds the open description for opens and queries alike; Queue marks a header
 * in the book before sending it. Returns arrive through CallbackProc and Deliver in function mode,
 * or through a watch thread and DeliverEvent in event mode. Both paths hold deliveryLock_ across
 * the bookkeeping and the sink, so reports come one at a time, in the order they were booked.
 */
#include "HostDevice.h"

#include "JsonLine.h"

// Leaves *mode untouched when the text is not one of the three names.
bool ParseCallbackMode(const std::string& text, CallbackMode* mode) {
  if (text == "function")
    *mode = CallbackMode::Function;
  else if (text == "event")
    *mode = CallbackMode::Event;
  else if (text == "none")
    *mode = CallbackMode::None;
  else
    return false;
  return true;
}

const char* CallbackModeName(CallbackMode mode) {
  switch (mode) {
    case CallbackMode::Function:
      return "function";
    case CallbackMode::Event:
      return "event";
    case CallbackMode::None:
      return "none";
  }
  return "none";
}

std::string BufferTimingLine(const CallbackReport& report, DWORD bytes) {
  return JsonLine()
      .Add("wim_data", static_cast<unsigned>(report.header.id))
      .Add("bytes", bytes)
      .Add("qpc_ns", CounterNs(report.calledAt))
      .Str();
}

unsigned long long CounterNs(LONGLONG counter) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  // Whole seconds and remainder are scaled apart because counter * 1000000000 would overflow 64
  // bits: at 10,000,000 ticks a second, after about half an hour. With that frequency a counter of
  // 25,000,003 gives 2 s plus 5,000,003 ticks, that is 2,000,000,000 + 500,000,300 = 2,500,000,300
  // ns.
  return static_cast<unsigned long long>(counter / frequency.QuadPart) * 1000000000ULL +
         static_cast<unsigned long long>(counter % frequency.QuadPart) * 1000000000ULL /
             static_cast<unsigned long long>(frequency.QuadPart);
}

HostDevice::HostDevice(const Plugin& plugin, Direction direction, HeaderBook& book, CallbackSink sink)
    : plugin_(plugin), direction_(direction), book_(book), sink_(std::move(sink)) {}

// Each thread uses its watch's handles and this device, so it must have ended before the handles
// are closed. For the same reason the device must not be destroyed from a sink running on a watch
// thread, which would wait for itself.
HostDevice::~HostDevice() {
  for (auto& watch : watches_) {
    SetEvent(watch->stop);
    WaitForSingleObject(watch->thread, INFINITE);
    CloseHandle(watch->thread);
    CloseHandle(watch->stop);
    CloseHandle(watch->event);
  }
}

bool HostDevice::StartEventWatch() {
  auto watch = std::make_unique<EventWatch>();
  watch->device = this;
  // Auto-reset: one set wakes the thread once, and several sets before it runs merge into one.
  // DeliverEvent therefore asks the book for all changed headers instead of counting signals. The
  // stop event is manual-reset and stays set.
  watch->event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  watch->stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The thread keeps a raw pointer to the watch. The watch is on the heap, so it stays put when
  // watches_ grows.
  if (watch->event && watch->stop) watch->thread = CreateThread(nullptr, 0, &EventThread, watch.get(), 0, nullptr);
  if (!watch->thread) {
    if (watch->event) CloseHandle(watch->event);
    if (watch->stop) CloseHandle(watch->stop);
    return false;
  }
  watches_.push_back(std::move(watch));
  return true;
}

bool HostDevice::Describe(WAVEFORMATEX* format, CallbackMode mode, DWORD extraFlags, UINT mappedDeviceId,
                          WAVEOPENDESC* desc, DWORD* flags) {
  *desc = WAVEOPENDESC{};
  // The plug-in's callbacks name this device by its handle; any value that
  // is unique to the device does.
  desc->hWave = reinterpret_cast<HWAVE>(this);
  desc->lpFormat = reinterpret_cast<LPWAVEFORMAT>(format);
  desc->dwInstance = reinterpret_cast<DWORD_PTR>(this);
  desc->uMappedDeviceID = mappedDeviceId;
  *flags = extraFlags & ~CALLBACK_TYPEMASK;
  // The mode alone decides the callback type: the mask has dropped any callback bits in extraFlags
  // and kept the rest, WAVE_FORMAT_QUERY included.
  switch (mode) {
    case CallbackMode::Function:
      desc->dwCallback = reinterpret_cast<DWORD_PTR>(&CallbackProc);
      *flags |= CALLBACK_FUNCTION;
      break;
    case CallbackMode::Event:
      // Every event-mode description starts a watch of its own, for queries and repeated opens
      // too, and it runs until the destructor.
      if (!StartEventWatch()) return false;
      desc->dwCallback = reinterpret_cast<DWORD_PTR>(watches_.back()->event);
      *flags |= CALLBACK_EVENT;
      break;
    case CallbackMode::None:
      *flags |= CALLBACK_NULL;
      break;
  }
  return true;
}

DWORD HostDevice::Open(const WAVEFORMATEX& format, CallbackMode mode, DWORD extraFlags, UINT mappedDeviceId) {
  if (open_) {
    WAVEFORMATEX asked = format;
    WAVEOPENDESC desc;
    DWORD flags = 0;
    if (!Describe(&asked, mode, extraFlags, mappedDeviceId, &desc, &flags)) return MMSYSERR_NOMEM;
    DWORD_PTR instance = 0;
    return SendWaveMessage(plugin_, direction_, direction_ == Direction::In ? WIDM_OPEN : WODM_OPEN,
                           reinterpret_cast<DWORD_PTR>(&instance), reinterpret_cast<DWORD_PTR>(&desc), flags);
  }
  // The description points at the member, not at the caller's format, so what the plug-in writes
  // during the open is what Format() returns.
  format_ = format;
  if (!Describe(&format_, mode, extraFlags, mappedDeviceId, &openDesc_, &openFlags_)) return MMSYSERR_NOMEM;
  driverInstance_ = 0;
  UINT message = direction_ == Direction::In ? WIDM_OPEN : WODM_OPEN;
  DWORD result = SendWaveMessage(plugin_, direction_, message, reinterpret_cast<DWORD_PTR>(&driverInstance_),
                                 reinterpret_cast<DWORD_PTR>(&openDesc_), openFlags_);
  // Published once the open has returned, because driverInstance_ is a plain field that the
  // plug-in may be writing during the call. Other threads read this atomic copy through
  // SendFromOtherThread.
  lastInstance_ = driverInstance_;
  if (result == MMSYSERR_NOERROR) open_ = true;
  return result;
}

DWORD HostDevice::Query(WAVEFORMATEX* format, CallbackMode mode, DWORD extraFlags, UINT mappedDeviceId,
                        UINT* mappedAfter, DWORD* flagsSent) {
  WAVEOPENDESC desc;
  DWORD flags = 0;
  bool described = Describe(format, mode, extraFlags | WAVE_FORMAT_QUERY, mappedDeviceId, &desc, &flags);
  // Filled in before the failure check, so the caller gets the flags even when no message was
  // sent.
  if (flagsSent) *flagsSent = flags;
  if (!described) return MMSYSERR_NOMEM;
  DWORD_PTR instance = 0;
  UINT message = direction_ == Direction::In ? WIDM_OPEN : WODM_OPEN;
  DWORD result = SendWaveMessage(plugin_, direction_, message, reinterpret_cast<DWORD_PTR>(&instance),
                                 reinterpret_cast<DWORD_PTR>(&desc), flags);
  if (mappedAfter) *mappedAfter = desc.uMappedDeviceID;
  return result;
}

// A refused close leaves open_ set. A close callback clears it as well, in Deliver, possibly
// before this send returns.
DWORD HostDevice::Close() {
  DWORD result = Send(direction_ == Direction::In ? WIDM_CLOSE : WODM_CLOSE);
  if (result == MMSYSERR_NOERROR) open_ = false;
  return result;
}

DWORD HostDevice::Queue(int headerId) {
  WAVEHDR* header = book_.Header(headerId);
  // Marking comes before sending because the header can come back while the send is still running;
  // an unmarked one would then be judged a duplicate.
  if (!header || !book_.MarkQueued(headerId)) return kHostRefused;
  UINT message = direction_ == Direction::In ? WIDM_ADDBUFFER : WODM_WRITE;
  DWORD result;
  {
    // Held for the send alone, so a function callback on another thread waits in Deliver until the
    // plug-in has returned from taking the buffer.
    AppLock::Hold hold(appLock_);
    result = Send(message, reinterpret_cast<DWORD_PTR>(header), sizeof(WAVEHDR));
  }
  // A refused header the plug-in did not hand back is the host's again; one
  // it did hand back (a failed send returns every queued header) stays done.
  if (result != MMSYSERR_NOERROR) book_.Withdraw(headerId);
  return result;
}

DWORD HostDevice::Send(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return SendWaveMessage(plugin_, direction_, message, driverInstance_, param1, param2);
}

DWORD HostDevice::SendFromOtherThread(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return SendWaveMessage(plugin_, direction_, message, lastInstance_, param1, param2);
}

// Taking deliveryLock_ waits out a delivery in progress. The sink runs with that lock held, so it
// must not call this.
std::vector<int> HostDevice::OutstandingReported() {
  std::lock_guard<SrwLock> lock(deliveryLock_);
  return book_.Outstanding(direction_);
}

void CALLBACK HostDevice::CallbackProc(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR param2) {
  // The instance word is the dwInstance that Describe set to this device.
  auto* self = reinterpret_cast<HostDevice*>(instance);
  if (self) self->Deliver(message, param1, param2);
}

void HostDevice::Deliver(UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  CallbackReport report;
  LARGE_INTEGER now;
  // Stamped before either lock is taken, so time spent waiting for them does not shift calledAt.
  QueryPerformanceCounter(&now);
  report.calledAt = now.QuadPart;
  report.direction = direction_;
  report.message = message;
  report.param1 = param1;
  report.param2 = param2;
  report.threadId = GetCurrentThreadId();
  if (message == WIM_CLOSE || message == WOM_CLOSE) open_ = false;
  // The application's callback holds its lock from start to end.
  AppLock::Hold hold(appLock_);
  // The application lock comes first and deliveryLock_ second; code needing both must keep that
  // order or two threads can block each other.
  std::lock_guard<SrwLock> lock(deliveryLock_);
  // Only these two messages carry a WAVEHDR in param1; for others it is passed on uninterpreted.
  if (message == WOM_DONE || message == WIM_DATA) {
    report.carriesHeader = true;
    report.header = book_.NoteReturned(direction_, reinterpret_cast<const WAVEHDR*>(param1));
  }
  if (sink_) sink_(report);
}

DWORD WINAPI HostDevice::EventThread(void* param) {
  auto* watch = static_cast<EventWatch*>(param);
  // The wait reports the lowest signalled index, so with stop first a shutdown wins over a pending
  // event, and any result other than the event's ends the loop.
  HANDLE handles[2] = {watch->stop, watch->event};
  while (WaitForMultipleObjects(2, handles, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) watch->device->DeliverEvent();
  return 0;
}

// Reports the signal itself first, with message 0, then one inferred return per header the book
// finds changed: two changed headers make three sink calls. No counter is read here, so calledAt
// stays 0 in all of them. Unlike Deliver, this path does not take the application lock.
void HostDevice::DeliverEvent() {
  std::lock_guard<SrwLock> lock(deliveryLock_);
  CallbackReport signalled;
  signalled.direction = direction_;
  signalled.threadId = GetCurrentThreadId();
  if (sink_) sink_(signalled);
  for (const HeaderReturn& back : book_.NoteChangedHeaders(direction_)) {
    CallbackReport report = signalled;
    report.message = direction_ == Direction::In ? WIM_DATA : WOM_DONE;
    report.carriesHeader = true;
    report.inferred = true;
    report.header = back;
    if (sink_) sink_(report);
  }
}
