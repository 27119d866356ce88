/*
 * Builds the tree of bands that mirrors the wavelet's output layout. Each split node covers a
 * region and has three detail leaves plus an LL child, which is split again until depth exceeds
 * levels and it becomes a leaf. Nodes only point into the coefficient planes, with the four bands
 * of a split stored densely one after another and the coarser levels nested in the LL part. Each
 * leaf also gets its quantizer step, step code and bit-plane count Mb.
 */
#include "encoder_j2k/SubbandTree.h"

#include <cmath>
#include <cstdlib>

#include "encoder_j2k/Quantization.h"

namespace {

EncoderSubband* NewNode(EncoderTile* tile, int32_t kind) {
  auto* n = static_cast<EncoderSubband*>(std::calloc(1, sizeof(EncoderSubband)));
  if (!n) return nullptr;
  n->kind = kind;
  n->tile = tile;
  n->step = 1.0f;
  n->Mb = -1;
  // The counts stay at -1 until the code-blocks are laid out; the packet writer treats values of 0
  // or less as an empty band.
  n->codeblockCount = -1;
  n->codeblockColumns = -1;
  n->codeblockRows = -1;
  return n;
}

// A node covering a whole region: origin and Mallat position coincide.
EncoderSubband* NewRegionNode(EncoderTile* tile, int32_t kind, int32_t W, int32_t H, int32_t x0, int32_t y0,
                              int32_t* plane, int32_t* plane2) {
  EncoderSubband* n = NewNode(tile, kind);
  if (!n) return nullptr;
  n->x0 = n->mx = x0;
  n->y0 = n->my = y0;
  n->width = W;
  n->height = H;
  n->data = plane;
  n->data2 = plane2;
  return n;
}

// Step, step code and Mb of a leaf band. levelIndex is the norm column: the number of
// levels for LL, the level minus one for the detail bands.
void SetBandQuantization(EncoderSubband* n, bool reversible, float quality, int32_t levelIndex,
                         int32_t bitDepth) {
  const float raw = reversible ? 1.0f : GetBandQuantizationStep(quality, n->kind, levelIndex, bitDepth);
  const uint16_t code = EncodeQuantizationStep(raw, bitDepth);
  n->stepCode = code;
  // The step is read back from its code, so the node normally holds the truncated value that the
  // code describes, not the model's own.
  const float applied = static_cast<float>(DecodeQuantizationStep(code, bitDepth));
  n->step = applied < 1e-6f ? raw : applied;
  if (reversible) {
    static const int32_t kGain[4] = {0, 1, 1, 2};  // log2 of the band's nominal gain
    // At 8 bits this gives 9 for LL, 10 for HL and LH and 11 for HH, the last matching the
    // reversible result of GetBitplanesNumber.
    n->Mb = bitDepth + 1 + kGain[n->kind];
  } else {
    // This equals the exponent GetQuantizationSteps writes for the same step, because its base is
    // one larger.
    n->Mb = (code >> 11) + 1;
  }
}

EncoderSubband* Build(EncoderTile* tile, bool reversible, float quality, int32_t depth,
                      int32_t levels, int32_t W, int32_t H, int32_t x0, int32_t y0, int32_t px,
                      int32_t py, int32_t* plane, int32_t bitDepth, int32_t* plane2) {
  if (depth > levels) {
    EncoderSubband* leaf = NewRegionNode(tile, kSubbandLL, W, H, x0, y0, plane, plane2);
    if (!leaf) return nullptr;
    SetBandQuantization(leaf, reversible, quality, levels, bitDepth);
    return leaf;
  }
  EncoderSubband* node = NewRegionNode(tile, kSubbandSplit, W, H, x0, y0, plane, plane2);
  if (!node) return nullptr;
  node->stepCode = EncodeQuantizationStep(1.0f, bitDepth);

  // T.800 F.4.2: with an even first coordinate the low-pass half takes the extra sample.
  const int32_t lowW = (W & 1) && !(px & 1) ? W / 2 + 1 : W / 2;
  // A width of 5 splits into 3 low and 2 high samples when px is even, 2 and 3 when it is odd. A
  // width of 1 at an odd px leaves the low half empty.
  const int32_t highW = (W & 1) && (px & 1) ? W / 2 + 1 : W / 2;
  const int32_t lowH = (H & 1) && !(py & 1) ? H / 2 + 1 : H / 2;
  const int32_t highH = (H & 1) && (py & 1) ? H / 2 + 1 : H / 2;

  struct Child {
    int32_t kind, bx0, by0, mx, my, w, h;
    int64_t offset;
  };
  // A 5 x 5 region with even parities has bands of 9, 6, 6 and 4 samples, so HL, LH and HH start
  // at offsets 9, 15 and 21.
  const int64_t ll = int64_t{lowW} * lowH;
  const int64_t hl = int64_t{highW} * lowH;
  const int64_t lh = int64_t{lowW} * highH;
  // High-pass origins round down and low-pass origins round up: from x0 = 5 the first odd sample
  // is 5, giving 2, and the first even one is 6, giving 3.
  const Child kids[3] = {
      {kSubbandHL, x0 >> 1, (y0 + 1) >> 1, x0 + lowW, y0, highW, lowH, ll},
      {kSubbandLH, (x0 + 1) >> 1, y0 >> 1, x0, y0 + lowH, lowW, highH, ll + hl},
      {kSubbandHH, x0 >> 1, y0 >> 1, x0 + lowW, y0 + lowH, highW, highH, ll + hl + lh},
  };
  for (const Child& k : kids) {
    EncoderSubband* c = NewNode(tile, k.kind);
    if (!c) {
      // Children not yet attached are null from calloc, so a partly filled node can be freed.
      FreeSubbandTree(node);
      return nullptr;
    }
    c->x0 = k.bx0;
    c->y0 = k.by0;
    c->mx = k.mx;
    c->my = k.my;
    c->width = k.w;
    c->height = k.h;
    c->data = plane + k.offset;
    c->data2 = plane2 ? static_cast<void*>(plane2 + k.offset) : nullptr;
    SetBandQuantization(c, reversible, quality, depth - 1, bitDepth);
    node->children[k.kind] = c;
  }
  // Origins and parities halve with rounding up (T.800 B.5 for the LL band).
  node->children[kSubbandLL] =
      Build(tile, reversible, quality, depth + 1, levels, lowW, lowH, (x0 + 1) >> 1,
            (y0 + 1) >> 1, (px + 1) >> 1, (py + 1) >> 1, plane, bitDepth, plane2);
  if (!node->children[kSubbandLL]) {
    FreeSubbandTree(node);
    return nullptr;
  }
  return node;
}

}  // namespace

