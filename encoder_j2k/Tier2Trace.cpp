#include "encoder_j2k/Tier2Trace.h"

#include "core/TraceContext.h"

void TraceTier2Line(TraceContext* trace, const char* text) {
  // Without a context of the current call the line goes to the encoder's own context,
  // where the next entry point's first flush writes it out.
  (trace ? *trace : GetEncoderTraceContext()).WriteMessage(text);
}
