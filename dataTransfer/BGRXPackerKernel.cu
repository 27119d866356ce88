// Packs 4-byte BGRX pixels into 3-byte RGB pixels (the fourth byte dropped, red and blue exchanged).
#include "dataTransfer/BGRXPackerKernel.h"

#include <cstddef>

#include "core/CudaHelpers.h"
#include "core/vexaException.h"
#include "dataTransfer/RowStaging.h"
#include "platform/cuda/vexa_cuda.h"

// BlockX lanes x BlockY warp rows, each warp handling RowsPerThread rows BlockY apart. Per row the
// warp stages 4 * BlockX source words; each lane takes its 4 pixels into registers, the warp
// synchronises (other lanes' packed words overwrite this lane's source words), each lane writes
// its 3 packed words back into the staging row, and after a second barrier the 3 * BlockX result
// words are stored coalesced; a third barrier keeps the next row's staging behind those stores.
// Source words past the source pitch read as 0, so the padding bytes of a destination row are 0.
// Pitches are in 32-bit words.
template <int BlockX, int BlockY, int RowsPerThread>
__global__ void BGRXPackerKernel(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* source,
                                 uint32_t sourcePitchWords, uint32_t width, uint32_t height) {
  constexpr unsigned int kSourceWords = 4 * BlockX;
  constexpr unsigned int kDestinationWords = 3 * BlockX;
  __shared__ uint32_t staging[BlockY][kSourceWords];
  VEXA_POISON_SHARED(staging);
  (void)width;  // the pitches bound the words; every word inside the source pitch is a pixel
  const unsigned int lane = threadIdx.x;
  uint32_t* stage = staging[threadIdx.y];
  const bool interior = blockIdx.x + 1 < gridDim.x && blockIdx.y + 1 < gridDim.y;
  const uint32_t firstSourceWord = blockIdx.x * kSourceWords;
  const uint32_t firstDestinationWord = blockIdx.x * kDestinationWords;

  for (int k = 0; k < RowsPerThread; ++k) {
    const uint32_t row = blockIdx.y * BlockY * RowsPerThread + threadIdx.y + k * BlockY;
    const bool rowInside = interior || row < height;
    StageRow<kSourceWords, BlockX>(stage, source, size_t{row} * sourcePitchWords, firstSourceWord, sourcePitchWords,
                                   rowInside, interior, lane);
    __syncwarp();
    uint32_t rgb[4];
    for (unsigned int i = 0; i < 4; ++i) {
      const uint32_t p = stage[4 * lane + i];  // B | G << 8 | R << 16 | X << 24
      rgb[i] = ((p >> 16) & 0xFFu) | (p & 0xFF00u) | ((p & 0xFFu) << 16);
    }
    __syncwarp();
    stage[3 * lane] = rgb[0] | (rgb[1] << 24);
    stage[3 * lane + 1] = (rgb[1] >> 8) | (rgb[2] << 16);
    stage[3 * lane + 2] = (rgb[2] >> 16) | (rgb[3] << 8);
    __syncwarp();
    StoreRow<kDestinationWords, BlockX>(destination, stage, size_t{row} * destinationPitchWords, firstDestinationWord,
                                        destinationPitchWords, rowInside, interior, lane);
    __syncwarp();
  }
}

void LaunchBGRXPacker(uint32_t* destination, uint32_t destinationPitchWords, const uint32_t* source,
                      uint32_t sourcePitchWords, uint32_t width, uint32_t height) {
  constexpr int kBlockX = 32, kBlockY = 16, kRows = 2;
  // A named pointer: the template's commas cannot pass through the launch macro.
  void (*const packer)(uint32_t*, uint32_t, const uint32_t*, uint32_t, uint32_t, uint32_t) =
      BGRXPackerKernel<kBlockX, kBlockY, kRows>;
  const dim3 block(kBlockX, kBlockY);
  const unsigned int blockPixels = 4 * kBlockX, blockRows = kBlockY * kRows;
  const dim3 grid((width + blockPixels - 1) / blockPixels, (height + blockRows - 1) / blockRows);
  VEXA_LAUNCH(packer, grid, block, cudaStreamPerThread)
  (destination, destinationPitchWords, source, sourcePitchWords, width, height);
}

void GPUBGRXPacker(vexaSurfaceFormat_t format, void* destination, uint32_t destinationPitch, const void* source,
                   uint32_t sourcePitch, uint32_t width, uint32_t height) {
  if (format != VEXA_BGRX8) throw vexaException(VEXA_INTERNAL_ERROR, "BGRXPacker", 127);
  if (width == 0 || height == 0) return;
  LaunchBGRXPacker(static_cast<uint32_t*>(destination), destinationPitch / 4, static_cast<const uint32_t*>(source),
                   sourcePitch / 4, width, height);
  CheckCudaError("GPUBGRXPacker");
}
