// Host buffer sizes of the multithreaded runs' pools.
#pragma once
#include <cstdint>

#include "core/SurfaceFormat.h"

// Bytes of one host image of the format at the given size, by the largest of the rules that
// fill such buffers: the surface buffer size, the surface pitch (also of the format's interleaved
// form, which an export of a planar surface delivers) and the image loaders' rows rounded up to 4
// bytes.
uint64_t HostImageBytes(vexaSurfaceFormat_t format, uint32_t width, uint32_t height);
