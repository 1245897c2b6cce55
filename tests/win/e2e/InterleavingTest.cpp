// What an application does to its device while the thread that calls it back
// for the client is in one state or another, as a table: each row is one of
// the application's actions (open the other device, a format query, a value
// query, a buffer handed in, a reset, a close, DRV_FREE) taken on a thread of
// the application while the delivery thread is idle, waits in a callback for
// the application's lock (which the acting thread holds), asks a query from a
// callback, or closes the device from a callback. Each row checks that the
// action returns within its bound, that every header handed in and accepted
// comes back exactly once and before the close callback, that nothing is
// called back after the close callback (or after DRV_FREE), and that the next
// open works. Beside the table: the close under the application's lock, the
// dictation stop (a reset and a close while the callbacks queue every buffer
// again), an open from a close callback made on the delivery thread, and the
// close of a device that is not open.
//
// The application is the real plug-in loaded by name, driven through its
// exports, against zelclient over loopback. Its callback takes the
// application's own lock (a recursive CRITICAL_SECTION) for every WIM_DATA
// and WOM_DONE, and books each callback as it comes in, in one sequence, so
// "after the close callback" means "started after it": a callback already
// running when the close began may finish later.
//
// Every call into the driver runs on a thread of its own and is waited for
// within its bound. A call that misses its bound fails the case; it is waited
// for a while longer so that the report tells a late return from a hang, and
// one that has not returned even then is left running: the application and
// the module are kept as they are, the remaining cases of the process are
// skipped and the process ends with a failure once the results are printed.
#include <gtest/gtest.h>

#include <windows.h>
#include <mmsystem.h>
#include <mmddk.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "ClientProcess.h"
#include "DriverContract.h"
#include "DriverModule.h"
#include "E2eSupport.h"
#include "ModuleThreads.h"
#include "RegistrySandbox.h"
#include "Stopwatch.h"
#include "WaveFormats.h"

namespace {

// The bound of every call into the driver and of every wait for a callback:
// generous on a loaded machine, far below the waits of 10 s and more that
// end on a time-out.
constexpr DWORD kBoundMs = 5000;
// How long a call that missed its bound is still waited for.
constexpr DWORD kLateMs = 15000;
// The close returns this soon after the client's acknowledgement.
constexpr DWORD kAfterAcknowledgementMs = 1000;
// How long the client holds back the answer a callback waits for, so that the
// action falls inside the callback's query or close.
constexpr DWORD kHeldAnswerMs = 1000;
constexpr DWORD kBufferBytes = 3200;  // 100 ms at 16 kHz, 16 bit, mono
constexpr DWORD kPending = 0xFFFFFFFFu;

// The messages of one side.
struct Side {
  UINT type;  // kDeviceWaveIn or kDeviceWaveOut
  UINT open, close, add, reset, query;
  UINT opened, closed, returned;
  const char* queryRequest;  // the query's request on the channel
  DWORD queryValue;          // the client's answer (its option below)
  const char* name;
};
const Side kRecord{kDeviceWaveIn, WIDM_OPEN, WIDM_CLOSE, WIDM_ADDBUFFER,           WIDM_RESET, WIDM_GETVORLEVEL,
                   WIM_OPEN,      WIM_CLOSE, WIM_DATA,   "REMOTEWIDM_GETVORLEVEL", 20,         "Record"};
const Side kPlay{
    kDeviceWaveOut,        WODM_OPEN, WODM_CLOSE, WODM_WRITE, WODM_RESET, WODM_GETSPEED, WOM_OPEN, WOM_CLOSE, WOM_DONE,
    "REMOTEWODM_GETSPEED", 51,        "Play"};
const char kValueOptions[] = "--record-signal tone --vor-level 20 --speed 51";
const Side& OtherSide(UINT type) { return type == kDeviceWaveIn ? kPlay : kRecord; }

// ---------------------------------------------------------------------------
// A call left running.

std::atomic<bool> g_abandoned{false};

class EndAfterTheResults : public ::testing::EmptyTestEventListener {
  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    fflush(stdout);
    fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 1);
  }
};

void Abandon() {
  if (!g_abandoned.exchange(true)) ::testing::UnitTest::GetInstance()->listeners().Append(new EndAfterTheResults);
}

// Runs body on a thread of its own. True when it returned, within boundMs or
// late (a failure of the case); false, with the call left running, when it
// did not return at all.
struct BoundedCall {
  std::function<DWORD()> body;
  DWORD result = kPending;
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~BoundedCall() { CloseHandle(done); }
};

DWORD WINAPI RunBoundedCall(LPVOID p) {
  std::unique_ptr<std::shared_ptr<BoundedCall>> call(static_cast<std::shared_ptr<BoundedCall>*>(p));
  (*call)->result = (*call)->body();
  SetEvent((*call)->done);
  return 0;
}

bool Bounded(const std::string& what, DWORD boundMs, std::function<DWORD()> body, DWORD* result = nullptr) {
  auto state = std::make_shared<BoundedCall>();
  state->body = std::move(body);
  auto held = new std::shared_ptr<BoundedCall>(state);
  HANDLE thread = CreateThread(nullptr, 0, RunBoundedCall, held, 0, nullptr);
  if (!thread) {
    delete held;
    ADD_FAILURE() << what << ": no thread";
    return false;
  }
  CloseHandle(thread);
  Stopwatch watch;
  if (WaitForSingleObject(state->done, boundMs) != WAIT_OBJECT_0) {
    if (WaitForSingleObject(state->done, kLateMs) != WAIT_OBJECT_0) {
      ADD_FAILURE() << what << " did not return within " << boundMs + kLateMs << " ms (bound " << boundMs
                    << " ms): left running";
      Abandon();
      return false;
    }
    ADD_FAILURE() << what << " returned after " << watch.ElapsedMs() << " ms, bound " << boundMs << " ms";
  }
  if (result) *result = state->result;
  return true;
}

