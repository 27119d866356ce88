#include "encoder_j2k/Tier1Trace.h"

#include "core/TraceContext.h"

// Lines join the calling thread's pending block of the entry point that runs the stage.
void Tier1TraceLine(const char* text, bool flushNow) {
  TraceContext& trace = GetEncoderTraceContext();
  if (!trace.IsActive()) return;
  trace.WriteMessage(text);
  if (flushNow) trace.Flush();
}

void Tier1TraceValue(const char* name, double value) {
  TraceContext& trace = GetEncoderTraceContext();
  if (!trace.IsActive()) return;
  trace.WriteFloat(name, static_cast<float>(value));
  trace.Flush();
}
