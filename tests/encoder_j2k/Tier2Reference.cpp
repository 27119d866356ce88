/*
 * Decodes packet headers back into per-code-block fields, so that tests can compare them with what
 * was encoded. DecodeBand takes each block in raster order through two tag trees, then reads the
 * pass count and length of the included ones. The reader and the trees keep state between calls,
 * so bands and blocks must be read in the order they were written.
 */
#include "Tier2Reference.h"

namespace tier2ref {

int BitReader::Bit() {
  if (bitsLeft_ == 0) {
    // Past the end the reader supplies zero bits and overrun stays set, so one check after
    // decoding is enough.
    if (pos_ >= size_) {
      overrun = true;
      byte_ = 0;
    } else {
      byte_ = data_[pos_];
    }
    ++pos_;
    // After 0xFF only 7 bits of the next byte carry data (B.10.1).
    bitsLeft_ = lastWasFF_ ? 7 : 8;
    lastWasFF_ = byte_ == 0xFF;
  }
  --bitsLeft_;
  return (byte_ >> bitsLeft_) & 1;
}

uint32_t BitReader::Bits(int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 1) | static_cast<uint32_t>(Bit());
  return v;
}

int BitReader::Passes() {
  if (!Bit()) return 1;
  if (!Bit()) return 2;
  const uint32_t two = Bits(2);
  // All ones escapes to the next longer code: five bits reach 6 + 30 = 36, seven reach 37 + 127 =
  // 164.
  if (two != 3) return 3 + static_cast<int>(two);
  const uint32_t five = Bits(5);
  if (five != 31) return 6 + static_cast<int>(five);
  return 37 + static_cast<int>(Bits(7));
}

void BitReader::AlignToByte() {
  bitsLeft_ = 0;
  if (lastWasFF_) {
    // The byte after a final 0xFF belongs to the header.
    ++pos_;
    lastWasFF_ = false;
  }
}

TagTreeDecoder::TagTreeDecoder(int w, int h) {
  std::vector<int> levelStart;
  int start = 0;
  std::vector<std::pair<int, int>> shapes;
  for (;;) {
    shapes.push_back({w, h});
    levelStart.push_back(start);
    start += w * h;
    if (w == 1 && h == 1) break;
    w = (w + 1) / 2;
    h = (h + 1) / 2;
  }
  // Levels are stored leaves first, so 4 x 2 leaves take 8 + 2 + 1 nodes; parent -1 marks the
  // root.
  parent_.assign(start, -1);
  value_.assign(start, 1 << 30);
  low_.assign(start, 0);
  for (size_t l = 0; l + 1 < shapes.size(); ++l) {
    const int lw = shapes[l].first, lh = shapes[l].second, pw = shapes[l + 1].first;
    for (int y = 0; y < lh; ++y)
      for (int x = 0; x < lw; ++x) parent_[levelStart[l] + y * lw + x] = levelStart[l + 1] + (y / 2) * pw + x / 2;
  }
}

int TagTreeDecoder::Decode(BitReader& in, int leaf, int threshold) {
  std::vector<int> path;
  for (int n = leaf; n >= 0; n = parent_[n]) path.push_back(n);
  int low = 0;
  for (auto it = path.rbegin(); it != path.rend(); ++it) {
    const int n = *it;
    // A node is never below its parent, so the bound carries down, and bits already read for
    // shared ancestors are not read again.
    if (low > low_[n]) {
      low_[n] = low;
    } else {
      low = low_[n];
    }
    while (low < threshold && low < value_[n]) {
      if (in.Bit()) {
        value_[n] = low;
      } else {
        ++low;
      }
    }
    low_[n] = low;
  }
  return value_[leaf] < threshold ? value_[leaf] : threshold;
}

std::vector<CodeblockHeader> DecodeBand(BitReader& in, int cbx, int cby) {
  TagTreeDecoder inclusion(cbx, cby), zero(cbx, cby);
  std::vector<CodeblockHeader> out(static_cast<size_t>(cbx) * cby);
  for (int j = 0; j < cbx * cby; ++j) {
    CodeblockHeader& h = out[j];
    h.included = inclusion.Decode(in, j, 1) == 0;
    if (!h.included) continue;
    int t = 1;
    while (zero.Decode(in, j, t) >= t) ++t;
    h.zeroBitplanes = t - 1;
    h.passes = in.Passes();
    int lblock = 3;
    while (in.Bit()) ++lblock;
    // p becomes floor(log2(passes)): 5 passes give 2, so an Lblock of 3 means a 5-bit length.
    int p = 0;
    while ((2 << p) <= h.passes) ++p;
    h.length = static_cast<int>(in.Bits(lblock + p));
  }
  return out;
}

}  // namespace tier2ref