// Waits for a condition within the bound.
bool Within(DWORD timeoutMs, const std::function<bool()>& condition) {
  DWORD start = GetTickCount();
  for (;;) {
    if (condition()) return true;
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(5);
  }
}

// ---------------------------------------------------------------------------
// The application.

class App;

// One open (or format query) of a device: the callback's instance.
struct Open {
  App* app;
  int number;
  const Side* side;
  bool query;
  WAVEFORMATEX format{};
  WAVEOPENDESC desc{};
  DWORD_PTR user = 0;  // what the open gave back for the device's later messages
  DWORD result = kPending;
  bool closeCalled = false;
  bool freed = false;      // DRV_FREE came while it was open
  long long freeSeq = -1;  // where DRV_FREE returned in the callback sequence
  bool openOnClose = false;
};

// One hand-in of a header.
struct Handing {
  size_t header;
  int open;
  DWORD result = kPending;
  int returns = 0;
  long long returnSeq = -1;
  bool throughAnotherOpen = false;
};

// One callback as it began.
struct Event {
  long long seq;
  UINT message;
  int open;
  long handing;  // for WIM_DATA / WOM_DONE: the hand-in it returned, or -1
  DWORD thread;
  double at;  // seconds of the performance counter
};

// What the next WIM_DATA / WOM_DONE callback does beside booking its header.
enum class InCallback { Nothing, Query, Close };

class App {
 public:
  App() {
    InitializeCriticalSection(&lock_);
    inCallback_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    callbackDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  }
  ~App() {
    DeleteCriticalSection(&lock_);
    CloseHandle(inCallback_);
    CloseHandle(callbackDone_);
  }

