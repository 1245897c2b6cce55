// zelhost soak: one application process that dictates for a long time, as
// a dictation application does over a day: record, listen to it, record
// again, with a level meter querying from a second thread, a reset now and
// then, and, whenever the driver reports the channel lost, a close and an
// open retried until the device is back. One JSON line per event on
// standard output, for scripts/zeltools/soak.py.
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CallbackQueue.h"
#include "Commands.h"
#include "Formats.h"
#include "JsonLine.h"
#include "LoadReasons.h"
#include "Options.h"
#include "ProcessHandles.h"
#include "Querier.h"
#include "WavFile.h"

namespace {

struct SoakOptions {
  unsigned long long seconds = 3600;      // cycles start until then
  unsigned long long recordSeconds = 20;  // each recording
  unsigned long long rate = 16000, bits = 16, channels = 1;
  unsigned long long buffers = 4, bufferBytes = 0;
  unsigned long long queryMs = 250;        // the second thread's pause between rounds
  unsigned long long resetEvery = 3;       // a WIDM_RESET in the middle of every Nth recording (0: never)
  unsigned long long reopenMs = 500;       // between failed opens
  unsigned long long sampleSeconds = 60;   // handles and memory
  unsigned long long stallSeconds = 60;    // no buffer back for this long with buffers queued: taken as lost
  unsigned long long giveUpSeconds = 600;  // after the end, how long a lost device is still reopened
  bool samplePhases = false;               // handles also sampled at every open, close and query thread's start
};

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Handles, memory and threads of this process.
struct Resources {
  unsigned long handles = 0;
  std::map<unsigned, unsigned long> handleTypes;  // object type index: handles
  std::map<unsigned, unsigned> handleList;        // handle value: object type index
  unsigned long long commit = 0;                  // PrivateUsage; under Wine, which leaves it 0, PagefileUsage
  unsigned long long workingSet = 0;
  unsigned threads = 0;
};

Resources SampleResources() {
  Resources r;
  for (const OpenHandle& h : OpenHandles()) {
    ++r.handleTypes[h.objectType];
    r.handleList[h.value] = h.objectType;
  }
  r.handles = static_cast<unsigned long>(r.handleList.size());
  PROCESS_MEMORY_COUNTERS_EX counters{};
  counters.cb = sizeof counters;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                           sizeof counters)) {
    r.commit = counters.PrivateUsage ? counters.PrivateUsage : counters.PagefileUsage;
    r.workingSet = counters.WorkingSetSize;
  }
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot != INVALID_HANDLE_VALUE) {
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
      if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++r.threads;
    CloseHandle(snapshot);
  }
  return r;
}

// One device of the application, with its headers (made once, used for the
// whole run) and its callbacks.
struct Side {
  Direction direction;
  const char* name;  // "in", "out"
  HeaderBook* book = nullptr;
  CallbackQueue* callbacks = nullptr;
  HostDevice* device = nullptr;
  std::vector<int> headers;
  DWORD lastProgress = 0;  // GetTickCount of the last header back
};

struct QueryTotals {
  std::map<std::string, QueryFigures> byKey;
  void Add(const std::vector<QueryFigures>& figures) {
    for (const QueryFigures& f : figures) {
      QueryFigures& sum = byKey[f.kind->key];
      sum.kind = f.kind;
      sum.calls += f.calls;
      sum.failed += f.failed;
      sum.longestMs = std::max(sum.longestMs, f.longestMs);
      sum.values.insert(f.values.begin(), f.values.end());
    }
  }
  std::vector<QueryFigures> List() const {
    std::vector<QueryFigures> list;
    for (const auto& entry : byKey) list.push_back(entry.second);
    return list;
  }
};

unsigned long long Failed(const std::vector<QueryFigures>& figures) {
  unsigned long long failed = 0;
  for (const QueryFigures& f : figures) failed += f.failed;
  return failed;
}

