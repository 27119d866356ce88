// Interleaved 16-bit RGB (RGB12 / RGB16) to three planes, the layout the encoder reads.
#include "dataTransfer/ColorChannelSplitKernel.h"

#include <cstddef>

#include "core/CudaHelpers.h"
#include "core/vexaException.h"
#include "dataTransfer/RowStaging.h"
#include "platform/cuda/vexa_cuda.h"

namespace {

constexpr unsigned int kLanes = 32;         // threads per warp row (blockDim.x)
constexpr unsigned int kWarpRows = 8;       // warps per block (blockDim.y)
constexpr unsigned int kRowsPerThread = 2;  // consecutive image rows per warp
constexpr unsigned int kSourceWords = 3 * kLanes;  // one block row: 64 pixels x 6 bytes

}  // namespace

// A block covers 64 pixels x 16 rows; warp y handles rows 2y and 2y+1 of the block. Each lane
// loads source words lane, lane+32, lane+64 (coalesced), then reads back its own three
// consecutive words R0 G0 | B0 R1 | G1 B1 and writes one word to each plane. Staged words past
// the source pitch read as 0, and the sample of a pixel at or past `width` (the padding sample of
// an odd-width row) is written as 0, so the output never depends on stale shared memory.
// Pitches are in 32-bit words.
__global__ void ColorChannelSplitKernel(uint32_t* r, uint32_t* g, uint32_t* b, uint32_t planePitchWords,
                                        const uint32_t* source, uint32_t sourcePitchWords, uint32_t width,
                                        uint32_t height) {
  __shared__ uint32_t staging[kWarpRows][kSourceWords];
  VEXA_POISON_SHARED(staging);
  const unsigned int lane = threadIdx.x;
  uint32_t* stage = staging[threadIdx.y];
  const bool interior = blockIdx.x + 1 < gridDim.x && blockIdx.y + 1 < gridDim.y;
  const uint32_t firstSourceWord = blockIdx.x * kSourceWords;
  const uint32_t planeWord = blockIdx.x * kLanes + lane;
  const bool planeWordInside = interior || planeWord < planePitchWords;
  const bool secondPixelInside = interior || 2 * planeWord + 1 < width;

  for (unsigned int k = 0; k < kRowsPerThread; ++k) {
    const uint32_t row = kRowsPerThread * (blockIdx.y * kWarpRows + threadIdx.y) + k;
    const bool rowInside = interior || row < height;
    StageRow<kSourceWords, kLanes>(stage, source, size_t{row} * sourcePitchWords, firstSourceWord, sourcePitchWords,
                                   rowInside, interior, lane);
    __syncwarp();
    const uint32_t w0 = stage[3 * lane];
    const uint32_t w1 = stage[3 * lane + 1];
    const uint32_t w2 = stage[3 * lane + 2];
    __syncwarp();  // every lane has its words before the next row is staged over them
    if (rowInside && planeWordInside) {
      const uint32_t high = secondPixelInside ? 0xFFFF0000u : 0u;
      const size_t at = size_t{row} * planePitchWords + planeWord;
      r[at] = (w0 & 0xFFFFu) | (w1 & high);
      g[at] = (w0 >> 16) | ((w2 << 16) & high);
      b[at] = (w1 & 0xFFFFu) | (w2 & high);
    }
  }
}

void LaunchColorChannelSplit(uint32_t* r, uint32_t* g, uint32_t* b, uint32_t planePitchWords, const uint32_t* source,
                             uint32_t sourcePitchWords, uint32_t width, uint32_t height) {
  const dim3 block(kLanes, kWarpRows);
  const dim3 grid((width + 2 * kLanes - 1) / (2 * kLanes),
                  (height + kWarpRows * kRowsPerThread - 1) / (kWarpRows * kRowsPerThread));
  VEXA_LAUNCH(ColorChannelSplitKernel, grid, block, cudaStreamPerThread)
  (r, g, b, planePitchWords, source, sourcePitchWords, width, height);
}

void GPUColorChannelSplitter(vexaSurfaceFormat_t format, void* r, void* g, void* b, uint32_t planePitch,
                             const void* source, uint32_t sourcePitch, uint32_t width, uint32_t height) {
  if (format != VEXA_RGB12 && format != VEXA_RGB16) throw vexaException(VEXA_INTERNAL_ERROR, "ColorChannelsSplit", 116);
  if (width == 0 || height == 0) return;
  LaunchColorChannelSplit(static_cast<uint32_t*>(r), static_cast<uint32_t*>(g), static_cast<uint32_t*>(b),
                          planePitch / 4, static_cast<const uint32_t*>(source), sourcePitch / 4, width, height);
  CheckCudaError("Color channel Splitter");
}