  // The module loaded by name and DRV_LOAD.
  bool Load() {
    driver_ = std::make_unique<DriverModule>();
    return driver_->Loaded() && driver_->DriverProc(DRV_LOAD) == 1;
  }
  DWORD Free() {
    DWORD result = static_cast<DWORD>(driver_->DriverProc(DRV_FREE));
    std::lock_guard<std::mutex> guard(mutex_);
    long long seq = seq_++;
    for (auto& open : opens_) {
      if (open->freeSeq >= 0) continue;
      open->freeSeq = seq;
      open->freed = open->result == 0 && !open->query && closeSeq_.count(open->number) == 0;
    }
    return result;
  }
  HMODULE Module() const { return driver_->Handle(); }
  bool Loaded() const { return driver_ && driver_->Loaded(); }
  // Every open so far has met DRV_FREE.
  bool AllFreed() {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& open : opens_)
      if (open->freeSeq < 0) return false;
    return true;
  }
  // FreeLibrary, once no thread of the driver runs.
  void Unload() { driver_.reset(); }

  // A new open of that side (a format query with `query`); OpenDevice makes it.
  int NewOpen(const Side& side, bool query = false) {
    auto open = std::make_unique<Open>();
    open->app = this;
    open->side = &side;
    open->query = query;
    open->format = Pcm(16000);
    std::lock_guard<std::mutex> guard(mutex_);
    open->number = static_cast<int>(opens_.size());
    opens_.push_back(std::move(open));
    return opens_.back()->number;
  }
  DWORD OpenDevice(int number) {
    Open& open = At(number);
    open.desc = WAVEOPENDESC{};
    open.desc.hWave = reinterpret_cast<HWAVE>(static_cast<uintptr_t>(0x6100 + number));
    open.desc.lpFormat = reinterpret_cast<LPWAVEFORMAT>(&open.format);
    open.desc.dwCallback = reinterpret_cast<DWORD_PTR>(&Callback);
    open.desc.dwInstance = reinterpret_cast<DWORD_PTR>(&open);
    DWORD flags = CALLBACK_FUNCTION | (open.query ? WAVE_FORMAT_QUERY : 0);
    DWORD result = Message(open, open.side->open, reinterpret_cast<DWORD_PTR>(&open.desc), flags,
                           reinterpret_cast<DWORD_PTR>(&open.user));
    std::lock_guard<std::mutex> guard(mutex_);
    open.result = result;
    return result;
  }
  DWORD Close(int number) {
    Open& open = At(number);
    {
      std::lock_guard<std::mutex> guard(mutex_);
      open.closeCalled = true;
    }
    return Message(open, open.side->close);
  }
  // A close message of that side for a device that is not open through it.
  DWORD CloseSide(const Side& side) {
    return side.type == kDeviceWaveIn ? driver_->Wid(side.close) : driver_->Wod(side.close);
  }
  DWORD Start(int number) { return Message(At(number), WIDM_START); }
  DWORD Reset(int number) { return Message(At(number), At(number).side->reset); }
  DWORD Query(int number, DWORD* value) {
    *value = 0;
    return Message(At(number), At(number).side->query, reinterpret_cast<DWORD_PTR>(value));
  }
  // A new header of 100 ms handed in; the hand-in's result.
  DWORD AddNew(int number) {
    size_t header;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      auto h = std::make_unique<Header>();
      h->data.assign(kBufferBytes, 0x11);
      h->header.lpData = reinterpret_cast<LPSTR>(h->data.data());
      h->header.dwBufferLength = kBufferBytes;
      header = headers_.size();
      index_[&h->header] = header;
      headers_.push_back(std::move(h));
    }
    return Add(number, header);
  }

  // The delivery thread's state the next WIM_DATA / WOM_DONE sets up.
  void Arm(InCallback what) {
    ResetEvent(inCallback_);
    ResetEvent(callbackDone_);
    armed_ = what;
  }
  // Set while the armed callback makes its call, and once it has.
  HANDLE InCallbackEvent() const { return inCallback_; }
  HANDLE CallbackDoneEvent() const { return callbackDone_; }
  DWORD CallbackResult() const { return callbackResult_; }
  DWORD CallbackMs() const { return callbackMs_; }
  // Waits until a WIM_DATA / WOM_DONE callback waits for the lock.
  bool WaitForACallbackOnTheLock(DWORD timeoutMs) {
    return Within(timeoutMs, [this] { return waitingForTheLock_ > 0; });
  }
  CRITICAL_SECTION* Lock() { return &lock_; }
  // Every returned header of that open is handed in again from its callback.
  void RequeueFrom(int number) { requeue_ = number; }
  void OpenFromCloseCallback(int number) { At(number).openOnClose = true; }
  int OpenedFromClose() const { return openedFromClose_; }

  // A copy of the open as it is now.
  Open OpenAt(int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    return *opens_[number];
  }
  size_t Opens() {
    std::lock_guard<std::mutex> guard(mutex_);
    return opens_.size();
  }
  std::vector<Event> Events() {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  size_t Count(int number, UINT message) {
    std::lock_guard<std::mutex> guard(mutex_);
    size_t n = 0;
    for (auto& e : events_) n += e.open == number && e.message == message;
    return n;
  }
  bool WaitFor(int number, UINT message, size_t n = 1) {
    return Within(kBoundMs, [&] { return Count(number, message) >= n; });
  }
  // The headers (in hand-in order) that came back through that open, in the
  // order they came.
  std::vector<size_t> ReturnOrder(int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<size_t> order;
    for (auto& e : events_)
      if (e.open == number && e.handing >= 0) order.push_back(handings_[e.handing].header);
    return order;
  }
  std::vector<size_t> HandedTo(int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<size_t> headers;
    for (auto& h : handings_)
      if (h.open == number) headers.push_back(h.header);
    return headers;
  }
  DWORD ThreadOf(int number, UINT message) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (auto& e : events_)
      if (e.open == number && e.message == message) return e.thread;
    return 0;
  }
  // Hand-ins accepted while a close of their open was under way.
  size_t AcceptedDuringClose() {
    std::lock_guard<std::mutex> guard(mutex_);
    return acceptedDuringClose_;
  }

  // Everything the book holds against the contract, one line each.
  std::vector<std::string> Problems() {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::string> problems;
    auto say = [&](const std::string& s) { problems.push_back(s); };
    if (unknown_) say(std::to_string(unknown_) + " returns of headers never handed in");
    for (size_t i = 0; i < handings_.size(); ++i) {
      const Handing& h = handings_[i];
      const Open& open = *opens_[h.open];
      std::string name = "header " + std::to_string(h.header) + " (hand-in " + std::to_string(i) + " to open " +
                         std::to_string(h.open) + ")";
      if (h.result == kPending) continue;  // its call never returned: reported there
      if (h.result != MMSYSERR_NOERROR) {
        if (h.returns) say(name + ": refused with " + std::to_string(h.result) + " but came back");
        continue;
      }
      if (h.returns > 1) say(name + ": came back " + std::to_string(h.returns) + " times");
      if (h.returns == 0 && !open.freed) say(name + ": accepted and never came back");
      if (h.throughAnotherOpen) say(name + ": came back through another open");
      auto close = closeSeq_.find(h.open);
      if (h.returns && close != closeSeq_.end() && h.returnSeq > close->second)
        say(name + ": came back after the close callback");
    }
    for (auto& o : opens_) {
      std::string name = "open " + std::to_string(o->number) + " (" + o->side->name + (o->query ? " query" : "") + ")";
      size_t opened = 0, closed = 0;
      for (auto& e : events_) {
        if (e.open != o->number) continue;
        opened += e.message == o->side->opened;
        closed += e.message == o->side->closed;
      }
      bool isOpen = !o->query && o->result == MMSYSERR_NOERROR;
      if (!isOpen && (opened || closed || CallbacksOf(o->number)))
        say(name + ": result " + std::to_string(o->result) + " but called back");
      if (isOpen && opened != 1) say(name + ": " + std::to_string(opened) + " open callbacks");
      if (isOpen && !o->freed && closed != 1) say(name + ": " + std::to_string(closed) + " close callbacks");
      if (isOpen && o->freed && closed > 1) say(name + ": " + std::to_string(closed) + " close callbacks");
      auto close = closeSeq_.find(o->number);
      if (close == closeSeq_.end()) continue;
      for (auto& e : events_)
        if (e.open == o->number && e.seq > close->second)
          say(name + ": callback " + MessageName(e.message) + " after the close callback, " + After(e, close->second));
    }
    for (auto& e : events_) {
      const Open& o = *opens_[e.open];
      if (o.freeSeq >= 0 && e.seq > o.freeSeq)
        say("open " + std::to_string(o.number) + ": callback " + MessageName(e.message) + " after DRV_FREE returned");
    }
    return problems;
  }

 private:
  struct Header {
    WAVEHDR header{};
    std::vector<uint8_t> data;
  };

  Open& At(int number) {
    std::lock_guard<std::mutex> guard(mutex_);
    return *opens_[number];
  }
  size_t HeaderOf(long handing) {
    std::lock_guard<std::mutex> guard(mutex_);
    return handings_[handing].header;
  }
  // How long after the callback of that sequence number the event began.
  std::string After(const Event& e, long long seq) const {
    for (auto& other : events_)
      if (other.seq == seq) return std::to_string(static_cast<long>((e.at - other.at) * 1000)) + " ms after it";
    return "";
  }
  size_t CallbacksOf(int number) const {
    size_t n = 0;
    for (auto& e : events_) n += e.open == number;
    return n;
  }
  static std::string MessageName(UINT message) {
    switch (message) {
      case WIM_OPEN:
        return "WIM_OPEN";
      case WIM_CLOSE:
        return "WIM_CLOSE";
      case WIM_DATA:
        return "WIM_DATA";
      case WOM_OPEN:
        return "WOM_OPEN";
      case WOM_CLOSE:
        return "WOM_CLOSE";
      case WOM_DONE:
        return "WOM_DONE";
      case WIM_VOR:
        return "WIM_VOR";
      case WIM_EOS:
        return "WIM_EOS";
      default:
        return std::to_string(message);
    }
  }

  DWORD Message(Open& open, UINT message, DWORD_PTR p1 = 0, DWORD_PTR p2 = 0, DWORD_PTR user = 0) {
    if (!user) user = open.user;
    return open.side->type == kDeviceWaveIn ? driver_->Wid(message, user, p1, p2) : driver_->Wod(message, user, p1, p2);
  }

  // Hands the header in as the system does: queued, not done.
  DWORD Add(int number, size_t header) {
    Open& open = At(number);
    WAVEHDR* h;
    size_t handing;
    bool closing;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      h = &headers_[header]->header;
      h->dwFlags = (h->dwFlags & ~(WHDR_DONE | kHeaderReturnedWithError)) | WHDR_PREPARED | WHDR_INQUEUE;
      h->dwBytesRecorded = 0;
      handing = handings_.size();
      handings_.push_back(Handing{header, number});
      latest_[header] = handing;
      closing = open.closeCalled;
    }
    DWORD result = Message(open, open.side->add, reinterpret_cast<DWORD_PTR>(h), sizeof(WAVEHDR));
    std::lock_guard<std::mutex> guard(mutex_);
    handings_[handing].result = result;
    if (result == MMSYSERR_NOERROR && (closing || open.closeCalled)) ++acceptedDuringClose_;
    return result;
  }

  static void CALLBACK Callback(HDRVR, UINT message, DWORD_PTR instance, DWORD_PTR param1, DWORD_PTR) {
    Open& open = *reinterpret_cast<Open*>(instance);
    open.app->Called(open, message, param1);
  }

  void Called(Open& open, UINT message, DWORD_PTR param1) {
    bool data = message == WIM_DATA || message == WOM_DONE;
    long long seq;
    {
      std::lock_guard<std::mutex> guard(mutex_);
      seq = seq_++;
    }
    if (!data) {
      Book(open, message, seq, 0);
      if (message == open.side->closed && open.openOnClose) {
        int again = NewOpen(*open.side);
        openedFromClose_ = again;
        OpenDevice(again);
      }
      return;
    }
    ++waitingForTheLock_;
    EnterCriticalSection(&lock_);
    --waitingForTheLock_;
    long handing = Book(open, message, seq, param1);
    InCallback what = armed_.exchange(InCallback::Nothing);
    if (what != InCallback::Nothing) {
      SetEvent(inCallback_);
      Stopwatch watch;
      DWORD value = 0;
      callbackResult_ = what == InCallback::Query ? Query(open.number, &value) : Close(open.number);
      callbackMs_ = watch.ElapsedMs();
      SetEvent(callbackDone_);
    }
    if (requeue_ == open.number && handing >= 0) Add(open.number, HeaderOf(handing));
    LeaveCriticalSection(&lock_);
  }

  // The callback in the book; for a returned header, the hand-in it returned.
  long Book(const Open& open, UINT message, long long seq, DWORD_PTR param1) {
    std::lock_guard<std::mutex> guard(mutex_);
    long handing = -1;
    if (message == WIM_DATA || message == WOM_DONE) {
      auto it = index_.find(reinterpret_cast<WAVEHDR*>(param1));
      if (it == index_.end()) {
        ++unknown_;  // never read: it may point anywhere
      } else {
        handing = static_cast<long>(latest_[it->second]);
        Handing& h = handings_[handing];
        if (h.returns++ == 0) h.returnSeq = seq;
        if (h.open != open.number) h.throughAnotherOpen = true;
      }
    }
    if (message == open.side->closed && !closeSeq_.count(open.number)) closeSeq_[open.number] = seq;
    events_.push_back(Event{seq, message, open.number, handing, GetCurrentThreadId(), MonotonicSeconds()});
    return handing;
  }

  std::unique_ptr<DriverModule> driver_;
  CRITICAL_SECTION lock_;
  HANDLE inCallback_, callbackDone_;
  std::atomic<InCallback> armed_{InCallback::Nothing};
  std::atomic<int> requeue_{-1};
  std::atomic<int> waitingForTheLock_{0};
  std::atomic<int> openedFromClose_{-1};
  std::atomic<DWORD> callbackResult_{kPending};
  std::atomic<DWORD> callbackMs_{0};

  std::mutex mutex_;
  long long seq_ = 0;
  std::vector<std::unique_ptr<Open>> opens_;
  std::vector<std::unique_ptr<Header>> headers_;
  std::map<WAVEHDR*, size_t> index_;
  std::map<size_t, size_t> latest_;  // header -> its latest hand-in
  std::vector<Handing> handings_;
  std::vector<Event> events_;
  std::map<int, long long> closeSeq_;
  size_t unknown_ = 0;
  size_t acceptedDuringClose_ = 0;
};

