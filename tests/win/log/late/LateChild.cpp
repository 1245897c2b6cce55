// The process that ends while its threads log, with a module loaded before
// the log library that logs from its own detach: argv[1] is the file that
// module writes once its call has returned. Exits with 5.
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "LateCaller.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 2 || !LateCallerArm(argv[1])) return 1;
  constexpr int kBusyThreads = 4;
  static std::atomic<int> logging{0};
  for (int t = 0; t < kBusyThreads; ++t) {
    std::thread([] {
      LateCallerLog("busy thread");
      ++logging;
      for (;;) LateCallerLog("busy thread");
    }).detach();
  }
  while (logging < kBusyThreads) Sleep(1);
  ExitProcess(5);
}
