// Trace dumps of the encoder's parameter records, written by create and transform.
#pragma once

#include "encoder_j2k/vexaEncoderJ2kRecords.h"

class TraceContext;

// "\tvexaEncoderJ2kStaticParameters_t:" and one "\t\t<label>: <value>" line per traced field
// (memory limit, minimum device memory, dynamic allocation, sequential tiles and tile
// threads are not traced); a null record gives "\tvexaEncoderJ2kStaticParameters_t: NULL".
void TraceEncoderStaticParameters(TraceContext& trace, const vexaEncoderJ2kStaticParameters_t* parameters);

// The same for the per-image record (the comment is not traced).
void TraceEncoderDynamicParameters(TraceContext& trace, const vexaEncoderJ2kDynamicParameters_t* parameters);