// The application, kept for good when a call into its driver was left running.
// An application left with a device open is freed here; one whose driver
// threads still run is kept with its module.
class AppHolder {
 public:
  AppHolder() : app_(new App) {}
  ~AppHolder() {
    if (g_abandoned) return;
    if (app_->Loaded() && !app_->AllFreed()) {
      App* app = app_;
      if (!Bounded("DRV_FREE after the case", kBoundMs, [app] { return app->Free(); })) return;
    }
    if (app_->Loaded() && !WaitForNoThreadStartedIn(app_->Module(), kBoundMs)) return;
    delete app_;
  }
  App* operator->() const { return app_; }
  App* get() const { return app_; }

 private:
  App* app_;
};

std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += "  " + l + "\n";
  return out;
}

size_t Sent(const ClientProcess& client, const char* name) { return Messages(client, "s->c", name).size(); }
size_t Received(const ClientProcess& client, const char* name) { return Messages(client, "c->s", name).size(); }

// The scratch file of a client scenario that holds back the answers to one
// request by kHeldAnswerMs.
std::string HoldBack(const ScratchFile& file, const char* request) {
  file.Write(std::string("{\"faults\": [{\"action\": \"delay\", \"ms\": ") + std::to_string(kHeldAnswerMs) +
             ", \"message\": \"" + request + "\"}]}\n");
  return " --scenario \"" + file.Unix() + "\"";
}

