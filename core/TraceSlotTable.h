// Per-thread line buffers of the trace: one slot per writing thread, at most 256 threads.
#pragma once

#include <mutex>
#include <sstream>
#include <string>

struct TraceSlot {
  std::string threadKey;          // decimal thread id of the owner; empty while free
  std::ostringstream lineStream;  // lines since the owner's last flush; only the owner touches it
};

class TraceSlotTable {
 public:
  static constexpr int kCapacity = 256;

  TraceSlotTable() = default;
  TraceSlotTable(const TraceSlotTable&) = delete;
  TraceSlotTable& operator=(const TraceSlotTable&) = delete;

  // Index of the slot keyed `key`, or -1. Under the table's mutex.
  int Find(const std::string& key);
  // Claims the next free slot for `key` (emptying its stream) and returns its index, or -1 when
  // every slot is taken. Under the table's mutex.
  int Add(const std::string& key);
  // The calling thread's slot (found or claimed), or null when the table is full: such a thread's
  // lines are dropped, never written into another thread's slot.
  TraceSlot* SelectForCurrentThread();
  int GetCount();

 private:
  std::mutex mutex_;
  TraceSlot slots_[kCapacity];
  int count_ = 0;
};

// Decimal text of the calling thread's kernel thread id (cached per thread).
const std::string& GetThreadIdText();
