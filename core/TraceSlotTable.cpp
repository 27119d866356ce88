#include "core/TraceSlotTable.h"

#include <sys/syscall.h>
#include <unistd.h>

int TraceSlotTable::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (int i = 0; i < count_; ++i) {
    if (slots_[i].threadKey == key) return i;
  }
  return -1;
}

int TraceSlotTable::Add(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Another caller cannot add the same key: a key belongs to one thread, and only that thread adds it.
  if (count_ >= kCapacity) return -1;
  TraceSlot& slot = slots_[count_];
  slot.threadKey = key;
  slot.lineStream.str(std::string());
  slot.lineStream.clear();
  return count_++;
}

TraceSlot* TraceSlotTable::SelectForCurrentThread() {
  const std::string& key = GetThreadIdText();
  int i = Find(key);
  if (i < 0) i = Add(key);
  // A full table leaves the thread without a slot: its lines are dropped.
  return i >= 0 ? &slots_[i] : nullptr;
}

int TraceSlotTable::GetCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

const std::string& GetThreadIdText() {
  thread_local const std::string text = std::to_string(static_cast<long>(::syscall(SYS_gettid)));
  return text;
}
