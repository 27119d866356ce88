/*
 * Dumps an export parameter record as one or two lines in the core context, or does nothing while
 * that context is inactive.
 */
#include "core/TraceWriters.h"

#include "core/TraceContext.h"

void TraceExportParameterFields(bool present, int32_t convert) noexcept {
  TraceContext& trace = GetCoreTraceContext();
  if (!trace.IsActive()) return;
  if (!present) {
    trace.WriteMessage("\tvexaExportParameters_t: NULL");
    return;
  }
  trace.WriteMessage("\tvexaExportParameters_t:");
  const char* name = convert == 0 ? "none" : convert == 1 ? "BGR" : "Other";
  trace.WriteNameValue("\t\tconvert", name);
}
