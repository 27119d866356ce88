// Packing of 4-byte BGRX pixels into 3-byte RGB pixels (BGRX8 import).
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"

// Queues BGRXPackerKernel<32,16,2> on the calling thread's per-thread default stream. Pitches are
// in 32-bit words. Does not read the launch error. Width and height must be above 0.
void LaunchBGRXPacker(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* source,
                      uint32_t sourcePitchWords, uint32_t width, uint32_t height);

// Launcher "GPUBGRXPacker": VEXA_BGRX8 only (else VEXA_INTERNAL_ERROR); pitches in bytes
// (multiples of 4); an empty image launches nothing; a launch error is traced under the label and
// thrown as VEXA_INTERNAL_ERROR.
void GPUBGRXPacker(vexaSurfaceFormat_t format, void* destination, uint32_t destinationPitch, const void* source,
                   uint32_t sourcePitch, uint32_t width, uint32_t height);
