/*
 * Measures seconds as the difference of two performance counter readings over the counter's
 * frequency. A timer not made by Create keeps frequency 0 and reports 0.
 */
#include "demo/HostTimer.h"

#include "platform/win/PerformanceCounter.h"

HostTimer HostTimer::Create() {
  HostTimer timer;
  QueryPerformanceFrequency(&timer.frequency);
  return timer;
}

void HostTimer::Start() { QueryPerformanceCounter(&startCount); }

double HostTimer::Elapsed() {
  QueryPerformanceCounter(&stopCount);
  return frequency > 0 ? static_cast<double>(stopCount - startCount) / static_cast<double>(frequency) : 0.0;
}