class Interleaving : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_abandoned) GTEST_SKIP() << "a call of an earlier case is still running in the driver";
  }
  RegistrySandbox registry = RegistrySandbox::ForDriver();
};

// The device of that side opened, its open callback come; the open's number
// or -1.
int OpenAndWait(App* app, const Side& side, const char* what) {
  int open = app->NewOpen(side);
  DWORD result = kPending;
  if (!Bounded(
          what, kBoundMs, [app, open] { return app->OpenDevice(open); }, &result))
    return -1;
  EXPECT_EQ(0u, result) << what;
  if (result != 0) return -1;
  EXPECT_TRUE(app->WaitFor(open, side.opened)) << what << ": no open callback";
  return open;
}

// n headers handed in (and for recording the start); false when a call was
// left running.
bool Stream(App* app, int open, const Side& side, int n) {
  for (int i = 0; i < n; ++i) {
    DWORD result = kPending;
    if (!Bounded(
            "a hand-in", kBoundMs, [app, open] { return app->AddNew(open); }, &result))
      return false;
    EXPECT_EQ(0u, result) << "hand-in " << i << " of " << n;
  }
  if (side.type == kDeviceWaveIn) {
    DWORD result = kPending;
    if (!Bounded(
            "WIDM_START", kBoundMs, [app, open] { return app->Start(open); }, &result))
      return false;
    EXPECT_EQ(0u, result);
  }
  return true;
}

bool CloseAndWait(App* app, int open, const Side& side, const char* what) {
  DWORD result = kPending;
  if (!Bounded(
          what, kBoundMs, [app, open] { return app->Close(open); }, &result))
    return false;
  EXPECT_EQ(0u, result) << what;
  EXPECT_TRUE(app->WaitFor(open, side.closed)) << what << ": no close callback";
  return true;
}

// The next open works: two buffers through it, back in order, and a close.
bool NextOpenWorks(App* app, const Side& side) {
  int open = OpenAndWait(app, side, "the next open");
  if (open < 0) return !g_abandoned;
  if (!Stream(app, open, side, 2)) return false;
  EXPECT_TRUE(app->WaitFor(open, side.returned, 2)) << "the next open's buffers came back";
  EXPECT_EQ(app->HandedTo(open), app->ReturnOrder(open)) << "the next open's buffers in order";
  return CloseAndWait(app, open, side, "the next open's close");
}

// DRV_FREE at the end, and no thread of the driver left.
bool FreeAndEnd(App* app) {
  DWORD result = kPending;
  if (!Bounded(
          "DRV_FREE", kBoundMs, [app] { return app->Free(); }, &result))
    return false;
  EXPECT_EQ(1u, result);
  EXPECT_TRUE(WaitForNoThreadStartedIn(app->Module(), kBoundMs)) << "a thread of the driver runs after DRV_FREE";
  return true;
}

// ---------------------------------------------------------------------------
// The table.

enum class Action { OpenOther, FormatQuery, ValueQuery, AddBuffer, Reset, Close, Free };
enum class State { Idle, BlockedOnTheLock, AskingAQuery, Closing };

struct Row {
  const Side* side;
  Action action;
  State state;
};

const char* ActionName(Action a) {
  switch (a) {
    case Action::OpenOther:
      return "OpenTheOtherDevice";
    case Action::FormatQuery:
      return "FormatQuery";
    case Action::ValueQuery:
      return "ValueQuery";
    case Action::AddBuffer:
      return "AddBuffer";
    case Action::Reset:
      return "Reset";
    case Action::Close:
      return "Close";
    case Action::Free:
      return "DrvFree";
  }
  return "";
}

const char* StateName(State s) {
  switch (s) {
    case State::Idle:
      return "WhileDeliveryIsIdle";
    case State::BlockedOnTheLock:
      return "WhileACallbackWaitsForTheLock";
    case State::AskingAQuery:
      return "WhileACallbackAsksAQuery";
    case State::Closing:
      return "WhileACallbackCloses";
  }
  return "";
}

std::string RowName(const Row& r) {
  return std::string(r.side->name) + "_" + ActionName(r.action) + "_" + StateName(r.state);
}
void PrintTo(const Row& r, std::ostream* out) { *out << RowName(r); }

std::vector<Row> Table() {
  std::vector<Row> rows;
  for (const Side* side : {&kRecord, &kPlay})
    for (Action a : {Action::OpenOther, Action::FormatQuery, Action::ValueQuery, Action::AddBuffer, Action::Reset,
                     Action::Close, Action::Free})
      for (State s : {State::Idle, State::BlockedOnTheLock, State::AskingAQuery, State::Closing})
        rows.push_back(Row{side, a, s});
  return rows;
}

// The action on the device; the acting thread's call.
DWORD Act(App* app, const Row& row, int open, DWORD* value) {
  switch (row.action) {
    case Action::OpenOther:
      return app->OpenDevice(app->NewOpen(OtherSide(row.side->type)));
    case Action::FormatQuery:
      return app->OpenDevice(app->NewOpen(*row.side, true));
    case Action::ValueQuery:
      return app->Query(open, value);
    case Action::AddBuffer:
      return app->AddNew(open);
    case Action::Reset:
      return app->Reset(open);
    case Action::Close:
      return app->Close(open);
    case Action::Free:
      return app->Free();
  }
  return kPending;
}

