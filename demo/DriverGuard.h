// The outermost frame of every run: nothing thrown may end the program, so allocation failures
// and the like become statuses with their message.
#pragma once
#include <cstdio>
#include <exception>
#include <new>

#include "core/vexaStatus.h"

// Runs `run`; std::bad_alloc gives "Memory allocation failed: ..." and
// VEXA_INSUFFICIENT_HOST_MEMORY, any other standard exception "<what> failed: ..." and
// VEXA_UNRECOGNIZED_ERROR.
template <class F>
vexaStatus_t RunGuarded(const char* what, F&& run) {
  try {
    return run();
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "Memory allocation failed: %s\n", e.what());
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", what, e.what());
    return VEXA_UNRECOGNIZED_ERROR;
  }
}
