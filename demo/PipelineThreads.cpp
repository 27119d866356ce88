/*
 * Runs a stage's threads with RunThreadGuarded around their work, because an exception leaving a
 * std::thread's function would terminate the program.
 */
#include "demo/PipelineThreads.h"

#include <cstdio>
#include <exception>
#include <new>

PipelineThreads::~PipelineThreads() {
  bool running = false;
  for (const std::thread& t : threads_) running = running || t.joinable();
  // A stage that was already joined must not stop the run. Otherwise the stop comes before Join,
  // which could wait forever for a thread asleep in a ring.
  if (running) state_.Stop();
  Join();
}

void PipelineThreads::Start(uint32_t count, std::function<void(uint32_t)> body, std::function<void(uint32_t)> after) {
  for (uint32_t i = 0; i < count; ++i)
    threads_.emplace_back([this, i, body, after] {
      RunThreadGuarded(state_, "pipeline thread", [&] { body(i); });
      // Reached even when body threw, since the first guard swallows the exception; the second
      // covers after itself.
      if (after) RunThreadGuarded(state_, "pipeline thread", [&] { after(i); });
    });
}

void PipelineThreads::Join() {
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
}

void RunThreadGuarded(PipelineState& state, const char* what, const std::function<void()>& body) {
  try {
    // std::bad_alloc is also a std::exception, so its handler has to come first.
    body();
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "Memory allocation failed in %s: %s\n", what, e.what());
    state.Fail(VEXA_INSUFFICIENT_HOST_MEMORY);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failure in %s: %s\n", what, e.what());
    state.Fail(VEXA_UNRECOGNIZED_ERROR);
  } catch (...) {
    std::fprintf(stderr, "Failure in %s\n", what);
    state.Fail(VEXA_UNRECOGNIZED_ERROR);
  }
}