// What the action may return. While a callback closes the device, an open,
// a hand-in or a reset may find it open or closed.
bool ResultFits(const Row& row, DWORD result) {
  bool closing = row.state == State::Closing;
  switch (row.action) {
    case Action::OpenOther:
    case Action::FormatQuery:
      return result == MMSYSERR_ALLOCATED || (closing && result == MMSYSERR_NOERROR);
    case Action::ValueQuery:
      return result == MMSYSERR_NOERROR;
    case Action::AddBuffer:
    case Action::Reset:
      return closing || result == MMSYSERR_NOERROR;
    case Action::Close:
      return result == MMSYSERR_NOERROR;
    case Action::Free:
      return result == 1;
  }
  return false;
}

class InterleavingTable : public Interleaving, public ::testing::WithParamInterface<Row> {};

TEST_P(InterleavingTable, TheActionReturnsInItsBoundAndTheContractHolds) {
  const Row row = GetParam();
  const Side& side = *row.side;
  ScratchFile scenario("scenario.json");
  std::string options = kValueOptions;
  if (row.state == State::AskingAQuery) options += HoldBack(scenario, side.queryRequest);
  if (row.state == State::Closing) options += HoldBack(scenario, "REMOTE_CLOSE");
  // Real time: each buffer takes its 100 ms at the client.
  ClientProcess client(options);
  ASSERT_TRUE(client.Started());
  AppHolder holder;
  App* app = holder.get();
  ASSERT_TRUE(app->Load());
  int open = OpenAndWait(app, side, "the open");
  ASSERT_GE(open, 0);
  if (!Stream(app, open, side, 4)) return;
  ASSERT_TRUE(app->WaitFor(open, side.returned)) << "the stream runs";

  // The delivery thread's state.
  if (row.state == State::AskingAQuery || row.state == State::Closing) {
    const char* request = row.state == State::Closing ? "REMOTE_CLOSE" : side.queryRequest;
    size_t before = Sent(client, request);
    app->Arm(row.state == State::Closing ? InCallback::Close : InCallback::Query);
    // A buffer of its own brings the callback, however late this thread is.
    DWORD trigger = kPending;
    if (!Bounded(
            "the hand-in that brings the callback", kBoundMs, [app, open] { return app->AddNew(open); }, &trigger))
      return;
    ASSERT_EQ(0u, trigger);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app->InCallbackEvent(), kBoundMs)) << "no callback came";
    ASSERT_TRUE(Within(kBoundMs, [&] { return Sent(client, request) > before; }))
        << "the callback's " << request << " reached the client";
  }

  // The action, on a thread of the application.
  struct Acted {
    DWORD value = 0;
    bool callbackCame = true;
    DWORD ms = 0;  // the action's own time
  };
  auto acted = std::make_shared<Acted>();
  bool blocked = row.state == State::BlockedOnTheLock;
  std::string what = std::string(ActionName(row.action)) + " " + StateName(row.state);
  // Under the lock the acting thread first waits for the callback that is to
  // wait for it.
  DWORD bound = blocked ? 2 * kBoundMs : kBoundMs;
  auto act = [app, row, open, blocked, acted]() -> DWORD {
    if (blocked) {
      EnterCriticalSection(app->Lock());
      // A buffer of its own brings the callback that waits.
      acted->callbackCame = app->AddNew(open) == MMSYSERR_NOERROR && app->WaitForACallbackOnTheLock(kBoundMs);
    }
    Stopwatch watch;
    DWORD result = Act(app, row, open, &acted->value);
    acted->ms = watch.ElapsedMs();
    if (blocked) LeaveCriticalSection(app->Lock());
    return result;
  };
  DWORD result = kPending;
  if (!Bounded(what, bound, act, &result)) return;
  EXPECT_TRUE(acted->callbackCame) << "no callback came to wait for the lock";
  EXPECT_LE(acted->ms, kBoundMs) << what << ": the action's time";
  EXPECT_TRUE(ResultFits(row, result)) << what << " returned " << result;
  if (row.action == Action::ValueQuery && row.state != State::Closing) {
    EXPECT_EQ(side.queryValue, acted->value) << "the client's value";
  }

  if (row.state == State::AskingAQuery || row.state == State::Closing) {
    if (!Bounded("the callback's own call", kBoundMs,
                 [app] { return WaitForSingleObject(app->CallbackDoneEvent(), INFINITE); }))
      return;
    EXPECT_LE(app->CallbackMs(), kBoundMs) << "the callback's call";
    // A query that a close or DRV_FREE overtakes may fail; the callback's
    // own close of the open device may not, unless DRV_FREE came first.
    bool mayFail = row.action == Action::Free || (row.state == State::AskingAQuery && row.action == Action::Close);
    if (!mayFail) {
      EXPECT_EQ(0u, app->CallbackResult()) << "the callback's call";
    }
  }

  // Every device still open is closed; every close is called back.
  if (row.action == Action::Free) {
    EXPECT_TRUE(WaitForNoThreadStartedIn(app->Module(), kBoundMs)) << "a thread of the driver runs after DRV_FREE";
    if (ThreadsStartedIn(app->Module()) != 0) {
      ADD_FAILURE() << "the module is kept: a thread of the driver still runs";
      Abandon();
      return;
    }
    app->Unload();
    ASSERT_TRUE(app->Load()) << "loaded again";
  } else {
    for (size_t i = 0; i < app->Opens(); ++i) {
      const Open& o = app->OpenAt(static_cast<int>(i));
      if (o.query || o.result != MMSYSERR_NOERROR) continue;
      if (!o.closeCalled && !CloseAndWait(app, o.number, *o.side, "the close at the end")) return;
      EXPECT_TRUE(app->WaitFor(o.number, o.side->closed)) << "open " << i << ": no close callback";
    }
  }

  if (!NextOpenWorks(app, side)) return;
  if (!FreeAndEnd(app)) return;
  std::vector<std::string> problems = app->Problems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

