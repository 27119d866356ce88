// Exchange of the first and third byte of every 3-byte pixel (BGR8 import, RGB8-to-BGR export).
#pragma once

#include <cstdint>

#include "core/SurfaceFormat.h"

// Queues ColorChannelReplaceKernel on the calling thread's per-thread default stream; source may
// equal destination. Pitches are in 32-bit words. Does not read the launch error. Width and height
// must be above 0.
void LaunchColorChannelReplace(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* source,
                               uint32_t sourcePitchWords, uint32_t width, uint32_t height);

// Launcher "GPUColorChannelReplace": pitches in bytes (multiples of 4); an empty image launches
// nothing; a launch error is traced under the label and thrown as VEXA_INTERNAL_ERROR.
void GPUColorChannelReplace(void* destination, uint32_t destinationPitch, const void* source, uint32_t sourcePitch,
                            uint32_t width, uint32_t height);