class Soak {
 public:
  Soak(const Plugin& plugin, const SoakOptions& o) : plugin_(plugin), o_(o) {
    // The plug-in may call back until the process ends, so these live as long.
    book_ = new HeaderBook;
    in_ = MakeSide(Direction::In, "in");
    out_ = MakeSide(Direction::Out, "out");
    started_ = Now();
  }

  Soak(const Soak&) = delete;
  Soak& operator=(const Soak&) = delete;

  int Run();

 private:
  Side MakeSide(Direction direction, const char* name) {
    Side side;
    side.direction = direction;
    side.name = name;
    side.book = book_;
    auto* callbacks = new CallbackQueue;
    side.callbacks = callbacks;
    side.device = new HostDevice(plugin_, direction, *book_,
                                 [callbacks](const CallbackReport& report) { callbacks->Push(report); });
    return side;
  }

  JsonLine Event(const char* name) {
    JsonLine line;
    line.Add("event", name).Add("qpc_ns", CounterNs(Now())).Add("t_ms", ElapsedMs()).Add("cycle", cycle_);
    return line;
  }
  unsigned long long ElapsedMs() { return (CounterNs(Now()) - CounterNs(started_)) / 1000000ULL; }
  bool PastEnd() { return ElapsedMs() >= o_.seconds * 1000ULL; }
  bool PastGiveUp() { return ElapsedMs() >= (o_.seconds + o_.giveUpSeconds) * 1000ULL; }

  void EmitResources(const char* when, bool periodic = true) {
    Resources r = SampleResources();
    Json types = Json::object();
    for (const auto& t : r.handleTypes) types[std::to_string(t.first)] = t.second;
    // Which handles came and went since the last sample: [value, type] each.
    Json came = Json::array(), went = Json::array();
    for (const auto& h : r.handleList)
      if (lastHandles_.find(h.first) == lastHandles_.end()) came.push_back({h.first, h.second});
    for (const auto& h : lastHandles_)
      if (r.handleList.find(h.first) == r.handleList.end()) went.push_back({h.first, h.second});
    lastHandles_ = r.handleList;
    EmitLine(Event("resources")
                 .Add("when", when)
                 .Add("handles", r.handles)
                 .Add("handle_types", types)
                 .Add("handles_came", came)
                 .Add("handles_went", went)
                 .Add("commit_bytes", r.commit)
                 .Add("working_set_bytes", r.workingSet)
                 .Add("threads", r.threads)
                 .Str());
    // The samples at opens and closes do not put off the periodic ones.
    if (periodic) lastSample_ = GetTickCount();
  }

  // The first sign of a lost device since its last open: a flushed header,
  // an error callback, a refused call, no buffer back for the stall time.
  void NoteLost(const Side& side, const std::string& how) {
    if (lost_) return;
    lost_ = true;
    lostAt_ = Now();
    ++losses_;
    EmitLine(Event("lost").Add("dir", side.name).Add("phase", phase_).Add("how", how).Str());
  }

  // What every callback of either device means to the application.
  // Returns the header id of a header back for the first time and not
  // flushed (0 otherwise).
  int Judge(Side& side, const CallbackReport& report) {
    if (report.carriesHeader) {
      side.lastProgress = GetTickCount();
      if (report.header.verdict != ReturnVerdict::First) {
        EmitLine(Event("astray")
                     .Add("dir", side.name)
                     .Add("verdict", VerdictName(report.header.verdict))
                     .Add("header", report.header.id)
                     .Str());
        return 0;
      }
      if (!report.header.inOrder)
        EmitLine(Event("out_of_order").Add("dir", side.name).Add("header", report.header.id).Str());
      if (report.header.flags & kHeaderReturnedWithError) {
        ++flushed_[side.direction == Direction::In ? 0 : 1];
        NoteLost(side, "header back flushed");
        return 0;
      }
      return report.header.id;
    }
    switch (report.message) {
      case WIM_ERR:
      case WOM_ERR:
        ++errorCallbacks_;
        NoteLost(side, CallbackName(report.message));
        break;
      case WIM_VOR:
        ++vor_;
        break;
      case WIM_EOS:
        ++eos_;
        break;
      case WIM_RTV:
      case WOM_RTV:
        ++rtv_;
        break;
      case WIM_OPEN:
      case WIM_CLOSE:
      case WOM_OPEN:
      case WOM_CLOSE:
        break;
      default:
        EmitLine(Event("callback")
                     .Add("dir", side.name)
                     .Add("name", CallbackName(report.message))
                     .Add("msg", report.message)
                     .Str());
        break;
    }
    return 0;
  }

