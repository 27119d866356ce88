#include "platform/win/PerformanceCounter.h"

#include <time.h>

// CLOCK_MONOTONIC in nanoseconds: never steps back, unaffected by wall-clock changes.
bool QueryPerformanceCounter(int64_t* count) {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  *count = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  return true;
}

bool QueryPerformanceFrequency(int64_t* countsPerSecond) {
  *countsPerSecond = 1000000000LL;
  return true;
}
