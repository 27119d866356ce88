/*
 * Guards one C file handle and its reference count with a mutex. The public operations take the
 * lock themselves and CloseLocked expects it to be held, since the mutex is not recursive.
 */
#include "core/TraceFile.h"

#include "core/vexaException.h"

TraceFile::~TraceFile() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void TraceFile::Open(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  // A null path fails like an unopenable one; by then the previous file is already closed.
  std::FILE* file = path ? std::fopen(path, "w+") : nullptr;
  if (!file) throw vexaException(VEXA_IO_ERROR, "TraceFile", 48);
  file_ = file;
  open_.store(true, std::memory_order_release);
}

void TraceFile::WriteBlock(std::string_view text) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!file_) return;
  // Write errors (a full disk) lose trace text silently.
  (void)std::fwrite(text.data(), 1, text.size(), file_);
  (void)std::fflush(file_);
}

void TraceFile::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

void TraceFile::CloseLocked() noexcept {
  if (!file_) return;
  // Lowered before the handle goes away, so new writers stop early; one already past the test
  // finds file_ null in WriteBlock.
  open_.store(false, std::memory_order_release);
  (void)std::fflush(file_);
  (void)std::fclose(file_);
  file_ = nullptr;
}

void TraceFile::AddReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++references_;
}

void TraceFile::RemoveReference() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (references_ > 0) --references_;
  if (references_ == 0) CloseLocked();
}

int TraceFile::GetReferences() {
  std::lock_guard<std::mutex> lock(mutex_);
  return references_;
}
