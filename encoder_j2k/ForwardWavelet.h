// Launchers of the forward wavelet transforms (ITU-T T.800 Annex F, vertical pass before
// horizontal pass). Each transforms `levels` levels of a width x height plane from source
// into destination (dense, width as pitch) on stream; the result, in the layout of
// ForwardLifting.h with every coarser level inside the LL area, ends in destination, and
// source is left holding scratch data. Returns cudaPeekAtLastError() after the last launch.
//
// FDWT_CDF53 / FDWT_CDF97: strip kernels, for regions whose origin is (0, 0).
// DirectCDF53Lifting / DirectCDF97Lifting: any origin (x0, y0); only the parities matter.
// Each launcher runs either its block kernels (shared memory and barriers, the shape GPUs want)
// or the two barrier-free phase kernels of PhaseLifting.cu (lifting every column, then every
// row), which give the same bits and suit devices where a block's barriers are expensive.
#pragma once

#include <stdint.h>

#include "encoder_j2k/KernelShapes.h"
#include "platform/cuda/vexa_cuda.h"

// With the phase kernels, the levels from the first whose region has at most this many samples
// on are transformed by one thread (see RunPhaseLevels).
constexpr int64_t kPhaseOneThreadArea = 256 * 256;

cudaError_t FDWT_CDF53(int32_t* source, int32_t* destination, int32_t width, int32_t height,
                       int32_t levels, cudaStream_t stream, KernelShape kernels = kDeviceKernelShape,
                       int64_t oneThreadArea = kPhaseOneThreadArea);
cudaError_t FDWT_CDF97(float* source, float* destination, int32_t width, int32_t height,
                       int32_t levels, cudaStream_t stream, KernelShape kernels = kDeviceKernelShape,
                       int64_t oneThreadArea = kPhaseOneThreadArea);
cudaError_t DirectCDF53Lifting(int32_t* source, int32_t* destination, int32_t width, int32_t height,
                               int32_t x0, int32_t y0, int32_t levels, cudaStream_t stream,
                               KernelShape kernels = kDeviceKernelShape, int64_t oneThreadArea = kPhaseOneThreadArea);
cudaError_t DirectCDF97Lifting(float* source, float* destination, int32_t width, int32_t height,
                               int32_t x0, int32_t y0, int32_t levels, cudaStream_t stream,
                               KernelShape kernels = kDeviceKernelShape, int64_t oneThreadArea = kPhaseOneThreadArea);

// The level loop shared by the launchers: launch(src, dst, W, H, x0, y0) per level, with
// the LL array copied back to the start of the source between levels. honourOrigin: the
// LL size and the next origin follow the parity (direct kernels); otherwise the origin
// stays (0, 0) and the LL is ceil(W / 2) x ceil(H / 2).
using ForwardLevelLaunch = void (*)(void* src, void* dst, int32_t W, int32_t H, int32_t x0, int32_t y0,
                                    cudaStream_t stream);
cudaError_t RunForwardLevels(void* source, void* destination, int32_t width, int32_t height, int32_t x0,
                             int32_t y0, int32_t levels, bool honourOrigin, ForwardLevelLaunch launch,
                             cudaStream_t stream);

// The phase kernels' level loop (T: int32_t for 5/3, float for 9/7), the origin (x0, y0)
// honoured: two launches per level, the copy of each LL back to the source done by the next
// level's column threads; once a level's region has at most oneThreadArea samples, that level
// and the rest go to one thread in one launch (coarse levels are short work that many
// launches would mostly spend handing over).
// firstColumnsLifted: the first level's column phase has been done (LiftFirstColumnsOfPlanes).
template <class T>
cudaError_t RunPhaseLevels(T* source, T* destination, int32_t width, int32_t height, int32_t x0, int32_t y0,
                           int32_t levels, int64_t oneThreadArea, cudaStream_t stream,
                           bool firstColumnsLifted = false);

// The first level's column phase of `planes` planes of one size (the components of a tile),
// planeStride elements apart, in one launch, when RunPhaseLevels would launch it (levels > 0,
// a region above oneThreadArea); returns whether it did. The columns are lifted in place, so
// each plane's RunPhaseLevels then goes on with firstColumnsLifted.
template <class T>
bool LiftFirstColumnsOfPlanes(T* first, int64_t planeStride, int32_t planes, int32_t width, int32_t height,
                              int32_t y0, int32_t levels, int64_t oneThreadArea, cudaStream_t stream);

// The tile-components of up to kMaxTiles small tiles of a pass (one component each), passed by
// value to the kernel: sizes, absolute origins (their low bits give every level's parities) and
// the level count, which all share.
struct TileRegions {
  static constexpr int32_t kMaxTiles = 256;
  int32_t count;
  int32_t levels;
  uint16_t width[kMaxTiles];
  uint16_t height[kMaxTiles];
  uint32_t x0[kMaxTiles];
  uint32_t y0[kMaxTiles];
};
// No pointers (the CPU build's check of kernel arguments asks every record, vexa_cuda.h).
template <class Visit>
void KernelRecordPointers(const TileRegions&, Visit&&) {}

// All levels of every region, region j from sources + j x stride into destinations + j x stride
// (elements), one thread per region, with the phase kernels' arithmetic: the same bits as the
// launchers above give region by region.
void PhaseTiles(bool reversible, void* sources, void* destinations, int64_t stride, const TileRegions& regions,
                cudaStream_t stream);
