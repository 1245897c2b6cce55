/*
 * Plays an application's part against the wave driver: it opens a device, hands over headers and
 * keeps a book of which come back. Calls go out through Timed, which notes the longest duration
 * per kind, and answers arrive in Callback, possibly on another thread. Both sides share the book
 * under mutex_, which is not held while the driver is being called, so a callback made from inside
 * a call can take it. Tests then poll the book until it settles.
 */
#include "Application.h"

#include <sstream>

#include "WaveFormats.h"

std::string Verdict::Describe() const {
  std::ostringstream out;
  out << "handed in " << handedIn << ", back once " << returnedOnce << ", duplicates " << duplicates << ", unknown "
      << unknown << ", missing " << missing << ", flushed " << flushed << ", error notifications " << errors;
  return out.str();
}

Application::Application(Device device) : device_(device) {}

Application::~Application() = default;

LRESULT Application::Load() { return driver_.DriverProc(DRV_LOAD); }
LRESULT Application::Free() { return driver_.DriverProc(DRV_FREE); }

void CALLBACK Application::Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
  auto self = reinterpret_cast<Application*>(instance);
  CRITICAL_SECTION* applicationLock = self->callbackLock_;
  if (applicationLock) EnterCriticalSection(applicationLock);
  // Books the header before the message is counted below, so whoever sees the count of a WOM_DONE
  // finds its header already booked. Returned releases mutex_ before the next block takes it,
  // since the mutex is not recursive.
  if ((message == WOM_DONE || message == WIM_DATA) && param1) self->Returned(reinterpret_cast<WAVEHDR*>(param1));
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    ++self->callbacks_[message];
    self->lastCallback_ = GetTickCount();
  }
  if (applicationLock) LeaveCriticalSection(applicationLock);
}

void Application::Returned(WAVEHDR* header) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = returns_.find(header);
  if (it == returns_.end()) {
    ++unknown_;  // never read: it may point anywhere
    return;
  }
  // Only the first return lowers outstanding_; a duplicate would otherwise push the unsigned count
  // below zero.
  if (++it->second == 1) --outstanding_;
  if (header->dwFlags & kHeaderReturnedWithError) ++flushed_;
}

DWORD Application::Timed(const char* kind, UINT message, DWORD_PTR p1, DWORD_PTR p2) {
  DWORD start = GetTickCount();
  DWORD result = device_ == Device::In ? driver_.Wid(message, 0, p1, p2) : driver_.Wod(message, 0, p1, p2);
  // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 gives 32 ms.
  DWORD took = GetTickCount() - start;
  std::lock_guard<std::mutex> lock(mutex_);
  DWORD& longest = longest_[kind];
  if (took > longest) longest = took;
  return result;
}

MMRESULT Application::Open(DWORD rate, WORD bits, WORD channels) {
  format_ = Pcm(rate, bits, channels);
  desc_ = {};
  desc_.hWave = reinterpret_cast<HWAVE>(static_cast<DWORD_PTR>(0x7A00));
  desc_.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&format_);
  desc_.dwCallback = reinterpret_cast<DWORD_PTR>(&Callback);
  desc_.dwInstance = reinterpret_cast<DWORD_PTR>(this);
  UINT open = device_ == Device::In ? WIDM_OPEN : WODM_OPEN;
  // Query and open share the kind "open", so Longest gives the longer of the two, not their sum.
  lastQuery_ = Timed("open", open, reinterpret_cast<DWORD_PTR>(&desc_), CALLBACK_FUNCTION | WAVE_FORMAT_QUERY);
  return Timed("open", open, reinterpret_cast<DWORD_PTR>(&desc_), CALLBACK_FUNCTION);
}

MMRESULT Application::Close() { return Timed("close", device_ == Device::In ? WIDM_CLOSE : WODM_CLOSE, 0, 0); }

MMRESULT Application::Queue(size_t n, DWORD bytes) {
  MMRESULT first = MMSYSERR_NOERROR;
  for (size_t i = 0; i < n; ++i) {
    auto data = std::make_unique<std::vector<char>>(bytes);
    for (DWORD b = 0; b < bytes; ++b) (*data)[b] = static_cast<char>(b);
    auto header = std::make_unique<WAVEHDR>();
    header->lpData = data->data();
    header->dwBufferLength = bytes;
    header->dwFlags = WHDR_PREPARED | WHDR_INQUEUE;
    WAVEHDR* raw = header.get();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Booked before the call, because the callback may return the header before Timed does and
      // would then count it as unknown.
      returns_[raw] = 0;
      ++outstanding_;
      headers_.push_back(std::move(header));
      data_.push_back(std::move(data));
    }
    MMRESULT result = Timed("buffer", device_ == Device::In ? WIDM_ADDBUFFER : WODM_WRITE,
                            reinterpret_cast<DWORD_PTR>(raw), sizeof(WAVEHDR));
    if (result != MMSYSERR_NOERROR) {
      // A refused header is the application's again, unless the failing call
      // handed it back already (a failed send returns every queued header).
      std::lock_guard<std::mutex> lock(mutex_);
      if (returns_[raw] == 0) {
        // Only the book entry goes; headers_ still owns the memory, so no later header can get the
        // same address and be mistaken for this one.
        returns_.erase(raw);
        --outstanding_;
      }
      if (first == MMSYSERR_NOERROR) first = result;
    }
  }
  return first;
}

MMRESULT Application::Start() { return Timed("buffer", WIDM_START, 0, 0); }
MMRESULT Application::Reset() { return Timed("buffer", device_ == Device::In ? WIDM_RESET : WODM_RESET, 0, 0); }

MMRESULT Application::Query(UINT message, DWORD* value) {
  return Timed("query", message, reinterpret_cast<DWORD_PTR>(value), 0);
}

DWORD Application::Message(UINT message, DWORD_PTR p1, DWORD_PTR p2) { return Timed("message", message, p1, p2); }

Verdict Application::Book() {
  std::lock_guard<std::mutex> lock(mutex_);
  Verdict v;
  v.handedIn = returns_.size();
  // Return counts of 0, 1 and 3 give one missing, two returned and two duplicates.
  for (auto& [header, count] : returns_) {
    if (count == 0) ++v.missing;
    if (count >= 1) ++v.returnedOnce;
    if (count > 1) v.duplicates += count - 1;
  }
  v.unknown = unknown_;
  v.flushed = flushed_;
  v.errors = callbacks_[WIM_ERR] + callbacks_[WOM_ERR];
  return v;
}

size_t Application::Outstanding() {
  std::lock_guard<std::mutex> lock(mutex_);
  return outstanding_;
}

size_t Application::Count(UINT message) {
  std::lock_guard<std::mutex> lock(mutex_);
  return callbacks_[message];
}

DWORD Application::Longest(const std::string& kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A kind never timed yields 0, so a misspelt name passes any upper limit.
  return longest_[kind];
}

bool Application::WaitUntilSettled(DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    Verdict v = Book();
    if (v.missing == 0) return true;
    DWORD quietFor;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The clock is read under the lock: a callback slipping in after an earlier reading could
      // make the difference wrap to a huge quiet time.
      quietFor = GetTickCount() - lastCallback_;
    }
    // True here can still leave headers missing, so callers check the book as well.
    if (v.errors > 0 && quietFor > 1000) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
}

bool Application::WaitForCallback(UINT message, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // Counts run from construction, so a message that came before this call ends the wait at once.
  while (Count(message) == 0) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(5);
  }
  return true;
}
