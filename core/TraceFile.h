// The shared trace file: one per process, reference-counted by the TraceContexts bound to it and
// written one whole block at a time under its mutex.
#pragma once

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "core/vexaTrace.h"

class TraceFile {
 public:
  TraceFile() = default;
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;
  ~TraceFile();  // closes a file still open; never throws

  // Opens `path` for writing and reading, truncated; a file already open is closed first.
  // Throws vexaException(VEXA_IO_ERROR, "TraceFile", 48) when it cannot be opened.
  void Open(const char* path);
  // Writes the block with one write and one flush; dropped when no file is open. Errors ignored.
  void WriteBlock(std::string_view text);
  // Flushes and closes; does nothing without an open file.
  void Close();

  // Cheap unlocked test used by every writer before formatting (re-checked under the mutex).
  bool IsOpen() const noexcept { return open_.load(std::memory_order_acquire); }

  void AddReference();
  // Removes one reference; when none remains and a file is open, closes it.
  void RemoveReference();
  int GetReferences();

 private:
  void CloseLocked() noexcept;

  std::mutex mutex_;
  std::FILE* file_ = nullptr;
  std::atomic<bool> open_{false};
  int references_ = 0;
};

// The process's trace file (built before and destroyed after every TraceContext).
TraceFile& GetTraceFile();
