#include "Querier.h"

#include <cstdio>

#include "JsonLine.h"

namespace {

// The address of an entry is its identity: QueriesOf and FindQuery hand it out and MergeFigures
// compares it. The word numdevs occurs for both directions, so a lookup needs the direction too.
const QueryKind kQueries[] = {
    {Direction::In, WIDM_GETVORLEVEL, "vorlevel", "vorlevel", QueryAnswer::Value},
    {Direction::In, WIDM_GETEOSLEVEL, "eoslevel", "eoslevel", QueryAnswer::Value},
    {Direction::In, WIDM_GETEOSTIME, "eostime", "eostime", QueryAnswer::Time},
    {Direction::In, WIDM_GETNUMDEVS, "numdevs", "numdevs_in", QueryAnswer::Count},
    {Direction::Out, WODM_GETSPEED, "speed", "speed", QueryAnswer::Value},
    {Direction::Out, WODM_GETTONE, "tone", "tone", QueryAnswer::Value},
    {Direction::Out, WODM_GETNUMDEVS, "numdevs", "numdevs_out", QueryAnswer::Count},
};

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

// Multiplies before dividing to keep the fraction: at 10,000,000 ticks a second, 25,000 ticks give
// 2500 here and 2 in Milliseconds, which rounds down as well.
DWORD Microseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<DWORD>(ticks * 1000000 / frequency.QuadPart);
}

DWORD Milliseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<DWORD>(ticks * 1000 / frequency.QuadPart);
}

Json ValuesJson(const std::set<unsigned long long>& values) {
  Json json = Json::array();
  for (unsigned long long v : values) json.push_back(v);
  return json;
}

}  // namespace

std::vector<const QueryKind*> QueriesOf(Direction direction) {
  std::vector<const QueryKind*> kinds;
  for (const QueryKind& kind : kQueries)
    if (kind.direction == direction) kinds.push_back(&kind);
  return kinds;
}

const QueryKind* FindQuery(Direction direction, const std::string& word) {
  for (const QueryKind& kind : kQueries)
    if (kind.direction == direction && word == kind.word) return &kind;
  return nullptr;
}

Querier::Querier(HostDevice& device, const std::vector<const QueryKind*>& kinds, DWORD intervalMs, AppLock* lock)
    : device_(device), intervalMs_(intervalMs), lock_(lock) {
  for (const QueryKind* kind : kinds) {
    QueryFigures figures;
    figures.kind = kind;
    figures_.push_back(figures);
  }
}

Querier::~Querier() {
  // The thread waits on stop_, so it must be gone before that handle is closed.
  Stop();
  if (stop_) CloseHandle(stop_);
}

bool Querier::Start() {
  if (thread_) return true;
  // Manual reset, so a stop set during the first round stays signalled until Thread comes to its
  // next wait.
  if (!stop_) stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) return false;
  thread_ = CreateThread(nullptr, 0, &Thread, this, 0, nullptr);
  return thread_ != nullptr;
}

void Querier::Stop() {
  if (!thread_) return;
  SetEvent(stop_);
  // Waits without limit for the call in progress. The caller must not hold lock_ here, because Ask
  // may be waiting for it.
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
  thread_ = nullptr;
}

DWORD WINAPI Querier::Thread(void* param) {
  auto* self = static_cast<Querier*>(param);
  // The first round is always whole, so each query is asked at least once
  // however soon the stop comes.
  for (QueryFigures& figures : self->figures_) self->Ask(figures);
  // The wait is also the pause between rounds, so a stop cuts it short.
  while (WaitForSingleObject(self->stop_, self->intervalMs_) == WAIT_TIMEOUT) {
    for (QueryFigures& figures : self->figures_) {
      if (WaitForSingleObject(self->stop_, 0) == WAIT_OBJECT_0) return 0;
      self->Ask(figures);
    }
  }
  return 0;
}

void Querier::Ask(QueryFigures& figures) {
  const QueryKind& kind = *figures.kind;
  DWORD value = 0;
  MMTIME time{};
  time.wType = TIME_MS;
  DWORD result = MMSYSERR_NOERROR;
  LONGLONG took, started;
  {
    AppLock::Hold hold(lock_);
    started = Now();
    switch (kind.answer) {
      case QueryAnswer::Value:
        result = device_.SendFromOtherThread(kind.message, reinterpret_cast<DWORD_PTR>(&value));
        break;
      case QueryAnswer::Time:
        result = device_.SendFromOtherThread(kind.message, reinterpret_cast<DWORD_PTR>(&time), sizeof time);
        value = time.u.ms;
        break;
      case QueryAnswer::Count:
        value = device_.SendFromOtherThread(kind.message);
        result = value == 0 ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
        break;
    }
    took = Now() - started;
  }
  ++figures.calls;
  figures.callsUs.push_back(Microseconds(took));
  figures.callsAt.push_back(started);
  DWORD ms = Milliseconds(took);
  if (ms > figures.longestMs) figures.longestMs = ms;
  if (result != MMSYSERR_NOERROR) {
    ++figures.failed;
    return;
  }
  figures.values.insert(value);
}

std::vector<QueryFigures> MergeFigures(const std::vector<const Querier*>& queriers) {
  std::vector<QueryFigures> merged;
  // Going through the table first gives table order whatever the order of the queriers. Two
  // queriers with 120 and 80 calls, longest 3 and 7 ms, give 200 calls and 7 ms.
  for (const QueryKind& kind : kQueries) {
    QueryFigures sum;
    sum.kind = &kind;
    bool asked = false;
    for (const Querier* querier : queriers) {
      for (const QueryFigures& f : querier->Figures()) {
        if (f.kind != &kind) continue;
        asked = true;
        sum.calls += f.calls;
        sum.failed += f.failed;
        if (f.longestMs > sum.longestMs) sum.longestMs = f.longestMs;
        sum.values.insert(f.values.begin(), f.values.end());
      }
    }
    if (asked) merged.push_back(sum);
  }
  return merged;
}

Json FiguresJson(const std::vector<QueryFigures>& figures) {
  Json json = Json::object();
  for (const QueryFigures& f : figures) {
    JsonLine one;
    one.Add("calls", f.calls)
        .Add("failed", f.failed)
        .Add("longest_ms", f.longestMs)
        .Add("values", ValuesJson(f.values));
    // The key keeps numdevs_in and numdevs_out apart, where the shared word would let one replace
    // the other.
    json[f.kind->key] = one.Value();
  }
  return json;
}

void PrintFigures(const std::vector<QueryFigures>& figures) {
  for (const QueryFigures& f : figures) {
    std::string values;
    for (unsigned long long v : f.values) values += (values.empty() ? "" : " ") + std::to_string(v);
    printf("query %s: %llu calls, %llu failed, longest %lu ms, values %s\n",
           WaveMessageName(f.kind->direction, f.kind->message).c_str(), f.calls, f.failed, f.longestMs,
           values.empty() ? "none" : values.c_str());
  }
}

bool NoneFailed(const std::vector<QueryFigures>& figures) {
  for (const QueryFigures& f : figures)
    if (f.failed) return false;
  return true;
}
