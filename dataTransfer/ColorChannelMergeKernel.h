// Merge of three 16-bit sample planes into interleaved RGB (export of RGB12 / RGB16 planar).
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"

// Queues ColorChannelMergeKernel<sampleBits> (12 or 16) on the calling thread's per-thread default
// stream. Pitches are in 32-bit words. Does not read the launch error. Width and height must be
// above 0.
void LaunchColorChannelMerge(int sampleBits, uint32_t* destination, uint32_t destinationPitchWords,
                             const uint32_t* r, const uint32_t* g, const uint32_t* b, uint32_t planePitchWords,
                             uint32_t width, uint32_t height);

// Launcher "Color Channel Merger" for a VEXA_RGB12_PLANAR / VEXA_RGB16_PLANAR source (else
// VEXA_INTERNAL_ERROR); pitches in bytes (multiples of 4); an empty image launches nothing; a
// launch error is traced under the label and thrown as VEXA_INTERNAL_ERROR.
void GPUColorChannelMerger(vexaSurfaceFormat_t format, void* destination, uint32_t destinationPitch, const void* r,
                           const void* g, const void* b, uint32_t planePitch, uint32_t width, uint32_t height);
