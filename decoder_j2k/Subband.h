// One node of the decoder's subband tree of a tile-component (ITU-T T.800 B.5, F.3).
//
// The root is the whole tile-component; only LL nodes are split, so the leaves are the bands
// whose code-blocks the codestream carries. Every node owns its four children.
#pragma once

#include <cstdint>
#include <utility>

struct TileInfo;

class Subband {
 public:
  Subband() = default;
  ~Subband() { DeleteChildren(); }
  Subband(const Subband&) = delete;
  Subband& operator=(const Subband&) = delete;

  // Gives a leaf four children and returns the LL child; a split node is refused.
  Subband* Split();
  // Frees the four subtrees (depth first, LL, HL, LH, HH).
  void DeleteChildren();
  // The leaf of resolution r and band index (0 for the lowest LL, 1..3 HL, LH, HH above).
  Subband* GetSubband(int32_t resolution, int32_t index);
  // (code-blocks across, code-blocks down); (0, 0) for an empty band.
  std::pair<int32_t, int32_t> GetCodeblocksNumber() const;
  bool IsLeaf() const { return !split; }

  TileInfo* tile = nullptr;
  Subband* parent = nullptr;
  Subband* LL = nullptr;
  Subband* HL = nullptr;
  Subband* LH = nullptr;
  Subband* HH = nullptr;
  int32_t Mb = 0;
  uint8_t split = 0;
  int32_t position = 0;
  int32_t type = 0;
  int32_t depth = 0;
  int32_t resolution = 0;
  int32_t gain = 0;
  int32_t index = 0;
  int32_t x0 = 0, y0 = 0;
  int32_t xOffset = 0, yOffset = 0;
  int32_t width = 0, height = 0;
  int32_t codeblockWidth = 0, codeblockHeight = 0;
  int32_t coefficientOffset = 0;

 private:
  void SetChildGeometry();
};

// Sets the coefficient offset of every band of one tile-component (packed buffer: lowest LL,
// then HL, LH, HH of each resolution 1..levels) and advances offset past the tile-component.
// The block sizes follow the tree's own bands, so no block overlaps the next whatever the
// origins; width, height, x and y are the tile-component's size and grid origin.
void AssignSubbandOffsets(Subband* root, int32_t& offset, int32_t width, int32_t height, int32_t x, int32_t y,
                          int32_t levels);

// floor(log2 v) for v > 0; throws the bare text "Non-positive argument in FloorLog2Int" otherwise.
int32_t FloorLog2Int(int64_t v);
