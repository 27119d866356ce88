// Trace lines of the Tier-1, rate-control and gathering stages, written through the encoder
// library's trace context (nothing is written while no trace file is open).
#pragma once

// A line of its own; flushNow writes the thread's pending lines at once (for messages that
// must reach the file even if the stage fails later).
void Tier1TraceLine(const char* text, bool flushNow = false);
// The trace's indented name-value line with a 3-significant-digit value, flushed at once.
void Tier1TraceValue(const char* name, double value);
