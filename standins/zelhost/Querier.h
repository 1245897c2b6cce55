// A thread of the application that asks the open device the dictation
// queries over and over while it streams, as a level meter or a status line
// does, and what it got: calls, failures, the longest call, the values.
#pragma once

#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "AppLock.h"
#include "HostDevice.h"
#include "JsonLine.h"

enum class QueryAnswer {
  Value,  // a DWORD the plug-in writes (param1 its address)
  Time,   // an MMTIME of type TIME_MS (param1 its address, param2 its size)
  Count,  // the result is the count; 0 means the query failed
};

struct QueryKind {
  Direction direction;
  UINT message;
  const char* word;  // the script's word (get's property)
  const char* key;   // the key of its figures, unique over both devices
  QueryAnswer answer;
};

// The queries of a device: wave in VOR level, EOS level, EOS time and device
// count; wave out speed, tone and device count.
std::vector<const QueryKind*> QueriesOf(Direction direction);
// The query of that device by its word ("vorlevel", "numdevs"), or null.
const QueryKind* FindQuery(Direction direction, const std::string& word);

struct QueryFigures {
  const QueryKind* kind = nullptr;
  unsigned long long calls = 0;
  unsigned long long failed = 0;        // result other than 0 (a count of 0)
  DWORD longestMs = 0;                  // the longest call into the plug-in
  std::set<unsigned long long> values;  // distinct answers of the calls that succeeded
  std::vector<DWORD> callsUs;           // every call into the plug-in, in microseconds
  std::vector<LONGLONG> callsAt;        // when each began (QueryPerformanceCounter)
};

class Querier {
 public:
  // Asks `kinds` of `device`, each in turn, then waits intervalMs, until
  // stopped; holds `lock` (may be null) across each call.
  Querier(HostDevice& device, const std::vector<const QueryKind*>& kinds, DWORD intervalMs, AppLock* lock);
  ~Querier();
  Querier(const Querier&) = delete;
  Querier& operator=(const Querier&) = delete;

  bool Start();
  // Ends the thread after its first round and after the call it is in; the
  // figures are complete then.
  void Stop();
  const std::vector<QueryFigures>& Figures() const { return figures_; }

 private:
  static DWORD WINAPI Thread(void* self);
  void Ask(QueryFigures& figures);

  HostDevice& device_;
  DWORD intervalMs_;
  AppLock* lock_;
  std::vector<QueryFigures> figures_;
  HANDLE stop_ = nullptr;
  HANDLE thread_ = nullptr;
};

// The figures of several queriers, one entry per query, in table order.
std::vector<QueryFigures> MergeFigures(const std::vector<const Querier*>& queriers);
// {"vorlevel":{"calls":..,"failed":..,"longest_ms":..,"values":[..]},...}
Json FiguresJson(const std::vector<QueryFigures>& figures);
// One summary line per query, e.g.
// "query WIDM_GETVORLEVEL: 120 calls, 0 failed, longest 3 ms, values 53".
void PrintFigures(const std::vector<QueryFigures>& figures);
// True when no call failed.
bool NoneFailed(const std::vector<QueryFigures>& figures);
