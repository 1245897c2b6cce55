// Elapsed time from the performance counter. GetTickCount is advanced in
// steps and may read a step short of a wait that has really passed, so a
// check that a pause took place measures with this instead.
#pragma once

#include <windows.h>

// The performance counter in seconds.
inline double MonotonicSeconds() {
  static const LARGE_INTEGER frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(frequency.QuadPart);
}

class Stopwatch {
 public:
  Stopwatch() { QueryPerformanceCounter(&start_); }
  DWORD ElapsedMs() const {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<DWORD>((now.QuadPart - start_.QuadPart) * 1000 / frequency.QuadPart);
  }

 private:
  LARGE_INTEGER start_;
};
