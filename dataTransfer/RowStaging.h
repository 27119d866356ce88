// Coalesced moves between one image row and a warp's row of staging words in shared memory, as
// the conversion kernels use them. Lane `lane` of `Lanes` moves words lane, lane + Lanes, ... of
// the row's `Words` words starting at `firstWord`. Outside interior blocks, rows at or past the
// height and words at or past `limitWords` are staged as 0 and never stored.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/cuda/vexa_cuda.h"

template <unsigned int Words, unsigned int Lanes>
__device__ __forceinline__ void StageRow(uint32_t* stage, const uint32_t* image, size_t rowStartWord,
                                         uint32_t firstWord, uint32_t limitWords, bool rowInside, bool interior,
                                         unsigned int lane) {
  for (unsigned int i = 0; i < Words / Lanes; ++i) {
    const unsigned int local = lane + i * Lanes;
    const uint32_t word = firstWord + local;
    uint32_t value = 0;
    if (rowInside && (interior || word < limitWords)) value = image[rowStartWord + word];
    stage[local] = value;
  }
}

template <unsigned int Words, unsigned int Lanes>
__device__ __forceinline__ void StoreRow(uint32_t* image, const uint32_t* stage, size_t rowStartWord,
                                         uint32_t firstWord, uint32_t limitWords, bool rowInside, bool interior,
                                         unsigned int lane) {
  for (unsigned int i = 0; i < Words / Lanes; ++i) {
    const unsigned int local = lane + i * Lanes;
    const uint32_t word = firstWord + local;
    if (rowInside && (interior || word < limitWords)) image[rowStartWord + word] = stage[local];
  }
}
