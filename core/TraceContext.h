// A library's connection to the trace file, and the line writers every library uses.
//
// Lines are collected per thread (TraceSlotTable) and written as one block, closed by a
// "thread id: <tid>" line and an empty line, when the entry point calls Flush. Every writer first
// checks that the context is bound and the file open, and otherwise returns at once without
// formatting or claiming a slot, so tracing costs little when no -log was given.
//
// Indentation: titles and free messages none; argument lines TraceIndent1; record fields under an
// argument TraceIndent2 (TraceIndent3 one deeper). Real numbers: 3 significant digits, general
// format ("1.23e+03"); the precision stays on the thread's stream.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/SurfaceFormat.h"
#include "core/TraceWriters.h"
#include "core/vexaStatus.h"

class TraceFile;
class TraceSlotTable;
struct TraceSlot;
struct vexaDeviceSurfaceBuffer;

inline constexpr const char* TraceIndent1 = "\t";
inline constexpr const char* TraceIndent2 = "\t\t";
inline constexpr const char* TraceIndent3 = "\t\t\t";

// "0x" and 16 upper-case hexadecimal digits of the address (the form of every pointer line).
std::string FormatPointer(const void* pointer);

class TraceContext {
 public:
  // Unbound, no table: the temporaries that entry points attach to a library context.
  TraceContext() noexcept = default;
  // Bound to `file` with a table of its own (the core context).
  explicit TraceContext(TraceFile* file);
  // Unbound with a table of its own (the library contexts before their library's initialisation).
  struct OwnTable {};
  explicit TraceContext(OwnTable);
  TraceContext(const TraceContext&) = delete;
  TraceContext& operator=(const TraceContext&) = delete;
  ~TraceContext();  // Detach(); never throws

  // Takes the source's file (adding a reference) when this context has none, and shares the
  // source's slot table (deleting an owned one); copies the enabled flag.
  void Attach(const TraceContext& source);
  // Drops the file reference (closing the file with the last one) and an owned table. Idempotent.
  void Detach() noexcept;
  void SetEnabled(bool enabled) noexcept { enabled_ = enabled; }
  bool IsEnabled() const noexcept { return enabled_; }

  // True when lines written now would reach the file: bound, with a table, and the file open.
  bool IsActive() const noexcept;
  // The slot table in use (shared after Attach), for diagnostics; may be null.
  TraceSlotTable* GetSlotTable() const noexcept { return slots_; }

  // Writes the calling thread's collected lines as one block when active; otherwise nothing.
  void Flush() noexcept;
  void FlushTraceBlock() noexcept;

  // The calling thread's slot, or null (inactive context or full table). A caller that formats
  // its own lines appends them to slot->lineStream, each ending with '\n', then calls EndTraceLine.
  TraceSlot* BeginTraceLine() noexcept;
  void EndTraceLine() noexcept {}

  // Line writers (no-ops unless IsActive()).
  void WriteMessage(std::string_view text) noexcept;                       // text
  void WriteNameValue(std::string_view name, std::string_view text) noexcept;  // name: text
  void WriteFloat(std::string_view name, float value) noexcept;            // \tname: 1.23e+03
  void WriteDouble(std::string_view name, double value) noexcept;          // \tname: 0.5
  void WriteInt(std::string_view name, int32_t value) noexcept;            // \tname: -5
  void WriteUnsigned(std::string_view name, uint64_t value) noexcept;      // \tname: 5
  void WriteBool(std::string_view name, bool value) noexcept;              // \tname: true
  void WriteStatus(std::string_view name, int status) noexcept;            // \tname: VEXA_OK
  void WritePointer(std::string_view name, const void* pointer) noexcept;  // \tname: 0x00..
  // "\tname failure: <CUDA error text>" (or "\tname: cudaSuccess" for 0), then an empty line.
  void WriteCudaStatus(std::string_view name, int cudaError) noexcept;
  // Allocated component memory (when not 0) and the selected device's free memory via NVML.
  void WriteMemoryUsage(uint64_t allocatedBytes) noexcept;
  void WriteSurfaceFormat(std::string_view name, vexaSurfaceFormat_t format) noexcept;
  // "\tname: NULL", or six lines describing the record.
  void WriteSurfaceBuffer(std::string_view name, const vexaDeviceSurfaceBuffer* surface) noexcept;

 private:
  TraceFile* file_ = nullptr;
  TraceSlotTable* slots_ = nullptr;
  bool ownsSlots_ = false;
  bool enabled_ = false;
};

// The core's context, bound to the trace file from start-up; the data-transfer library and the
// core's own checks write to it.
TraceContext& GetCoreTraceContext();
// The encoder's and decoder's library contexts: unbound until their library's initialisation
// attaches them to the core context (the SDK context's coreTrace).
TraceContext& GetEncoderTraceContext();
TraceContext& GetDecoderTraceContext();

// RAII form of an entry point's temporary context: attached to the library context for the
// call's lifetime and detached on every way out, so the file's reference count stays balanced.
class ScopedTraceContext {
 public:
  explicit ScopedTraceContext(const TraceContext& library) { context_.Attach(library); }
  ScopedTraceContext(const ScopedTraceContext&) = delete;
  ScopedTraceContext& operator=(const ScopedTraceContext&) = delete;
  ~ScopedTraceContext() { context_.Detach(); }
  TraceContext& Get() noexcept { return context_; }
  TraceContext* operator->() noexcept { return &context_; }
  operator TraceContext&() noexcept { return context_; }

 private:
  TraceContext context_;
};
