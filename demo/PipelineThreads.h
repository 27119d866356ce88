// The threads of one stage of a multithreaded run. Every body runs behind a guard that turns
// anything thrown into a failure of the run; a stage that is destroyed with threads still running
// (an error unwinding the run) stops the run and joins them, so no thread is ever left joinable.
#pragma once
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "demo/PipelineState.h"

class PipelineThreads {
 public:
  explicit PipelineThreads(PipelineState& state) : state_(state) {}
  ~PipelineThreads();
  PipelineThreads(const PipelineThreads&) = delete;
  PipelineThreads& operator=(const PipelineThreads&) = delete;

  // Starts count threads running body(index) under the guard; `after` runs on each thread when
  // its body has ended, thrown or not (a producer finishing its role). A thread that cannot be
  // started throws std::system_error; the ones already started keep running until joined.
  void Start(uint32_t count, std::function<void(uint32_t)> body, std::function<void(uint32_t)> after = {});
  // Joins in index order.
  void Join();

 private:
  PipelineState& state_;
  std::vector<std::thread> threads_;
};

// Runs body; anything it throws is reported on the standard error stream under `what` and
// becomes a failure of the run (VEXA_INSUFFICIENT_HOST_MEMORY for std::bad_alloc).
void RunThreadGuarded(PipelineState& state, const char* what, const std::function<void()>& body);
