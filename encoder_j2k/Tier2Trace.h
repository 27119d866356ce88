// The one trace hook of the Tier-2 writers: an error line to the encoder's trace context.
#pragma once

class TraceContext;

// Writes text as one trace line through trace; does nothing when trace is null or no
// trace file is open.
void TraceTier2Line(TraceContext* trace, const char* text);
