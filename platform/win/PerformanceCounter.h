// The high-resolution performance counter the codec times host work with: counts of a monotonic
// clock and their frequency per second. Both calls always succeed and return true.
#pragma once
#include <cstdint>

bool QueryPerformanceCounter(int64_t* count);
bool QueryPerformanceFrequency(int64_t* countsPerSecond);
