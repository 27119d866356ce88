// Three planes of 16-bit samples (RGB12_PLANAR / RGB16_PLANAR) to interleaved RGB.
#include "dataTransfer/ColorChannelMergeKernel.h"

#include <cstddef>

#include "core/CudaHelpers.h"
#include "core/vexaException.h"
#include "dataTransfer/RowStaging.h"
#include "platform/cuda/vexa_cuda.h"

namespace {

constexpr unsigned int kLanes = 32;
constexpr unsigned int kWarpRows = 8;
constexpr unsigned int kRowsPerThread = 2;
constexpr unsigned int kPlaneWords = 2 * kLanes;        // 128 pixels of one plane row
constexpr unsigned int kRowWords = 3 * kPlaneWords;     // 128 pixels x 6 bytes

}  // namespace

// A block covers 64 plane words (128 pixels) x 16 rows; warp y handles rows 2y and 2y+1. Each
// lane reads two words of each plane (4 samples), interleaves them into its 6 words
// R0 G0 | B0 R1 | G1 B1 | R2 G2 | B2 R3 | G3 B3 of the staging row, and after a barrier the row's
// 192 words are stored coalesced; a second barrier keeps the next row behind those stores. Plane
// words past the plane pitch read as 0. N (12 or 16) names the sample depth; both do the same work.
// Pitches are in 32-bit words.
template <int N>
__global__ void ColorChannelMergeKernel(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* r,
                                        const uint32_t* g, const uint32_t* b, uint32_t planePitchWords,
                                        uint32_t width, uint32_t height) {
  static_assert(N == 12 || N == 16, "16-bit samples holding 12 or 16 bits");
  __shared__ uint32_t staging[kWarpRows][kRowWords];
  VEXA_POISON_SHARED(staging);
  (void)width;
  const unsigned int lane = threadIdx.x;
  uint32_t* stage = staging[threadIdx.y];
  const bool interior = blockIdx.x + 1 < gridDim.x && blockIdx.y + 1 < gridDim.y;
  const uint32_t firstPlaneWord = blockIdx.x * kPlaneWords + 2 * lane;
  const uint32_t firstDestinationWord = blockIdx.x * kRowWords;

  for (unsigned int k = 0; k < kRowsPerThread; ++k) {
    const uint32_t row = kRowsPerThread * (blockIdx.y * kWarpRows + threadIdx.y) + k;
    const bool rowInside = interior || row < height;
    for (unsigned int i = 0; i < 2; ++i) {
      const uint32_t word = firstPlaneWord + i;
      uint32_t rw = 0, gw = 0, bw = 0;
      if (rowInside && (interior || word < planePitchWords)) {
        const size_t at = size_t{row} * planePitchWords + word;
        rw = r[at];
        gw = g[at];
        bw = b[at];
      }
      stage[6 * lane + 3 * i] = (rw & 0xFFFFu) | (gw << 16);
      stage[6 * lane + 3 * i + 1] = (bw & 0xFFFFu) | (rw & 0xFFFF0000u);
      stage[6 * lane + 3 * i + 2] = (gw >> 16) | (bw & 0xFFFF0000u);
    }
    __syncwarp();
    StoreRow<kRowWords, kLanes>(destination, stage, size_t{row} * destinationPitchWords, firstDestinationWord,
                                destinationPitchWords, rowInside, interior, lane);
    __syncwarp();
  }
}

void LaunchColorChannelMerge(int sampleBits, uint32_t* destination, uint32_t destinationPitchWords,
                             const uint32_t* r, const uint32_t* g, const uint32_t* b, uint32_t planePitchWords,
                             uint32_t width, uint32_t height) {
  using Kernel = void (*)(uint32_t*, uint32_t, const uint32_t*, const uint32_t*, const uint32_t*, uint32_t,
                          uint32_t, uint32_t);
  const Kernel merger = sampleBits == 12 ? Kernel{ColorChannelMergeKernel<12>} : Kernel{ColorChannelMergeKernel<16>};
  const dim3 block(kLanes, kWarpRows);
  const dim3 grid((planePitchWords + kPlaneWords - 1) / kPlaneWords,
                  (height + kWarpRows * kRowsPerThread - 1) / (kWarpRows * kRowsPerThread));
  VEXA_LAUNCH(merger, grid, block, cudaStreamPerThread)
  (destination, destinationPitchWords, r, g, b, planePitchWords, width, height);
}

void GPUColorChannelMerger(vexaSurfaceFormat_t format, void* destination, uint32_t destinationPitch, const void* r,
                           const void* g, const void* b, uint32_t planePitch, uint32_t width, uint32_t height) {
  if (format != VEXA_RGB12_PLANAR && format != VEXA_RGB16_PLANAR)
    throw vexaException(VEXA_INTERNAL_ERROR, "ColorChannelMerge", 60);
  if (width == 0 || height == 0) return;
  LaunchColorChannelMerge(format == VEXA_RGB12_PLANAR ? 12 : 16, static_cast<uint32_t*>(destination),
                          destinationPitch / 4, static_cast<const uint32_t*>(r), static_cast<const uint32_t*>(g),
                          static_cast<const uint32_t*>(b), planePitch / 4, width, height);
  CheckCudaError("Color Channel Merger");
}
