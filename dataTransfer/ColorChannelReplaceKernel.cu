// Exchanges the first and third byte of every 3-byte pixel (RGB8 <-> BGR8), in place or not.
#include "dataTransfer/ColorChannelReplaceKernel.h"

#include <cstddef>

#include "core/CudaHelpers.h"
#include "core/vexaException.h"
#include "dataTransfer/RowStaging.h"
#include "platform/cuda/vexa_cuda.h"

namespace {

constexpr unsigned int kLanes = 32;
constexpr unsigned int kWarpRows = 16;
constexpr unsigned int kRowsPerThread = 2;       // rows y and y + 16 of the block
constexpr unsigned int kRowWords = 3 * kLanes;   // 128 pixels x 3 bytes
constexpr unsigned int kPixelsPerLane = 4;       // 4 pixels = 3 words

}  // namespace

// A block covers 128 pixels x 32 rows. Per row the warp stages its 96 words, each lane swaps the
// four pixels held by its words 3*lane .. 3*lane+2, and the words go back coalesced. Only pixels
// below `width` are swapped, so a row's padding bytes keep their value; a word is stored only when
// it lies inside both pitches. `source` may equal `destination` (each lane stores exactly the
// words it loaded). Pitches are in 32-bit words.
__global__ void ColorChannelReplaceKernel(uint32_t* destination, uint32_t destinationPitchWords,
                                          const uint32_t* source, uint32_t sourcePitchWords, uint32_t width,
                                          uint32_t height) {
  __shared__ uint32_t staging[kWarpRows][kRowWords];
  VEXA_POISON_SHARED(staging);
  const unsigned int lane = threadIdx.x;
  uint32_t* stage = staging[threadIdx.y];
  const bool interior = blockIdx.x + 1 < gridDim.x && blockIdx.y + 1 < gridDim.y;
  const uint32_t firstWord = blockIdx.x * kRowWords;
  const uint32_t firstPixel = blockIdx.x * kLanes * kPixelsPerLane + lane * kPixelsPerLane;
  // A word is stored only where it was loaded.
  const uint32_t storeLimit = sourcePitchWords < destinationPitchWords ? sourcePitchWords : destinationPitchWords;

  for (unsigned int k = 0; k < kRowsPerThread; ++k) {
    const uint32_t row = blockIdx.y * kWarpRows * kRowsPerThread + threadIdx.y + k * kWarpRows;
    const bool rowInside = interior || row < height;
    StageRow<kRowWords, kLanes>(stage, source, size_t{row} * sourcePitchWords, firstWord, sourcePitchWords, rowInside,
                                interior, lane);
    __syncwarp();
    uint8_t bytes[12];
    for (unsigned int i = 0; i < 3; ++i) {
      const uint32_t w = stage[3 * lane + i];
      for (unsigned int j = 0; j < 4; ++j) bytes[4 * i + j] = static_cast<uint8_t>(w >> (8 * j));
    }
    for (unsigned int p = 0; p < kPixelsPerLane; ++p) {
      if (interior || firstPixel + p < width) {
        const uint8_t first = bytes[3 * p];
        bytes[3 * p] = bytes[3 * p + 2];
        bytes[3 * p + 2] = first;
      }
    }
    for (unsigned int i = 0; i < 3; ++i) {
      stage[3 * lane + i] = uint32_t{bytes[4 * i]} | (uint32_t{bytes[4 * i + 1]} << 8) |
                            (uint32_t{bytes[4 * i + 2]} << 16) | (uint32_t{bytes[4 * i + 3]} << 24);
    }
    __syncwarp();
    StoreRow<kRowWords, kLanes>(destination, stage, size_t{row} * destinationPitchWords, firstWord, storeLimit,
                                rowInside, interior, lane);
    __syncwarp();  // stores done before the next row is staged
  }
}

void LaunchColorChannelReplace(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* source,
                               uint32_t sourcePitchWords, uint32_t width, uint32_t height) {
  const dim3 block(kLanes, kWarpRows);
  const unsigned int blockPixels = kLanes * kPixelsPerLane, blockRows = kWarpRows * kRowsPerThread;
  const dim3 grid((width + blockPixels - 1) / blockPixels, (height + blockRows - 1) / blockRows);
  VEXA_LAUNCH(ColorChannelReplaceKernel, grid, block, cudaStreamPerThread)
  (destination, destinationPitchWords, source, sourcePitchWords, width, height);
}

void GPUColorChannelReplace(void* destination, uint32_t destinationPitch, const void* source, uint32_t sourcePitch,
                            uint32_t width, uint32_t height) {
  if (width == 0 || height == 0) return;
  LaunchColorChannelReplace(static_cast<uint32_t*>(destination), destinationPitch / 4,
                            static_cast<const uint32_t*>(source), sourcePitch / 4, width, height);
  CheckCudaError("GPUColorChannelReplace");
}