INSTANTIATE_TEST_SUITE_P(ActionsAndDeliveryStates, InterleavingTable, ::testing::ValuesIn(Table()),
                         [](const ::testing::TestParamInfo<Row>& info) { return RowName(info.param); });

// ---------------------------------------------------------------------------
// Beside the table.

class InterleavingSides : public Interleaving, public ::testing::WithParamInterface<const Side*> {};

std::string SideName(const ::testing::TestParamInfo<const Side*>& info) { return info.param->name; }

// The time of a transcript line in milliseconds of the system clock.
long long LineTimeMs(const std::string& line) {
  std::string time = Field(line, "time");
  SYSTEMTIME st{};
  int y, mo, d, h, mi, s;
  char fraction[16] = {};
  if (sscanf(time.c_str(), "%d-%d-%dT%d:%d:%d.%15[0-9]", &y, &mo, &d, &h, &mi, &s, fraction) < 6) return -1;
  std::string ms = std::string(fraction) + "000";
  st.wYear = static_cast<WORD>(y), st.wMonth = static_cast<WORD>(mo), st.wDay = static_cast<WORD>(d);
  st.wHour = static_cast<WORD>(h), st.wMinute = static_cast<WORD>(mi), st.wSecond = static_cast<WORD>(s);
  st.wMilliseconds = static_cast<WORD>(std::stoi(ms.substr(0, 3)));
  FILETIME ft;
  if (!SystemTimeToFileTime(&st, &ft)) return -1;
  return static_cast<long long>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000);
}

long long NowMs() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return static_cast<long long>((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000);
}

