// Trace dumps of the decoder's parameter and image-information records, written by the handle
// interface. A null record gives the record's "NULL" line. Nothing is formatted when the
// context is not active.
#pragma once

#include "decoder_j2k/vexaDecoderJ2kRecords.h"

class TraceContext;

// The static parameters followed by the image-information dump of their record.
void TraceDecoderStaticParameters(TraceContext& trace, const vexaDecoderJ2kStaticParameters_t* parameters) noexcept;
void TraceDecoderDynamicParameters(TraceContext& trace, const vexaDecoderJ2kDynamicParameters_t* parameters) noexcept;
void TraceImageInfo(TraceContext& trace, const vexaJ2kImageInfo_t* info) noexcept;