  void Check(Side& side, const char* what, DWORD result) {
    if (result == MMSYSERR_NOERROR) return;
    std::string text = std::string(what) + " -> " + std::to_string(result);
    std::string name = ResultName(result);
    if (!name.empty()) text += " " + name;
    NoteLost(side, text);
  }

  void CheckStall(Side& side) {
    if (lost_ || side.book->Outstanding(side.direction).empty()) return;
    if (GetTickCount() - side.lastProgress >= o_.stallSeconds * 1000ULL) {
      ++stalls_;
      NoteLost(side, "no header back for " + std::to_string(o_.stallSeconds) + " s");
    }
  }

  // Opens the device, retrying every reopenMs as a dictation application
  // does until the channel is back. False when it gave up.
  bool Open(Side& side) {
    WAVEFORMATEX format;
    if (side.direction == Direction::In) {
      PcmFormat asked;
      asked.samplesPerSec = static_cast<uint32_t>(o_.rate);
      asked.bitsPerSample = static_cast<uint16_t>(o_.bits);
      asked.channels = static_cast<uint16_t>(o_.channels);
      format = ToWaveFormat(asked);
    } else {
      format = ToWaveFormat(recordedFormat_);
    }
    unsigned attempts = 0;
    std::map<DWORD, unsigned> failures;
    for (;;) {
      ++attempts;
      DWORD result = side.device->Open(format, CallbackMode::Function);
      // WIM_OPEN and the like, and what a failed open said.
      CallbackReport report;
      while (side.callbacks->Pop(0, &report)) Judge(side, report);
      if (result == MMSYSERR_NOERROR) break;
      ++failures[result];
      Check(side, side.direction == Direction::In ? "WIDM_OPEN" : "WODM_OPEN", result);
      if (PastGiveUp()) {
        EmitLine(Event("gave_up").Add("dir", side.name).Add("attempts", attempts).Str());
        return false;
      }
      Sleep(static_cast<DWORD>(o_.reopenMs));
    }
    if (side.direction == Direction::In) recordedFormat_ = FromWaveFormat(side.device->Format());
    Json failed = Json::object();
    for (const auto& f : failures) failed[std::to_string(f.first)] = f.second;
    if (lost_) {
      ++reopens_;
      EmitLine(Event("reopened")
                   .Add("dir", side.name)
                   .Add("attempts", attempts)
                   .Add("failed", failed)
                   .Add("lost_qpc_ns", CounterNs(lostAt_))
                   .Add("since_lost_ms", (CounterNs(Now()) - CounterNs(lostAt_)) / 1000000ULL)
                   .Str());
    } else {
      EmitLine(Event("opened").Add("dir", side.name).Add("attempts", attempts).Add("failed", failed).Str());
    }
    lost_ = false;
    side.lastProgress = GetTickCount();
    if (o_.samplePhases) EmitResources("opened", false);
    return true;
  }

  // Closes the device; every header still queued once the close has
  // returned (and with it every callback) is missing.
  void Close(Side& side) {
    DWORD result = side.device->Close();
    if (result != MMSYSERR_NOERROR) EmitLine(Event("close_failed").Add("dir", side.name).Add("result", result).Str());
    CallbackReport report;
    while (side.callbacks->Pop(0, &report)) OnCallback(side, report, true);
    std::vector<int> missing = side.device->OutstandingReported();
    if (!missing.empty()) {
      for (int id : missing) side.book->Withdraw(id);  // the application takes it back to go on
      missing_ += static_cast<unsigned>(missing.size());
      EmitLine(Event("missing").Add("dir", side.name).Add("headers", missing).Str());
    }
    if (o_.samplePhases) EmitResources("closed", false);
  }