// The acting thread holds the application's lock; a WIM_DATA / WOM_DONE
// callback waits for it, and the client's next message (a VOR event of the
// speech, a played buffer) is queued behind that callback when the thread
// closes the device.
TEST_P(InterleavingSides, ACloseUnderTheLockItsCallbackWaitsForReturnsSoonAfterTheAcknowledgement) {
  const Side& side = *GetParam();
  bool record = side.type == kDeviceWaveIn;
  ClientProcess client(record ? "--record-signal speech --vor-level 10 --vor-hold-ms 0" : "");
  ASSERT_TRUE(client.Started());
  AppHolder holder;
  App* app = holder.get();
  ASSERT_TRUE(app->Load());
  int open = OpenAndWait(app, side, "the open");
  ASSERT_GE(open, 0);
  if (!Stream(app, open, side, 20)) return;
  ASSERT_TRUE(app->WaitFor(open, side.returned)) << "the stream runs";

  struct Shared {
    bool callbackCame = false;
    bool queuedBehind = false;
    long long returnedAt = 0;
  };
  auto shared = std::make_shared<Shared>();
  const char* behind = record ? "REMOTEWIDM_VOR" : "REMOTEWODM_WOM_DONE";
  const ClientProcess* c = &client;
  auto act = [app, open, shared, behind, c]() -> DWORD {
    EnterCriticalSection(app->Lock());
    shared->callbackCame = app->WaitForACallbackOnTheLock(kBoundMs);
    size_t before = Received(*c, behind);
    shared->queuedBehind = Within(2 * kBoundMs, [&] { return Received(*c, behind) > before; });
    DWORD result = app->Close(open);
    shared->returnedAt = NowMs();
    LeaveCriticalSection(app->Lock());
    return result;
  };
  DWORD result = kPending;
  if (!Bounded("the close under the lock", 4 * kBoundMs, act, &result)) return;
  ASSERT_TRUE(shared->callbackCame) << "no callback came to wait for the lock";
  ASSERT_TRUE(shared->queuedBehind) << behind << " sent while the callback waited";
  EXPECT_EQ(0u, result);
  std::vector<std::string> acks = Messages(client, "c->s", "REMOTE_CLOSE");
  ASSERT_EQ(1u, acks.size()) << "the client acknowledged the close";
  long long ackAt = LineTimeMs(acks[0]);
  ASSERT_GT(ackAt, 0) << acks[0];
  EXPECT_LT(shared->returnedAt - ackAt, static_cast<long long>(kAfterAcknowledgementMs))
      << "the close returned " << shared->returnedAt - ackAt << " ms after the acknowledgement";
  EXPECT_TRUE(app->WaitFor(open, side.closed)) << "no close callback";

  if (!NextOpenWorks(app, side)) return;
  if (!FreeAndEnd(app)) return;
  std::vector<std::string> problems = app->Problems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

// The usual dictation stop, three times: a reset, then a close, while every
// returned buffer is handed in again from its callback.
TEST_P(InterleavingSides, AResetThenACloseWhileTheCallbacksQueueEveryBufferAgainLoseNoBuffer) {
  const Side& side = *GetParam();
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  AppHolder holder;
  App* app = holder.get();
  ASSERT_TRUE(app->Load());
  size_t duringClose = 0;
  for (int stop = 0; stop < 3; ++stop) {
    SCOPED_TRACE("stop " + std::to_string(stop));
    int open = OpenAndWait(app, side, "the open");
    ASSERT_GE(open, 0);
    app->RequeueFrom(open);
    if (!Stream(app, open, side, 4)) return;
    ASSERT_TRUE(app->WaitFor(open, side.returned, 6)) << "the stream runs, buffers queued again";
    DWORD result = kPending;
    if (!Bounded(
            "the reset", kBoundMs, [app, open] { return app->Reset(open); }, &result))
      return;
    EXPECT_EQ(0u, result);
    if (!CloseAndWait(app, open, side, "the close")) return;
  }
  duringClose = app->AcceptedDuringClose();
  if (!NextOpenWorks(app, side)) return;
  if (!FreeAndEnd(app)) return;
  std::vector<std::string> problems = app->Problems();
  EXPECT_TRUE(problems.empty()) << Lines(problems) << duringClose << " hand-ins accepted while the close was under way";
}

// A WIM_DATA / WOM_DONE callback closes the device; the close callback comes
// on the delivery thread, and from it the application opens the device again.
TEST_P(InterleavingSides, AnOpenFromACloseCallbackOnTheDeliveryThreadWorks) {
  const Side& side = *GetParam();
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  AppHolder holder;
  App* app = holder.get();
  ASSERT_TRUE(app->Load());
  int first = OpenAndWait(app, side, "the first open");
  ASSERT_GE(first, 0);
  app->OpenFromCloseCallback(first);
  app->Arm(InCallback::Close);
  if (!Stream(app, first, side, 3)) return;
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(app->CallbackDoneEvent(), kBoundMs)) << "the callback's close";
  EXPECT_EQ(0u, app->CallbackResult()) << "the callback's close";
  ASSERT_TRUE(app->WaitFor(first, side.closed)) << "no close callback";
  EXPECT_EQ(app->ThreadOf(first, side.returned), app->ThreadOf(first, side.closed))
      << "the close callback came on the delivery thread";
  ASSERT_TRUE(Within(kBoundMs, [app] { return app->OpenedFromClose() >= 0; })) << "the open from the close callback";
  int again = app->OpenedFromClose();
  ASSERT_TRUE(Within(kBoundMs, [app, again] { return app->OpenAt(again).result != kPending; }))
      << "the open from the close callback returned";
  ASSERT_EQ(0u, app->OpenAt(again).result) << "the open from the close callback";
  EXPECT_TRUE(app->WaitFor(again, side.opened)) << "its open callback";

  if (!Stream(app, again, side, 3)) return;
  EXPECT_TRUE(app->WaitFor(again, side.returned, 3)) << "its buffers came back";
  EXPECT_EQ(app->HandedTo(again), app->ReturnOrder(again)) << "its buffers in order";
  if (!CloseAndWait(app, again, side, "its close")) return;
  if (!NextOpenWorks(app, side)) return;
  if (!FreeAndEnd(app)) return;
  std::vector<std::string> problems = app->Problems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

INSTANTIATE_TEST_SUITE_P(RecordAndPlay, InterleavingSides, ::testing::Values(&kRecord, &kPlay), SideName);

// A close of a device that is not open.
struct NotOpenCase {
  const char* name;
  const Side* closed;  // the side of the close
  const Side* open;    // the side open at the time, or null
  bool closedBefore;   // the open device was closed already: a second close
};
void PrintTo(const NotOpenCase& c, std::ostream* out) { *out << c.name; }

class CloseOfNoDevice : public Interleaving, public ::testing::WithParamInterface<NotOpenCase> {};

TEST_P(CloseOfNoDevice, ReturnsAtOnceSendsNothingCallsNobodyAndTheOpenDeviceGoesOn) {
  const NotOpenCase& c = GetParam();
  ClientProcess client("--record-signal tone");
  ASSERT_TRUE(client.Started());
  AppHolder holder;
  App* app = holder.get();
  ASSERT_TRUE(app->Load());
  int open = -1;
  size_t closes = 0;  // REMOTE_CLOSE requests the driver is to send
  if (c.open) {
    open = OpenAndWait(app, *c.open, "the open");
    ASSERT_GE(open, 0);
    if (!Stream(app, open, *c.open, 1)) return;
    ASSERT_TRUE(app->WaitFor(open, c.open->returned)) << "the open device streams";
    if (c.closedBefore) {
      if (!CloseAndWait(app, open, *c.open, "the first close")) return;
      ++closes;
    }
  }
  size_t callbacks = app->Events().size();
  DWORD result = kPending;
  const Side* side = c.closed;
  if (!Bounded(
          "the close", kBoundMs, [app, side] { return app->CloseSide(*side); }, &result))
    return;
  EXPECT_EQ(0u, result);
  EXPECT_EQ(callbacks, app->Events().size()) << "called back";

  // Whatever the close sent is in the transcript before what comes next.
  const Side& next = c.open && !c.closedBefore ? *c.open : *c.closed;
  if (c.open && !c.closedBefore) {
    if (!Stream(app, open, next, 2)) return;
    EXPECT_TRUE(app->WaitFor(open, next.returned, 3)) << "the open device goes on";
    if (!CloseAndWait(app, open, next, "the open device's close")) return;
    ++closes;
  } else {
    if (!NextOpenWorks(app, next)) return;
    ++closes;
  }
  EXPECT_EQ(closes, Sent(client, "REMOTE_CLOSE")) << "close requests on the channel";
  if (!FreeAndEnd(app)) return;
  std::vector<std::string> problems = app->Problems();
  EXPECT_TRUE(problems.empty()) << Lines(problems);
}

INSTANTIATE_TEST_SUITE_P(Cases, CloseOfNoDevice,
                         ::testing::Values(NotOpenCase{"NothingOpen", &kRecord, nullptr, false},
                                           NotOpenCase{"SecondCloseOfTheRecordDevice", &kRecord, &kRecord, true},
                                           NotOpenCase{"SecondCloseOfThePlaybackDevice", &kPlay, &kPlay, true},
                                           NotOpenCase{"RecordCloseWhilePlaybackIsOpen", &kRecord, &kPlay, false},
                                           NotOpenCase{"PlaybackCloseWhileRecordIsOpen", &kPlay, &kRecord, false}),
                         [](const ::testing::TestParamInfo<NotOpenCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
