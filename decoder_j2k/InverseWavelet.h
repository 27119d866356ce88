// Launchers of the inverse wavelet transforms (ITU-T T.800 Annex F, horizontal pass before
// vertical pass). Each rebuilds a width x height tile-component from its band plane (the
// layout of InverseLifting.h, coarser levels inside the LL area; 9/7 coefficients on the
// T.800 scale) into the output plane (dense, width as pitch, samples still centred on 0),
// level by level from the coarsest, on stream. The band plane is overwritten. Returns the
// first error of a copy, or cudaPeekAtLastError() after the last launch.
//
// InverseCDF53Lifting / InverseCDF97Lifting: direct kernels, any tile-component origin
// (x0, y0) (only the parities matter at each level). levels <= 0 copies the plane.
// IDWT_CDF97: the strip kernel, for origin (0, 0) only (batches of untiled images).
#pragma once

#include <stdint.h>

#include "platform/cuda/vexa_cuda.h"

//
// Each level of the direct launchers runs one of two kernel shapes: the direct block kernels
// GPUs want, or two barrier-free phases (every row, then every run of columns) for devices
// whose block threads are costly to synchronise (the CPU stand-in). Both give the same bits.
enum class InverseKernels { Direct, Phases };
constexpr InverseKernels kDeviceInverseKernels = vexa::kCudaThreadsOnCpu ? InverseKernels::Phases
                                                                         : InverseKernels::Direct;

cudaError_t InverseCDF53Lifting(int32_t* bandPlane, int32_t* outputPlane, int32_t width, int32_t height,
                                int32_t x0, int32_t y0, int32_t levels, cudaStream_t stream,
                                InverseKernels kernels = kDeviceInverseKernels);
cudaError_t InverseCDF97Lifting(float* bandPlane, float* outputPlane, int32_t width, int32_t height, int32_t x0,
                                int32_t y0, int32_t levels, cudaStream_t stream,
                                InverseKernels kernels = kDeviceInverseKernels);

// One tile-component for InverseLiftingTiles: its band plane rebuilt into its output plane, with
// the geometry of the launchers above. Jobs of one tile are consecutive and run in their order
// (a job may write into the band plane of the tile's previous job); chains of different tiles
// touch disjoint planes and may run concurrently.
struct InverseTileJob {
  void* band;
  void* out;
  int32_t width, height, x0, y0, levels;
  int32_t tile;
};
// The jobs of a group of tiles, 5/3 (i32 planes) or 9/7 (f32 planes), on stream: job by job with
// the launchers above (Direct, and a lone tile), or, in Phases, the chains of the tiles whose
// regions are small as one launch of one thread per tile (the same bits; per-level launches of
// small tiles cost more than their work). Returns the first error, or cudaPeekAtLastError()
// after the last launch.
cudaError_t InverseLiftingTiles(const InverseTileJob* jobs, int32_t count, bool reversible, cudaStream_t stream,
                                InverseKernels kernels = kDeviceInverseKernels);
cudaError_t IDWT_CDF97(float* bandPlane, float* outputPlane, int32_t width, int32_t height, int32_t levels,
                       cudaStream_t stream);
