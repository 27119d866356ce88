// First GPU stage of the encoder: DC level shift, forward colour transform (RCT / ICT) and
// the chroma box subsampling (TileGrid::SubsampleComponent), from the source surface into
// one dense plane of 32-bit values per component (i32 reversible, f32 irreversible).
//
// Every launcher queues its kernels on stream and returns cudaPeekAtLastError() after the
// last launch (the pending error is left for the encoder's check after Tier-1).
//
// Kernels (source pointer first, then the record): kernel_RCT_RGB_Aligned,
// kernel_ICT_RGB_Aligned, kernel_Reversible_Shift_Aligned, kernel_Irreversible_Shift_Aligned
// with template arguments <flag, N, sample type>: 8-bit sources use the 8-bit records and
// N = 8; 16-bit sources the 16-bit records and N = the coded bit depth (8..16). The flag is
// false except for the ICT instance that rounds its outputs to i32 (see
// ForwardColorTransform). Kernel selection follows the surface's bytes per sample, so a
// 16-bit surface coded with 8 bits still reads 16-bit samples.
//
// Bit depths: sourceBitDepth is the depth the source samples carry (overwriteSurfaceBitDepth
// when set, else the surface format's); codedBitDepth the depth being coded (8..16, else
// VEXA_INVALID_VALUE is thrown). 16-bit samples are shifted right by
// max(0, sourceBitDepth - codedBitDepth) and clamped to the coded range.
#pragma once

#include <stdint.h>

#include "core/SurfaceFormat.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/KernelShapes.h"
#include "platform/cuda/vexa_cuda.h"

struct TileGrid;

// Per-pixel launches: blocks of 256 threads, at most 65280 blocks each.
constexpr int32_t kPixelBlockThreads = 256;
constexpr int32_t kMaxPixelBlocks = 65280;

// Kernel parameter records, passed by value (host and device share the layout).
struct CT_RGB_Param {
  uint64_t count;       // pixels of the tile
  int32_t launchIndex;
  int32_t width;        // tile width in pixels
  int32_t pitch;        // source row pitch in samples (bytes for 8-bit data)
  int32_t reserved;
  int32_t x0, y0;       // carried, not read
  int32_t imageWidth, imageHeight;  // carried, not read
  void* out0;
  void* out1;
  void* out2;
};
// The device pointers of a record, for the CPU build's check of kernel arguments (vexa_cuda.h).
template <class Visit>
void KernelRecordPointers(const CT_RGB_Param& p, Visit&& visit) {
  visit(p.out0);
  visit(p.out1);
  visit(p.out2);
}

struct CT_RGB_Param16 {
  CT_RGB_Param base;
  int32_t dcOffset;     // 2^(coded bit depth - 1)
  int32_t shift;        // right shift of each source sample
  uint64_t planeStride; // distance between source planes in samples
};
template <class Visit>
void KernelRecordPointers(const CT_RGB_Param16& p, Visit&& visit) {
  KernelRecordPointers(p.base, visit);
}

struct Shift_Kernel_Param {
  uint64_t count;       // samples of the component tile
  int32_t launchIndex;
  int32_t width;        // component tile width
  int32_t pitch;        // source row pitch in samples
  int32_t height;       // carried, not read
  int32_t x0, y0, imageWidth, imageHeight;  // carried, not read
  void* out;
  int32_t sampleStride; // distance between two samples of the component in a source row
};
template <class Visit>
void KernelRecordPointers(const Shift_Kernel_Param& p, Visit&& visit) {
  visit(p.out);
}

struct Shift_Kernel_Param16 {
  Shift_Kernel_Param base;
  int32_t dcOffset;
  int32_t shift;
};
template <class Visit>
void KernelRecordPointers(const Shift_Kernel_Param16& p, Visit&& visit) {
  KernelRecordPointers(p.base, visit);
}

// Box average of one component; see TileGrid::SubsampleComponent.
struct Subsampling_Kernel_Param {
  uint64_t count;       // output samples (width x height)
  int32_t launchIndex;
  int32_t width, height;        // output (tile-component) size
  int32_t inWidth, inHeight;    // full-size plane (tile size; pitch = inWidth)
  int32_t dx, dy;               // XRsiz, YRsiz
  int32_t phaseX, phaseY;       // ceil(x0 / dx) * dx - x0 (<= 0): first box start, local
  const void* in;
  void* out;
};
template <class Visit>
void KernelRecordPointers(const Subsampling_Kernel_Param& p, Visit&& visit) {
  visit(p.in);
  visit(p.out);
}

// Three components, RCT (reversible) or ICT (irreversible). With grid.subsampled set the
// components are declared sYCC, so the reversible path codes the ICT matrix rounded to
// integers instead of the RCT (whose outputs are not YCbCr). kernels: the per-pixel kernels
// (Blocks) or one thread per run of pixels (Phases, kernel_ColorTransformRuns), same results.
cudaError_t ForwardColorTransform(const TileGrid& grid, const EncoderTile& tile, void* const* planes,
                                  bool reversible, vexaSurfaceFormat_t format,
                                  int32_t sourceBitDepth, int32_t codedBitDepth,
                                  cudaStream_t stream, KernelShape kernels = kDeviceKernelShape);

// Every component of a source whose components all have the tile's size.
cudaError_t DCLevelShift(const TileGrid& grid, const EncoderTile& tile, void* const* planes,
                         bool reversible, vexaSurfaceFormat_t format, int32_t sourceBitDepth,
                         int32_t codedBitDepth, cudaStream_t stream);

// Every component of a yuvSubsampledFormat source (consecutive planes of the component sizes).
cudaError_t DCLevelShiftPerComponent(const TileGrid& grid, const EncoderTile& tile,
                                     void* const* planes, bool reversible,
                                     vexaSurfaceFormat_t format, int32_t sourceBitDepth,
                                     int32_t codedBitDepth, cudaStream_t stream);

// Calls fn(blocks, launchIndex) for each launch that covers count elements.
template <typename Fn>
void ForEachPixelLaunch(uint64_t count, Fn&& fn) {
  const uint64_t perLaunch = uint64_t{kMaxPixelBlocks} * kPixelBlockThreads;
  int32_t launch = 0;
  for (uint64_t n = count; n > 0; ++launch) {
    const uint64_t blocks = n <= perLaunch ? (n + kPixelBlockThreads - 1) / kPixelBlockThreads
                                           : uint64_t{kMaxPixelBlocks};
    fn(static_cast<uint32_t>(blocks), launch);
    n -= n < blocks * kPixelBlockThreads ? n : blocks * kPixelBlockThreads;
  }
}