  // Waits until every queued header of the device is back, up to timeoutMs,
  // and takes what their callbacks reported: a header is booked back as the
  // plug-in calls back, before its report is taken here, so a report left in
  // the queue would be taken for a return of the header queued again.
  void WaitBack(Side& side, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    CallbackReport report;
    while (!side.device->OutstandingReported().empty() && GetTickCount() - start < timeoutMs) {
      if (side.callbacks->Pop(100, &report)) OnCallback(side, report, true);
    }
    while (side.callbacks->Pop(0, &report)) OnCallback(side, report, true);
  }

  void OnCallback(Side& side, const CallbackReport& report, bool stopping) {
    if (side.direction == Direction::In)
      OnRecordCallback(report, stopping);
    else
      OnPlayCallback(report);
  }

  // --- recording ---

  struct Capture {
    unsigned long long bytes = 0;
    unsigned buffers = 0;
    LONGLONG started = 0;
    LONGLONG firstData = 0;
  };

  // Hands a header in again. The mark of a header handed back unfinished
  // is cleared first: the plug-in passes the header's flags to the client,
  // whose completion brings them back, so a mark left in place would make
  // every later return look unfinished too.
  DWORD Requeue(Side& side, int id) {
    book_->Header(id)->dwFlags &= ~kHeaderReturnedWithError;
    return side.device->Queue(id);
  }

  void StartCapture() {
    for (int id : in_.headers) Check(in_, "WIDM_ADDBUFFER", Requeue(in_, id));
    capture_ = Capture();
    capture_.started = Now();
    Check(in_, "WIDM_START", in_.device->Send(WIDM_START));
    EmitLine(Event("started").Str());
  }

  void EndCapture(const char* how) {
    EmitLine(Event("capture")
                 .Add("ended", how)
                 .Add("bytes", capture_.bytes)
                 .Add("buffers", capture_.buffers)
                 .Add("started_qpc_ns", CounterNs(capture_.started))
                 .Add("first_data_qpc_ns", capture_.firstData ? CounterNs(capture_.firstData) : 0)
                 .Str());
    ++captures_;
  }

  void OnRecordCallback(const CallbackReport& report, bool stopping) {
    int id = Judge(in_, report);
    if (!id) return;
    WAVEHDR* header = book_->Header(id);
    DWORD bytes = std::min(report.header.bytesRecorded, header->dwBufferLength);
    if (bytes && !capture_.firstData) capture_.firstData = report.calledAt;
    capture_.bytes += bytes;
    ++capture_.buffers;
    recordedBytes_ += bytes;
    // What the user will listen to: this cycle's recording, at most one
    // recording's length.
    size_t room = static_cast<size_t>(o_.recordSeconds * recordedFormat_.AvgBytesPerSec());
    if (recorded_.size() < room)
      recorded_.insert(recorded_.end(), header->lpData,
                       header->lpData + std::min<size_t>(bytes, room - recorded_.size()));
    if (!stopping && !lost_) Check(in_, "WIDM_ADDBUFFER", Requeue(in_, id));
  }

  void StartQuerier(Side& side) {
    if (o_.queryMs == 0) return;
    querier_ =
        std::make_unique<Querier>(*side.device, QueriesOf(side.direction), static_cast<DWORD>(o_.queryMs), nullptr);
    if (!querier_->Start()) {
      EmitLine(Event("querier_failed").Str());
      querier_.reset();
    }
    if (o_.samplePhases) EmitResources("querying", false);
  }

  // The figures of the phase's querier (its calls while the device was
  // lost included).
  unsigned long long StopQuerier() {
    if (!querier_) return 0;
    querier_->Stop();
    unsigned long long failed = Failed(querier_->Figures());
    queries_.Add(querier_->Figures());
    querier_.reset();
    return failed;
  }

