// The input side of a multithreaded run, as the task producer and the run driver see it.
#pragma once
#include "demo/ReaderTask.h"

class IAsyncFileReader {
 public:
  virtual ~IAsyncFileReader() = default;
  // Queues one task; nullptr is the end mark. Called from the task producer's thread only.
  virtual void Enqueue(const ReaderTask* task) = 0;
  virtual void Join() = 0;
};
