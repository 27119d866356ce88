// Host interval timer over the performance counter.
#pragma once
#include <cstdint>

struct HostTimer {
  int64_t frequency = 0;  // counts per second
  int64_t startCount = 0;
  int64_t stopCount = 0;

  static HostTimer Create();
  void Start();
  // Stores the stop count and returns the seconds since Start.
  double Elapsed();
};
