// Split of interleaved 16-bit RGB into three planes (import of RGB12 / RGB16).
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"

// Queues ColorChannelSplitKernel on the calling thread's per-thread default stream. Pitches are in
// 32-bit words; the rows of plane k start at r, g, b with planePitchWords words each. Does not read
// the launch error. Width and height must be above 0.
void LaunchColorChannelSplit(uint32_t* r, uint32_t* g, uint32_t* b, uint32_t planePitchWords, const uint32_t* source,
                             uint32_t sourcePitchWords, uint32_t width, uint32_t height);

// Launcher "Color channel Splitter": VEXA_RGB12 / VEXA_RGB16 only (else VEXA_INTERNAL_ERROR);
// pitches in bytes (multiples of 4); an empty image launches nothing; a launch error is traced
// under the label and thrown as VEXA_INTERNAL_ERROR.
void GPUColorChannelSplitter(vexaSurfaceFormat_t format, void* r, void* g, void* b, uint32_t planePitch,
                             const void* source, uint32_t sourcePitch, uint32_t width, uint32_t height);
