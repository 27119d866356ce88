// The folder-mode task producer: one thread lists the mask and queues every file -repeat times in
// a row, numbering the outputs 0, 1, 2, ... over all files and repetitions.
#pragma once
#include <cstdint>
#include <string>

#include "demo/IAsyncFileReader.h"
#include "demo/PipelineThreads.h"

class AsyncReaderTaskEnqueuer {
 public:
  virtual ~AsyncReaderTaskEnqueuer() = default;
  virtual void Run() = 0;
};

class AsyncReaderTaskEnqueuerForDirWithRepeat : public AsyncReaderTaskEnqueuer {
 public:
  explicit AsyncReaderTaskEnqueuerForDirWithRepeat(PipelineState& state) : state_(state), thread_(state) {}
  // Starts the thread, which runs Run and then passes the end mark, also when Run failed.
  void Start(const std::string& mask, const std::string& outputPattern, uint32_t repeat, IAsyncFileReader& reader);
  // Lists the mask and queues its files ("No input files found" when there is none).
  void Run() override;
  void Join() { thread_.Join(); }

 private:
  PipelineState& state_;
  IAsyncFileReader* reader_ = nullptr;
  uint32_t repeat_ = 1;
  std::string mask_;
  std::string outputPattern_;
  PipelineThreads thread_;
};