  bool RecordPhase() {
    phase_ = "record";
    recorded_.clear();
    bool resetDue = o_.resetEvery && cycle_ % o_.resetEvery == 0;
    const DWORD recordMs = static_cast<DWORD>(o_.recordSeconds * 1000);
    for (;;) {
      if (!Open(in_)) return false;
      StartCapture();
      StartQuerier(in_);
      DWORD start = GetTickCount();
      CallbackReport report;
      while (!lost_ && GetTickCount() - start < recordMs) {
        if (in_.callbacks->Pop(100, &report)) OnRecordCallback(report, false);
        if (resetDue && !lost_ && GetTickCount() - start >= recordMs / 2) {
          // A reset in the middle, and the recording goes on.
          resetDue = false;
          ++midResets_;
          Check(in_, "WIDM_RESET", in_.device->Send(WIDM_RESET));
          WaitBack(in_, 10000);
          EndCapture("reset");
          if (!lost_) StartCapture();
        }
        CheckStall(in_);
      }
      bool lostWhileRecording = lost_;
      unsigned long long failedQueries = StopQuerier();
      if (!lost_) {
        Check(in_, "WIDM_RESET", in_.device->Send(WIDM_RESET));
        WaitBack(in_, 10000);
      }
      EndCapture(lostWhileRecording ? "lost" : "reset");
      Close(in_);
      EmitLine(Event("phase")
                   .Add("phase", phase_)
                   .Add("failed_queries", failedQueries)
                   .Add("lost", lostWhileRecording)
                   .Str());
      // A device lost while recording is opened again and the dictation
      // goes on with a whole recording.
      if (!lostWhileRecording) return true;
    }
  }

  // --- playback ---

  struct Playback {
    std::vector<bool> done;
    std::map<int, size_t> pieceOf;  // header id -> piece queued in it
    std::vector<int> idle;
  };

  void OnPlayCallback(const CallbackReport& report) {
    int id = Judge(out_, report);
    if (report.carriesHeader && report.header.verdict == ReturnVerdict::First) {
      auto piece = playback_.pieceOf.find(report.header.id);
      if (piece != playback_.pieceOf.end()) {
        if (id) playback_.done[piece->second] = true;
        playback_.pieceOf.erase(piece);
      }
      playback_.idle.push_back(report.header.id);
    }
  }

  bool PlayPhase() {
    phase_ = "play";
    const size_t bufferBytes = BufferBytes();
    const size_t pieces = (recorded_.size() + bufferBytes - 1) / bufferBytes;
    if (pieces == 0) return true;
    playback_ = Playback();
    playback_.done.assign(pieces, false);
    for (;;) {
      if (!Open(out_)) return false;
      playback_.idle = out_.headers;
      playback_.pieceOf.clear();
      size_t next = 0;
      StartQuerier(out_);
      CallbackReport report;
      auto allDone = [&] {
        return std::all_of(playback_.done.begin(), playback_.done.end(), [](bool d) { return d; });
      };
      while (!lost_ && !allDone()) {
        while (!lost_ && !playback_.idle.empty()) {
          while (next < pieces && playback_.done[next]) ++next;
          if (next >= pieces) break;
          int id = playback_.idle.back();
          playback_.idle.pop_back();
          size_t offset = next * bufferBytes;
          size_t bytes = std::min(bufferBytes, recorded_.size() - offset);
          book_->SetData(id, recorded_.data() + offset, static_cast<DWORD>(bytes));
          playback_.pieceOf[id] = next;
          DWORD result = Requeue(out_, id);
          if (result != MMSYSERR_NOERROR) {
            // The device is lost; the headers are taken up again at the reopen.
            playback_.pieceOf.erase(id);
            Check(out_, "WODM_WRITE", result);
            break;
          }
          ++next;
        }
        if (out_.callbacks->Pop(100, &report)) OnPlayCallback(report);
        CheckStall(out_);
      }
      bool lostWhilePlaying = lost_;
      unsigned long long failedQueries = StopQuerier();
      if (lost_) WaitBack(out_, 10000);
      size_t played = static_cast<size_t>(std::count(playback_.done.begin(), playback_.done.end(), true));
      EmitLine(Event("playback")
                   .Add("ended", lostWhilePlaying ? "lost" : "played")
                   .Add("pieces", pieces)
                   .Add("pieces_played", played)
                   .Str());
      Close(out_);
      EmitLine(
          Event("phase").Add("phase", phase_).Add("failed_queries", failedQueries).Add("lost", lostWhilePlaying).Str());
      // A playback lost half way goes on from the first piece not played.
      if (!lostWhilePlaying) return true;
    }
  }

