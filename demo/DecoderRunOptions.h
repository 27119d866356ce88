// The options of a decoding run as its first image requires them.
#pragma once
#include <cstddef>

#include "core/vexaStatus.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"
#include "demo/J2kDecoderOptions.h"

// Prints the first image's comment; raises the maximum size (and, for a tiled image, the maximum
// tile size) to the image's; gives an untiled image the maximum size as its tile size; takes its surface format (with -forceTo8bits I8 or RGB8, in the
// information too); defaults the window to the whole maximum size; raises -repeat to the batch
// size when fewer images than one batch would be decoded.
void AdjustDecoderOptions(J2kDecoderOptions& options, vexaJ2kImageInfo_t& info, size_t inputs);

// A folder run must number its outputs: without "*" in -o every image would overwrite the last
// (unless -discard). VEXA_INVALID_VALUE with its message.
vexaStatus_t CheckDecoderOutputTemplate(const J2kDecoderOptions& options);
