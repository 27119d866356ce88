/*
 * Collects trace lines in a stream per thread and hands a thread's text to the shared file as one
 * block. A writer gets its thread's slot from BeginTraceLine, appends to the slot's stream and
 * returns quietly when there is no slot; the text reaches the file at the next flush. The file is
 * reference-counted between contexts, but a slot table has a single owner and attached contexts
 * merely borrow it, so the owner must outlive their use of it. Exceptions are caught inside the
 * noexcept writers, so a failed line is lost rather than reported.
 */
#include "core/TraceContext.h"

#include <cinttypes>
#include <cstdio>

#include "core/DeviceSurfaceBuffer.h"
#include "core/GlobalDeviceState.h"
#include "core/StatusNames.h"
#include "core/TraceFile.h"
#include "core/TraceSlotTable.h"
#include "platform/cuda/vexa_cuda.h"

std::string FormatPointer(const void* pointer) {
  // Room for "0x", 16 digits and the terminating zero.
  char text[2 + 16 + 1];
  std::snprintf(text, sizeof(text), "0x%016" PRIX64, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)));
  return text;
}

TraceContext::TraceContext(TraceFile* file) : file_(file), slots_(new TraceSlotTable), ownsSlots_(true) {
  if (file_) file_->AddReference();
}

TraceContext::TraceContext(OwnTable) : slots_(new TraceSlotTable), ownsSlots_(true) {}

TraceContext::~TraceContext() { Detach(); }

void TraceContext::Attach(const TraceContext& source) {
  if (&source == this) return;
  // A context that already has a file keeps it and takes no second reference, so that Detach,
  // which drops just one, stays balanced.
  if (!file_ && source.file_) {
    file_ = source.file_;
    file_->AddReference();
  }
  // The comparison keeps a repeated Attach from deleting or replacing a table that is already
  // shared. After the switch ownsSlots_ is false, which stops Detach from deleting the source's
  // table.
  if (source.slots_ != slots_) {
    if (ownsSlots_) delete slots_;
    slots_ = source.slots_;
    ownsSlots_ = false;
  }
  enabled_ = source.enabled_;
}

void TraceContext::Detach() noexcept {
  if (file_) {
    // RemoveReference locks a mutex, which can throw, and an exception leaving this noexcept
    // method would end the process.
    try {
      file_->RemoveReference();
    } catch (...) {
    }
    file_ = nullptr;
  }
  if (ownsSlots_) delete slots_;
  // Clearing the pointers and the ownership flag makes a second Detach harmless, as happens when
  // ScopedTraceContext detaches before its member's destructor does.
  slots_ = nullptr;
  ownsSlots_ = false;
}

bool TraceContext::IsActive() const noexcept { return file_ && slots_ && file_->IsOpen(); }

TraceSlot* TraceContext::BeginTraceLine() noexcept {
  if (!IsActive()) return nullptr;
  try {
    // Looking up a slot locks the table and may allocate a key, so it can throw; the caller then
    // sees null, as with a full table.
    return slots_->SelectForCurrentThread();
  } catch (...) {
    return nullptr;
  }
}

void TraceContext::Flush() noexcept {
  if (IsActive()) FlushTraceBlock();
}

// Unlike Flush, this does not test whether the file is open. With a closed file WriteBlock drops
// the text and the slot is emptied all the same, whereas Flush would leave the lines pending.
void TraceContext::FlushTraceBlock() noexcept {
  if (!file_ || !slots_) return;
  try {
    TraceSlot* slot = slots_->SelectForCurrentThread();
    if (!slot) return;
    std::ostringstream& s = slot->lineStream;
    // An empty stream reports position 0, so a thread that wrote nothing adds no block holding
    // just its id.
    if (s.tellp() <= 0) return;
    s << "thread id: " << slot->threadKey << "\n\n";
    // The view points into the stream's own buffer, so it has to be written before the stream is
    // emptied below.
    file_->WriteBlock(s.view());
    // Emptied without touching its formatting state (a precision set by a writer stays).
    s.str(std::string());
    // Replacing the text does not reset the error flags; this does, so that later lines are
    // accepted.
    s.clear();
  } catch (...) {
  }
}

namespace {

// Appends one line to the calling thread's slot when the context is active. `emit` writes the
// line's text (without the final line feed) to the stream.
template <class Emit>
void WriteLine(TraceContext& context, Emit&& emit) noexcept {
  TraceSlot* slot = context.BeginTraceLine();
  if (!slot) return;
  try {
    // No lock is held while formatting, because the slot belongs to the calling thread alone.
    emit(slot->lineStream);
    slot->lineStream << '\n';
  } catch (...) {
  }
}

}  // namespace