  size_t BufferBytes() const {
    return o_.bufferBytes ? static_cast<size_t>(o_.bufferBytes) : DefaultBufferBytes(recordedFormat_);
  }

  const Plugin& plugin_;
  SoakOptions o_;
  HeaderBook* book_ = nullptr;
  Side in_, out_;
  LONGLONG started_ = 0;
  DWORD lastSample_ = 0;
  std::map<unsigned, unsigned> lastHandles_;  // the last sample's handles: value, type
  unsigned long long cycle_ = 0;
  const char* phase_ = "start";
  PcmFormat recordedFormat_;
  std::vector<uint8_t> recorded_;
  Capture capture_;
  Playback playback_;
  std::unique_ptr<Querier> querier_;
  QueryTotals queries_;
  bool lost_ = false;
  LONGLONG lostAt_ = 0;
  unsigned losses_ = 0, reopens_ = 0, missing_ = 0, stalls_ = 0, errorCallbacks_ = 0, captures_ = 0, midResets_ = 0;
  unsigned flushed_[2] = {0, 0};
  unsigned vor_ = 0, eos_ = 0, rtv_ = 0;
  unsigned long long recordedBytes_ = 0;
};

int Soak::Run() {
  std::vector<std::string> reasons;
  LRESULT loaded = LoadWithReasons(plugin_, &reasons);
  JsonLine loadLine = Event("load").Add("result", static_cast<long long>(loaded));
  if (!loaded) loadLine.Add("why", reasons);
  EmitLine(loadLine.Str());
  if (!loaded) return kExitFailed;
  recordedFormat_.samplesPerSec = static_cast<uint32_t>(o_.rate);
  recordedFormat_.bitsPerSample = static_cast<uint16_t>(o_.bits);
  recordedFormat_.channels = static_cast<uint16_t>(o_.channels);
  DWORD bufferBytes = static_cast<DWORD>(BufferBytes());
  for (unsigned i = 0; i < o_.buffers; ++i) {
    in_.headers.push_back(book_->Create(Direction::In, bufferBytes));
    out_.headers.push_back(book_->Create(Direction::Out, 0));
  }
  recorded_.reserve(static_cast<size_t>(o_.recordSeconds * recordedFormat_.AvgBytesPerSec()));
  EmitLine(Event("soak")
               .Add("seconds", o_.seconds)
               .Add("record_seconds", o_.recordSeconds)
               .Add("rate", o_.rate)
               .Add("bits", o_.bits)
               .Add("channels", o_.channels)
               .Add("buffers", o_.buffers)
               .Add("buffer_bytes", bufferBytes)
               .Add("query_ms", o_.queryMs)
               .Add("reset_every", o_.resetEvery)
               .Add("reopen_ms", o_.reopenMs)
               .Str());
  EmitResources("start");
  bool gaveUp = false;
  while (!PastEnd() && !gaveUp) {
    ++cycle_;
    // After the first cycle everything the pattern uses has been made once.
    if (cycle_ == 2)
      EmitResources("warm");
    else if (GetTickCount() - lastSample_ >= o_.sampleSeconds * 1000ULL)
      EmitResources("cycle");
    gaveUp = !RecordPhase() || !PlayPhase();
  }
  cycle_ = 0;
  phase_ = "end";
  EmitResources("end");
  LRESULT freed = SendDriverMessage(plugin_, DRV_FREE);
  EmitResources("after_free");
  BookTotals totals = book_->Totals();
  std::vector<QueryFigures> queries = queries_.List();
  bool clean = totals.duplicates == 0 && totals.unknown == 0 && totals.outOfOrder == 0 && missing_ == 0 &&
               totals.outstanding == 0 && !gaveUp;
  EmitLine(Event("end")
               .Add("free_result", static_cast<long long>(freed))
               .Add("handed_over", totals.handedOver + missing_)
               .Add("returned_once", totals.returnedOnce)
               .Add("duplicates", totals.duplicates)
               .Add("unknown", totals.unknown)
               .Add("out_of_order", totals.outOfOrder)
               .Add("missing", missing_ + totals.outstanding)
               .Add("flushed_in", flushed_[0])
               .Add("flushed_out", flushed_[1])
               .Add("losses", losses_)
               .Add("reopens", reopens_)
               .Add("stalls", stalls_)
               .Add("error_callbacks", errorCallbacks_)
               .Add("captures", captures_)
               .Add("mid_resets", midResets_)
               .Add("vor", vor_)
               .Add("eos", eos_)
               .Add("rtv", rtv_)
               .Add("recorded_bytes", recordedBytes_)
               .Add("queries", FiguresJson(queries))
               .Add("gave_up", gaveUp)
               .Add("clean", clean)
               .Str());
  return clean ? kExitOk : kExitFailed;
}

}  // namespace

