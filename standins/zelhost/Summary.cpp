/*
 * Prints a call's result and the closing count of headers as plain text for a person to read.
 */
#include "Summary.h"

#include <cstdio>
#include <string>

void ReportResult(const char* what, DWORD result) {
  std::string name = ResultName(result);
  printf("%s -> %lu%s%s\n", what, result, name.empty() ? "" : " ", name.c_str());
}

// The missing ids are those of the given direction, while the totals cover the whole book. Unlike
// in ScriptRunner::AllReturnedCleanly, one header out of order is enough to fail.
bool PrintHeaderSummary(HeaderBook& book, Direction direction) {
  BookTotals totals = book.Totals();
  std::vector<int> missing = book.Outstanding(direction);
  std::string ids;
  for (int id : missing) ids += (ids.empty() ? "" : " ") + std::to_string(id);
  printf("headers handed over: %u\n", totals.handedOver);
  printf("headers returned exactly once: %u\n", totals.returnedOnce);
  printf("headers returned again (duplicates): %u\n", totals.duplicates);
  printf("unknown headers returned: %u\n", totals.unknown);
  printf("headers returned out of order: %u\n", totals.outOfOrder);
  // Two missing headers print as 2 (ids 3 7).
  printf("headers missing: %zu%s%s\n", missing.size(), missing.empty() ? "" : " (ids ",
         missing.empty() ? "" : (ids + ")").c_str());
  bool clean = missing.empty() && totals.duplicates == 0 && totals.unknown == 0 && totals.outOfOrder == 0;
  printf("every header returned exactly once: %s\n", clean ? "yes" : "no");
  return clean;
}