void TraceContext::WriteMessage(std::string_view text) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << text; });
}

void TraceContext::WriteNameValue(std::string_view name, std::string_view text) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << name << ": " << text; });
}

void TraceContext::WriteFloat(std::string_view name, float value) noexcept {
  WriteLine(*this, [&](std::ostream& s) {
    s.precision(3);
    s << TraceIndent1 << name << ": " << value;
  });
}

void TraceContext::WriteDouble(std::string_view name, double value) noexcept {
  WriteLine(*this, [&](std::ostream& s) {
    s.precision(3);
    s << TraceIndent1 << name << ": " << value;
  });
}

void TraceContext::WriteInt(std::string_view name, int32_t value) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << value; });
}

void TraceContext::WriteUnsigned(std::string_view name, uint64_t value) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << value; });
}

void TraceContext::WriteBool(std::string_view name, bool value) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << (value ? "true" : "false"); });
}

void TraceContext::WriteStatus(std::string_view name, int status) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << GetStatusTraceName(status); });
}

void TraceContext::WritePointer(std::string_view name, const void* pointer) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << FormatPointer(pointer); });
}

// Appends to the slot directly because its text ends with two line feeds, while WriteLine adds
// one.
void TraceContext::WriteCudaStatus(std::string_view name, int cudaError) noexcept {
  TraceSlot* slot = BeginTraceLine();
  if (!slot) return;
  try {
    std::ostringstream& s = slot->lineStream;
    if (cudaError != 0) {
      const char* text = cudaGetErrorString(static_cast<cudaError_t>(cudaError));
      // Streaming a null character pointer is not allowed, hence the empty text in its place.
      s << TraceIndent1 << name << " failure: " << (text ? text : "") << "\n\n";
    } else {
      s << TraceIndent1 << name << ": cudaSuccess\n\n";
    }
  } catch (...) {
  }
}

void TraceContext::WriteMemoryUsage(uint64_t allocatedBytes) noexcept {
  // Tested first: without a trace the GPU is not queried.
  if (!IsActive()) return;
  // Integer division drops the remainder: 1536 bytes are shown as 1 KB, and 1000 bytes as 0.
  if (allocatedBytes != 0) WriteUnsigned("allocated component memory, KB", allocatedBytes / 1024);
  nvmlDevice_t device = GetGlobalDeviceState().nvmlDevice;
  nvmlMemory_t memory{};
  // The handle is tested first, so NVML is not queried without a device; a missing handle and a
  // failed query both end in the message below.
  if (device && nvmlDeviceGetMemoryInfo(device, &memory) == NVML_SUCCESS) {
    WriteUnsigned("available memory (CUDA), KB", static_cast<uint64_t>(memory.free) / 1024);
  } else {
    nvmlShutdown();
    WriteMessage("Cannot get available memory (CUDA), KB");
  }
}

void TraceContext::WriteSurfaceFormat(std::string_view name, vexaSurfaceFormat_t format) noexcept {
  WriteLine(*this, [&](std::ostream& s) { s << TraceIndent1 << name << ": " << GetSurfaceFormatName(format); });
}

void TraceContext::WriteSurfaceBuffer(std::string_view name, const vexaDeviceSurfaceBuffer* surface) noexcept {
  TraceSlot* slot = BeginTraceLine();
  if (!slot) return;
  try {
    std::ostringstream& s = slot->lineStream;
    if (!surface) {
      s << TraceIndent1 << name << ": NULL\n";
      return;
    }
    s << TraceIndent1 << name << ":\n";
    s << TraceIndent2 << "pointer: " << FormatPointer(surface) << '\n';
    // Written as the enum's number, not its name: RGB12 appears here as 7, but as "RGB12" in
    // WriteSurfaceFormat.
    s << TraceIndent2 << "surface format: " << static_cast<int32_t>(surface->format) << '\n';
    s << TraceIndent2 << "pitch alignment: " << surface->pitchAlignment << '\n';
    s << TraceIndent2 << "max size: width = " << surface->maxWidth << ", height = " << surface->maxHeight
      << ", pitch = " << surface->maxPitch << '\n';
    s << TraceIndent2 << "current size: width = " << surface->width << ", height = " << surface->height
      << ", pitch = " << surface->pitch << '\n';
  } catch (...) {
  }
}
