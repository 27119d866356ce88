// A tile-component with a real band tree over a host plane, for the Tier-1 host tests.
#pragma once

#include <cstdint>
#include <vector>

#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/SubbandTree.h"

namespace tier1test {

// Owns the plane and the tree built over it. tile.bandTrees points at the member root, so the
// object must stay where it was constructed.
struct TreeTile {
  EncoderTile tile{};
  EncoderSubband* root = nullptr;
  std::vector<int32_t> plane;
  TreeTile(int w, int h, int x0, int y0, int levels, bool reversible = true) : plane(static_cast<size_t>(w) * h) {
    tile.components = 1;
    tile.width = w;
    tile.height = h;
    tile.x0 = x0;
    tile.y0 = y0;
    root = BuildSubbandTree(&tile, reversible, 1.0f, 1, levels, w, h, x0, y0, x0, y0, plane.data(), 8, nullptr);
    tile.bandTrees = &root;
  }
  ~TreeTile() { FreeSubbandTree(root); }
};

// Appends the unsplit bands depth first, child 0 before children 1 to 3, without clearing out. A
// null band adds nothing, and all four children may themselves be split.
inline void Leaves(EncoderSubband* b, std::vector<EncoderSubband*>* out) {
  if (!b) return;
  if (b->kind != kSubbandSplit) {
    out->push_back(b);
    return;
  }
  Leaves(b->children[0], out);
  for (int k = 1; k < 4; ++k) Leaves(b->children[k], out);
}

}  // namespace tier1test
