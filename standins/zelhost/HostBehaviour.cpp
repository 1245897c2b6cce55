/*
 * Applies the optional behaviour to one run around a HostDevice. The options fill a HostBehaviour
 * that HostRun copies, so they must be parsed before a HostRun is built. The constructor gives the
 * device its lock, and StartQuerier passes the same lock to the querier, or null when none was
 * asked for. Stopped queriers stay in the list, so the printed figures and the JSON lines cover
 * earlier threads too.
 */
#include "HostBehaviour.h"

#include "JsonLine.h"

#include <cstdio>
#include <cstring>

#include "Formats.h"
#include "Summary.h"

void AddHostBehaviourOptions(CLI::App& command, HostBehaviour* behaviour) {
  command.add_flag("--format-query", behaviour->formatQuery, "a format query before the open");
  command.add_flag("--app-lock", behaviour->appLock, "the application lock, taken by callbacks and buffer hand-ins");
  AddNumber(command, "query-thread", &behaviour->queryIntervalMs, 0, 60000,
            "a second thread asking the dictation queries every MS ms while the device streams",
            &behaviour->queryThread);
}

HostRun::HostRun(const HostBehaviour& behaviour, HostDevice& device)
    : behaviour_(behaviour), device_(device), lock_(nullptr) {
  // The plug-in may call back until the process ends, so the lock does not
  // end with the run.
  if (behaviour_.appLock) {
    lock_ = new AppLock;
    lock_->Enable(true);
    device_.UseAppLock(lock_);
  }
}

void HostRun::QueryFormat(const WAVEFORMATEX& format) {
  if (!behaviour_.formatQuery) return;
  // The call may write into the format it is given, so it gets a copy and the caller's stays
  // intact for the open. WAVEFORMATEX is byte-packed, so the memcmp below has no padding to trip
  // over.
  WAVEFORMATEX queried = format;
  DWORD result = device_.Query(&queried, CallbackMode::Function);
  const char* what =
      device_.GetDirection() == Direction::In ? "WIDM_OPEN (WAVE_FORMAT_QUERY)" : "WODM_OPEN (WAVE_FORMAT_QUERY)";
  ReportResult(what, result);
  if (memcmp(&queried, &format, sizeof format) != 0)
    printf("the query changed the format to: %s\n", FormatText(queried).c_str());
}

bool HostRun::StartQuerier() {
  // Not asked for counts as success: false means a wanted thread failed to start.
  if (!behaviour_.queryThread) return true;
  auto querier = std::make_unique<Querier>(device_, QueriesOf(device_.GetDirection()),
                                           static_cast<DWORD>(behaviour_.queryIntervalMs), lock_);
  if (!querier->Start()) {
    fprintf(stderr, "zelhost: cannot start the query thread\n");
    return false;
  }
  queriers_.push_back(std::move(querier));
  return true;
}

void HostRun::StopQuerier() {
  // Reaches the newest querier alone, so a running one has to be stopped before StartQuerier adds
  // another.
  if (!queriers_.empty()) queriers_.back()->Stop();
}

bool HostRun::PrintQueries() {
  if (queriers_.empty()) return true;
  std::vector<const Querier*> all;
  for (auto& q : queriers_) all.push_back(q.get());
  std::vector<QueryFigures> figures = MergeFigures(all);
  printf("queries from a second thread, every %llu ms:\n", behaviour_.queryIntervalMs);
  PrintFigures(figures);
  return NoneFailed(figures);
}

void HostRun::WriteQueryTimes(FILE* file) {
  if (file == nullptr) return;
  for (auto& querier : queriers_) {
    for (const QueryFigures& f : querier->Figures()) {
      // callsUs and callsAt are parallel: entry i of both belongs to the same call. qpc_ns goes
      // through CounterNs as in BufferTimingLine, which puts both kinds of line on one time scale.
      for (size_t i = 0; i < f.callsUs.size(); ++i)
        fprintf(file, "%s\n",
                JsonLine()
                    .Add("query", f.kind->key)
                    .Add("us", f.callsUs[i])
                    .Add("qpc_ns", CounterNs(f.callsAt[i]))
                    .Str()
                    .c_str());
    }
  }
}
