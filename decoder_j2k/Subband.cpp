/*
 * Builds and queries the tree of wavelet subbands. Split adds four children and derives their
 * rectangles from the parent, so a parent's geometry must be set before it is split. GetSubband
 * and the offset assignment then walk the finished tree.
 */
#include "decoder_j2k/Subband.h"

#include "decoder_j2k/JP2Exception.h"

int32_t FloorLog2Int(int64_t v) {
  if (v <= 0) throw "Non-positive argument in FloorLog2Int";
  int32_t n = -1;
  while (v > 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

Subband* Subband::Split() {
  if (split) throw JP2Exception("Split can only be done for leaf subband in a tree");
  Subband** kids[4] = {&LL, &HL, &LH, &HH};
  for (int i = 0; i < 4; ++i) {
    *kids[i] = new Subband();
    (*kids[i])->parent = this;
    (*kids[i])->tile = tile;
  }
  split = 1;
  // Needs all four children allocated, since it writes through each pointer.
  SetChildGeometry();
  return LL;
}

void Subband::DeleteChildren() {
  Subband** kids[4] = {&LL, &HL, &LH, &HH};
  for (Subband** k : kids) {
    if (*k) {
      (*k)->DeleteChildren();
      delete *k;
      *k = nullptr;
    }
  }
  split = 0;
}

// Low bands take the even coordinates and high bands the odd ones. For x0 = 5 and width 5, the low
// part starts at 3 with width 2 (samples 6, 8) and the high part at 2 with width 3 (5, 7, 9).
void Subband::SetChildGeometry() {
  const int32_t lx0 = (x0 + 1) >> 1, ly0 = (y0 + 1) >> 1;
  const int32_t lw = ((x0 + width + 1) >> 1) - lx0, lh = ((y0 + height + 1) >> 1) - ly0;
  const int32_t hx0 = x0 >> 1, hy0 = y0 >> 1;
  const int32_t hw = ((x0 + width) >> 1) - hx0, hh = ((y0 + height) >> 1) - hy0;
  Subband* kids[4] = {LL, HL, LH, HH};
  for (int32_t p = 0; p < 4; ++p) {
    Subband& k = *kids[p];
    k.position = p;
    k.depth = depth + 1;
    // Only children of an LL band get a new type; deeper splits of a detail band inherit its type
    // and resolution.
    k.type = type != 0 ? type : p;
    k.index = index * 4 + p;
    k.gain = gain + (p == 0 ? 0 : p == 3 ? 2 : 1);
    k.resolution = p == 0 && type == 0 ? resolution - 1 : resolution;
    const bool highX = p == 1 || p == 3, highY = p >= 2;
    k.x0 = highX ? hx0 : lx0;
    k.width = highX ? hw : lw;
    k.y0 = highY ? hy0 : ly0;
    k.height = highY ? hh : lh;
    k.xOffset = xOffset + (highX ? lw : 0);
    k.yOffset = yOffset + (highY ? lh : 0);
  }
}

// The index b is read as base-4 digits, one per split level below the resolution's node. With two
// levels b runs from 4 to 15, and b = 6 gives HL, then LH.
Subband* Subband::GetSubband(int32_t r, int32_t b) {
  if (r > resolution || r < 0) throw JP2Exception("Invalid resolution level");
  Subband* node = this;
  while (node->resolution > r && node->split) node = node->LL;
  if (node->resolution != r) throw JP2Exception("Invalid resolution level");
  int32_t d = 0;
  for (const Subband* n = node; n->split; n = n->HL) ++d;
  // Keeps 4^d within the range of an int32_t index.
  if (d > 15) throw JP2Exception("Invalid subband index");
  const int64_t high = int64_t{1} << (2 * d);
  const int64_t low = d == 0 ? 0 : high / 4;
  if (b < low || b >= high) throw JP2Exception("Invalid subband index");
  int64_t f = low;
  while (node->split) {
    const int64_t q = b / f;
    node = q == 0 ? node->LL : q == 1 ? node->HL : q == 2 ? node->LH : node->HH;
    b = static_cast<int32_t>(b % f);
    f /= 4;
  }
  return node;
}

std::pair<int32_t, int32_t> Subband::GetCodeblocksNumber() const {
  if (width == 0 || height == 0) return {0, 0};
  if (type < 0 || type > 3) throw JP2Exception("Invalid subband type in Subband::GetCodeblocksNumber");
  const int64_t cbw = codeblockWidth, cbh = codeblockHeight;
  if (cbw <= 0 || cbh <= 0) return {0, 0};
  // Counts the grid cells touched, not width / cbw: x0 = 60, width 10 and cbw 64 give 2 - 1 + 1 =
  // 2.
  const int64_t across = (int64_t{x0} + width + cbw - 1) / cbw - (int64_t{x0} + cbw) / cbw + 1;
  const int64_t down = (int64_t{y0} + height + cbh - 1) / cbh - (int64_t{y0} + cbh) / cbh + 1;
  return {static_cast<int32_t>(across), static_cast<int32_t>(down)};
}

namespace {

// Offsets from the bands' own sizes: the LL chain shares the lowest LL's offset, then each
// level's HL, LH, HH follow in order. This equals the grid-parity sizes of T.800 B.5 whenever
// the grid origin and the tree origin agree, and never overlaps when they do not.
void AssignFromTree(Subband* root, int32_t& offset) {
  Subband* lowest = root;
  while (lowest->split) lowest = lowest->LL;
  const int32_t base = offset;
  for (Subband* n = root; n; n = n->split ? n->LL : nullptr) n->coefficientOffset = base;
  offset += lowest->width * lowest->height;
  // Climbs from the lowest level, so coarser bands come first. An 8x8 root at the origin, split
  // once, puts LL, HL, LH and HH at 0, 16, 32 and 48 past base.
  for (Subband* n = lowest->parent; n; n = n->parent) {
    for (Subband* band : {n->HL, n->LH, n->HH}) {
      band->coefficientOffset = offset;
      offset += band->width * band->height;
    }
    if (n == root) break;
  }
}

}  // namespace

// On return offset has advanced by the coefficients of the whole tree, so successive calls can
// share one running offset.
void AssignSubbandOffsets(Subband* root, int32_t& offset, int32_t width, int32_t height, int32_t x, int32_t y,
                          int32_t levels) {
  (void)width;
  (void)height;
  (void)x;
  (void)y;
  (void)levels;
  AssignFromTree(root, offset);
}
