/*
 * Cuts every leaf band of the band trees into code-blocks and flattens them into one job array per
 * tile. CountCodeblocks must run before BuildCodeblockJobs, because the job writer reads the
 * columns, rows and count stored in the bands. GetMaxCodeblocksNumber needs no trees: it repeats
 * the band geometry from the sizes alone, so buffers can be sized before a tile exists.
 */
#include "encoder_j2k/CodeblockJobs.h"

#include <algorithm>
#include <set>
#include <utility>

#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/SubbandTree.h"
#include "encoder_j2k/Tier1Trace.h"

namespace {

bool IsLeaf(const EncoderSubband* b) { return b->kind != kSubbandSplit; }

void CountBand(EncoderSubband* band, int32_t cbw, int32_t cbh) {
  if (!band) return;
  if (!IsLeaf(band)) {
    for (EncoderSubband* child : band->children) CountBand(child, cbw, cbh);
    return;
  }
  band->codeblockColumns = GetCodeblockSpan(band->x0, band->width, cbw);
  band->codeblockRows = GetCodeblockSpan(band->y0, band->height, cbh);
  band->codeblockCount = band->codeblockColumns * band->codeblockRows;
}

// Walks the trees with one running count, which serves as the index into the jobs, the host table
// and the integer array alike, so the three stay parallel.
struct JobWriter {
  EncoderTile& tile;
  CodeblockJob* jobs;
  int32_t capacity;
  Codeblock* hostTable;
  int32_t cbw, cbh;
  int32_t* ints;
  int32_t count = 0;
  bool full = false;

  void Band(EncoderSubband* band, int32_t component, int32_t level) {
    if (!band) return;
    if (!IsLeaf(band)) {
      // Only the LL child moves to a deeper level. With two levels the root is visited at 1, its
      // split LL at 2 and the last LL at 3, so that LL gets level index 2, while the root's HL, LH
      // and HH get 0.
      Band(band->children[0], component, level + 1);
      for (int k = 1; k < 4; ++k) Band(band->children[k], component, level);
      return;
    }
    band->codeblocks = hostTable + count;
    band->lblocks = ints ? ints + count : nullptr;
    const int64_t blocks = int64_t{band->codeblockCount > 0 ? band->codeblockCount : 0};
    // A band is taken whole or refused whole, so its table pointers never cover a partly written
    // range. The flag limits the trace to one line per tile.
    if (count + blocks > capacity) {
      if (!full) Tier1TraceLine("ERROR: Code-block capacity of the tile exceeded");
      full = true;
      band->codeblockCount = band->codeblockColumns = band->codeblockRows = 0;
      return;
    }
    const int32_t levelIndex = level - 1;  // LL: the number of levels; others: level - 1
    const int32_t x0 = band->x0, y0 = band->y0;
    const int32_t x1 = x0 + band->width, y1 = y0 + band->height;
    const float step = band->step;
    for (int32_t r = 0; r < band->codeblockRows; ++r) {
      // The grid line at or before the band's origin starts the first row. With y0 = 70 and cbh =
      // 64 that is 64, and clipping gives ya = 70 and yb = 128, so a tall enough band has a first
      // row of 58 lines.
      const int32_t cy = (y0 - y0 % cbh) + r * cbh;
      const int32_t ya = std::max(cy, y0), yb = std::min(cy + cbh, y1);
      for (int32_t c = 0; c < band->codeblockColumns; ++c) {
        const int32_t cx = (x0 - x0 % cbw) + c * cbw;
        const int32_t xa = std::max(cx, x0), xb = std::min(cx + cbw, x1);
        CodeblockJob& job = jobs[count++];
        job.width = xb - xa;
        job.height = yb - ya;
        // The offset counts 4-byte samples from the band's own first sample, with the band's width
        // as the row pitch.
        job.data = reinterpret_cast<float*>(band->data) + (xa - x0) + int64_t{band->width} * (ya - y0);
        job.component = component;
        job.levelIndex = levelIndex;
        job.bandStride = band->width;
        job.kind = band->kind;
        job.step = step;
        job.inverseStep = 1.0f / step;
      }
    }
  }
};

// Code-blocks of one tile-component of size w x h at origin (x0, y0) with `levels` levels,
// with the band geometry of the band tree.
int64_t CountTileComponent(int64_t w, int64_t h, int64_t x0, int64_t y0, int32_t levels, int32_t cbw,
                           int32_t cbh) {
  int64_t total = 0;
  // The low band holds the even coordinates, so it gets the odd sample out only at an even origin:
  // 5 samples from 0 split into 3 low and 2 high, from 1 into 2 low and 3 high. Low origins are
  // halved rounding up, high ones rounding down.
  for (int32_t l = 0; l < levels && w > 0 && h > 0; ++l) {
    const int64_t lowW = (x0 % 2 == 0) ? (w + 1) / 2 : w / 2;
    const int64_t highW = w - lowW;
    const int64_t lowH = (y0 % 2 == 0) ? (h + 1) / 2 : h / 2;
    const int64_t highH = h - lowH;
    auto span = [](int64_t origin, int64_t size, int32_t cb) {
      return static_cast<int64_t>(GetCodeblockSpan(static_cast<int32_t>(origin), static_cast<int32_t>(size), cb));
    };
    total += span(x0 >> 1, highW, cbw) * span((y0 + 1) >> 1, lowH, cbh);  // HL
    total += span((x0 + 1) >> 1, lowW, cbw) * span(y0 >> 1, highH, cbh);  // LH
    total += span(x0 >> 1, highW, cbw) * span(y0 >> 1, highH, cbh);       // HH
    w = lowW;
    h = lowH;
    x0 = (x0 + 1) >> 1;
    y0 = (y0 + 1) >> 1;
  }
  // What is left after the last split is the LL band; with 0 levels it is the whole
  // tile-component.
  if (w > 0 && h > 0) {
    total += int64_t{GetCodeblockSpan(static_cast<int32_t>(x0), static_cast<int32_t>(w), cbw)} *
             GetCodeblockSpan(static_cast<int32_t>(y0), static_cast<int32_t>(h), cbh);
  }
  return total;
}

}  // namespace