CommandRun AddSoakCommand(CLI::App& app) {
  auto o = std::make_shared<SoakOptions>();
  CLI::App* c = app.add_subcommand("soak", "one application dictating for a long time; a JSON line per event");
  AddNumber(*c, "seconds", &o->seconds, 1, 7ull * 86400, "cycles start until then");
  AddNumber(*c, "record-seconds", &o->recordSeconds, 1, 3600, "each recording");
  AddNumber(*c, "rate", &o->rate, 1, 1000000, "sample rate asked for");
  AddNumber(*c, "bits", &o->bits, 8, 16, "sample size asked for, 8 or 16");
  AddNumber(*c, "channels", &o->channels, 1, 8, "channels asked for");
  AddNumber(*c, "buffers", &o->buffers, 1, 64, "buffers kept queued, of each device");
  AddNumber(*c, "buffer-bytes", &o->bufferBytes, 1, 16ull * 1024 * 1024, "size of each buffer (default: 0.1 s)");
  AddNumber(*c, "query-thread", &o->queryMs, 0, 60000, "the second thread's pause between rounds (0: no thread)");
  AddNumber(*c, "reset-every", &o->resetEvery, 0, 1000000, "a WIDM_RESET in every Nth recording (0: never)");
  AddNumber(*c, "reopen-ms", &o->reopenMs, 0, 60000, "pause between failed opens");
  AddNumber(*c, "sample-seconds", &o->sampleSeconds, 1, 86400, "handles and memory sampled this often");
  AddNumber(*c, "stall-seconds", &o->stallSeconds, 1, 86400, "no header back for this long: the device is lost");
  AddNumber(*c, "give-up-seconds", &o->giveUpSeconds, 0, 86400, "after --seconds, how long a lost device is reopened");
  c->add_flag("--sample-phases", o->samplePhases, "handles also sampled at every open, close and query thread's start");
  return [o](const Plugin& plugin) {
    if (o->bits != 8 && o->bits != 16) return UsageError("soak", "--bits wants 8 or 16");
    std::string belowFrame =
        BufferBelowFrame(o->bufferBytes, static_cast<unsigned>(o->channels * (o->bits / 8)), "the format");
    if (!belowFrame.empty()) return UsageError("soak", belowFrame);
    auto* soak = new Soak(plugin, *o);  // lives until the process ends, as the plug-in's callbacks may
    return soak->Run();
  };
}