EncoderSubband* BuildSubbandTree(EncoderTile* tile, bool reversible, float quality, int32_t depth,
                                 int32_t levels, int32_t width, int32_t height, int32_t x0,
                                 int32_t y0, int32_t parityX, int32_t parityY, void* plane,
                                 int32_t bitDepth, void* plane2) {
  // The planes are typed int32_t so that offsets count 32-bit elements, which fits float
  // coefficients equally.
  return Build(tile, reversible, quality, depth, levels, width, height, x0, y0, parityX, parityY,
               static_cast<int32_t*>(plane), bitDepth, static_cast<int32_t*>(plane2));
}

void FreeSubbandTree(EncoderSubband* node) {
  if (!node) return;
  if (node->kind == kSubbandSplit) {
    for (EncoderSubband* c : node->children) FreeSubbandTree(c);
  }
  // Besides the node itself only this table is freed; the planes and other tables it points to are
  // left alone.
  std::free(node->zeroBitplanes);
  std::free(node);
}

int32_t GetCodeblockSpan(int32_t origin, int32_t size, int32_t cb) {
  if (size <= 0 || cb <= 0) return 0;
  // Blocks lie on a grid anchored at 0, not at the band's origin. With origin 60, size 10 and cb
  // 64 the band crosses the line at 64, so the result is (70 - 0 + 63) / 64 = 2. Expects a
  // non-negative origin.
  const int64_t first = origin - origin % cb;
  const int64_t end = int64_t{origin} + size;
  return static_cast<int32_t>((end - first + cb - 1) / cb);
}