void CountCodeblocks(EncoderSubband* const* roots, int32_t components, int32_t cbw, int32_t cbh) {
  if (!roots) return;
  for (int32_t c = 0; c < components; ++c) CountBand(roots[c], cbw, cbh);
}

int32_t BuildCodeblockJobs(EncoderTile& tile, CodeblockJob* jobs, int32_t capacity, Codeblock* hostTable,
                           int32_t cbw, int32_t cbh, int32_t* ints) {
  // One writer serves all components, so job indices run on from one component to the next.
  JobWriter writer{tile, jobs, capacity, hostTable, cbw, cbh, ints};
  if (!tile.bandTrees) return 0;
  for (int32_t c = 0; c < tile.components; ++c) writer.Band(tile.bandTrees[c], c, 1);
  return writer.count;
}

int32_t GetMaxCodeblocksNumber(int32_t imageWidth, int32_t imageHeight, int32_t tileWidth, int32_t tileHeight,
                               int32_t levels, int32_t cbw, int32_t cbh) {
  if (imageWidth <= 0 || imageHeight <= 0 || cbw <= 0 || cbh <= 0) return 0;
  // A tile size that is not positive, or exceeds the image, means a single tile across that
  // dimension.
  if (tileWidth <= 0 || tileWidth > imageWidth) tileWidth = imageWidth;
  if (tileHeight <= 0 || tileHeight > imageHeight) tileHeight = imageHeight;
  // The count of a tile depends on its origin only through the origin's successive halvings
  // modulo the code-block size, so tiles whose size and origin modulo 2^(levels + 7) agree
  // (code-blocks are at most 2^6 wide) count alike: walk the distinct classes of tile
  // columns and rows.
  const int shift = std::min(levels + 7, 40);
  // With 5 levels the period is 4096, so columns of full 1024-wide tiles reduce to at most four
  // classes, however wide the image is.
  const int64_t period = int64_t{1} << shift;
  auto classes = [period](int64_t extent, int64_t step) {
    std::set<std::pair<int64_t, int64_t>> out;  // (size, origin modulo period)
    for (int64_t o = 0; o < extent; o += step) out.insert({std::min(step, extent - o), o % period});
    return out;
  };
  const auto columns = classes(imageWidth, tileWidth);
  const auto rows = classes(imageHeight, tileHeight);
  int64_t best = 0;
  for (const auto& col : columns) {
    for (const auto& row : rows) {
      for (int32_t l = 0; l <= levels; ++l) {
        best = std::max(best, CountTileComponent(col.first, row.first, col.second, row.second, l, cbw, cbh));
      }
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(best, INT32_MAX));
}

