/*
 * Decodes tag trees, in which a parent holds the minimum of its children. Init lays out one array
 * per level, leaves at level 0 and a single root on top; Decode walks from root to leaf and reads
 * only bits that earlier calls have not settled. Values and bounds persist between calls, so
 * leaves must be decoded in codestream order after each Init.
 */
#include "decoder_j2k/TagTreeDecoder.h"

#include <algorithm>

#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/PacketHeaderBitReader.h"

void TagTreeDecoder::Init(int32_t w, int32_t h) {
  initialised = 1;
  if (w < 0 || h < 0) throw Tier2Exception("Negative size of the tag tree");
  width = w;
  height = h;
  levels = 0;
  if (w > 0 && h > 0) {
    // Halves both sides, rounding up, until one node is left: 5 x 3 gives 3 x 2, 2 x 1 and 1 x 1,
    // so 4 levels.
    for (int32_t a = w, b = h;; a = (a + 1) / 2, b = (b + 1) / 2) {
      ++levels;
      if (a == 1 && b == 1) break;
    }
  }
  values_.resize(static_cast<size_t>(levels));
  lowerBounds_.resize(static_cast<size_t>(levels));
  levelWidths_.resize(static_cast<size_t>(levels));
  int32_t a = w, b = h;
  for (int32_t k = 0; k < levels; ++k) {
    const size_t n = static_cast<size_t>(a) * static_cast<size_t>(b);
    values_[k].assign(n, kUnknown);
    lowerBounds_[k].assign(n, 0);
    levelWidths_[k] = a;
    a = (a + 1) / 2;
    b = (b + 1) / 2;
  }
}

int32_t TagTreeDecoder::Decode(int32_t row, int32_t column, int32_t threshold, PacketHeaderBitReader& bits) {
  if (levels == 0 || row < 0 || column < 0 || row >= height || column >= width) return kUnknown;
  int32_t c = lowerBounds_[levels - 1][0];
  int32_t leafValue = kUnknown;
  for (int32_t k = levels - 1; k >= 0; --k) {
    const size_t i = static_cast<size_t>(row >> k) * static_cast<size_t>(levelWidths_[k]) +
                     static_cast<size_t>(column >> k);
    int32_t& value = values_[k][i];
    int32_t low = std::max(c, lowerBounds_[k][i]);
    while (low < threshold) {
      if (value < low) {
        low = threshold;
        break;
      }
      if (bits.ReadBit()) value = low;
      ++low;
    }
    lowerBounds_[k][i] = low;
    // A known value is passed down instead of the bound raised to the threshold: with threshold 3
    // and bits 0, 1 the value is 1, low ends at 3 and the child starts at 1.
    c = std::min(low, value);
    leafValue = value;
  }
  return leafValue;
}
