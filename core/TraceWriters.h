// Trace dumps of records that other libraries own (written to the core context).
#pragma once

#include <cstdint>

// "\tvexaExportParameters_t: NULL", or "\tvexaExportParameters_t:" and
// "\t\tconvert: none|BGR|Other" (0, 1, anything else).
void TraceExportParameterFields(bool present, int32_t convert) noexcept;

// Dumps an export parameter record (any record with an int32 `convert` field; the record itself
// belongs to the data-transfer library).
template <class ExportParameters>
void TraceExportParameters(const ExportParameters* parameters) noexcept {
  TraceExportParameterFields(parameters != nullptr, parameters ? static_cast<int32_t>(parameters->convert) : 0);
}
