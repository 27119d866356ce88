/*
 * Builds a tiled image in host memory and drives the packet coder and codestream writer over it. A
 * Geometry describes the image; the Image constructor turns it into a grid of tiles, band trees
 * and code-block tables; Encode then gathers the resulting buffers into one byte vector. The
 * remaining helpers move such bytes to and from files and run command-line tools on them.
 */
#include "Tier2Fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <unistd.h>

#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/CodestreamWriter.h"
#include "encoder_j2k/SubbandTree.h"
#include "tests/ScratchFolder.h"

namespace tier2test {

namespace {

// Only the LL child is followed further down; the other three are passed to fn as they are. The
// deepest bands therefore come first. The root must not be null.
void ForEachLeaf(EncoderSubband* n, const std::function<void(EncoderSubband*)>& fn) {
  if (n->kind != kSubbandSplit) {
    fn(n);
    return;
  }
  ForEachLeaf(n->children[kSubbandLL], fn);
  for (int k = 1; k <= 3; ++k) fn(n->children[k]);
}

}  // namespace

// lossless, quality and noMCT are not parameters, yet Image and Encode read them, so a caller that
// needs particular values sets them on the result before building the Image.
Geometry MakeGeometry(int width, int height, int components, int bitDepth, int tileWidth, int tileHeight, int levels,
                      int cbwExponent, int cbhExponent, std::vector<int> xrsiz, std::vector<int> yrsiz) {
  Geometry g;
  g.width = width;
  g.height = height;
  g.components = components;
  g.bitDepth = bitDepth;
  g.tileWidth = tileWidth;
  g.tileHeight = tileHeight;
  g.levels = levels;
  g.cbwExponent = cbwExponent;
  g.cbhExponent = cbhExponent;
  g.xrsiz = std::move(xrsiz);
  g.yrsiz = std::move(yrsiz);
  return g;
}

// Works in two rounds. The first builds the trees and counts code-blocks, storing indexes in place
// of pointers; the second turns the indexes into addresses once the tables have their final size.
Image::Image(const Geometry& g) : geometry(g) {
  const int C = g.components;
  grid.components = C;
  grid.bitDepth = g.bitDepth;
  grid.width = g.width;
  grid.height = g.height;
  // A tile size of 0 means one tile spanning the image.
  grid.tileWidth = g.tileWidth ? g.tileWidth : g.width;
  grid.tileHeight = g.tileHeight ? g.tileHeight : g.height;
  grid.codeblockWidthExponent = g.cbwExponent;
  grid.codeblockHeightExponent = g.cbhExponent;
  grid.noMCT = g.noMCT;
  // An empty list means a factor of 1 for each component; a list that is given needs at least C
  // entries, since it is indexed by component.
  grid.XRsiz = g.xrsiz.empty() ? std::vector<int32_t>(C, 1) : std::vector<int32_t>(g.xrsiz.begin(), g.xrsiz.end());
  grid.YRsiz = g.yrsiz.empty() ? std::vector<int32_t>(C, 1) : std::vector<int32_t>(g.yrsiz.begin(), g.yrsiz.end());
  for (int c = 0; c < C; ++c) grid.subsampled |= grid.XRsiz[c] * grid.YRsiz[c] > 1;
  // Rounds up so a partial tile counts: width 100 with tiles of 64 gives (100 + 63) / 64 = 2.
  const int tx = (g.width + grid.tileWidth - 1) / grid.tileWidth;
  const int ty = (g.height + grid.tileHeight - 1) / grid.tileHeight;
  grid.tileCount = grid.capacity = tx * ty;
  grid.tiles = new EncoderTile[grid.tileCount]{};
  // Four runs of C values per tile: widths, heights, x0 and y0. The tiles keep pointers into this
  // array and into roots_, so neither may be resized afterwards.
  componentArrays_.assign(static_cast<size_t>(grid.tileCount) * C * 4, 0);
  roots_.assign(static_cast<size_t>(grid.tileCount) * C, nullptr);

  const int cbw = 1 << g.cbwExponent, cbh = 1 << g.cbhExponent;
  int32_t nextCodeblock = 0;
  for (int t = 0; t < grid.tileCount; ++t) {
    EncoderTile& tile = grid.tiles[t];
    tile.index = t;
    tile.components = C;
    tile.x0 = (t % tx) * grid.tileWidth;
    tile.y0 = (t / tx) * grid.tileHeight;
    // The last column is cut at the image edge: with width 100 and tiles of 64, tile 1 starts at
    // 64 and is 36 wide.
    tile.width = std::min(grid.tileWidth, g.width - tile.x0);
    tile.height = std::min(grid.tileHeight, g.height - tile.y0);
    int32_t* arrays = componentArrays_.data() + static_cast<size_t>(t) * C * 4;
    tile.componentWidths = arrays;
    tile.componentHeights = arrays + C;
    tile.componentX0 = arrays + 2 * C;
    tile.componentY0 = arrays + 3 * C;
    tile.bandTrees = roots_.data() + static_cast<size_t>(t) * C;
    tile.codeblockOffset = nextCodeblock;
    int32_t inTile = 0;
    for (int c = 0; c < C; ++c) {
      tile.componentX0[c] = ComponentOrigin(tile.x0, grid.XRsiz[c]);
      tile.componentY0[c] = ComponentOrigin(tile.y0, grid.YRsiz[c]);
      tile.componentWidths[c] = ComponentExtent(tile.x0, tile.width, grid.XRsiz[c]);
      tile.componentHeights[c] = ComponentExtent(tile.y0, tile.height, grid.YRsiz[c]);
      // A component with no samples in this tile still gets a plane of one element.
      planes_.emplace_back(std::max(1, tile.componentWidths[c] * tile.componentHeights[c]));
      tile.bandTrees[c] = BuildSubbandTree(&tile, g.lossless, g.quality, 1, g.levels, tile.componentWidths[c],
                                           tile.componentHeights[c], tile.componentX0[c], tile.componentY0[c],
                                           tile.componentX0[c], tile.componentY0[c], planes_.back().data(),
                                           g.bitDepth, nullptr);
      ForEachLeaf(tile.bandTrees[c], [&](EncoderSubband* b) {
        b->codeblockColumns = GetCodeblockSpan(b->x0, b->width, cbw);
        b->codeblockRows = GetCodeblockSpan(b->y0, b->height, cbh);
        b->codeblockCount = b->codeblockColumns * b->codeblockRows;
        // Pointers as the zero bit-plane scan leaves them: code-blocks rebased into the
        // image-wide table, the integer array relative to the tile.
        b->codeblocks = reinterpret_cast<Codeblock*>(static_cast<intptr_t>(inTile));
        // Both fields now hold the same index within the tile, not an address, and must not be
        // dereferenced before the second round.
        b->lblocks = reinterpret_cast<int32_t*>(static_cast<intptr_t>(inTile));
        // A band without code-blocks still gets one entry.
        const int n = std::max(1, b->codeblockCount);
        b->zeroBitplanes = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
        for (int j = 0; j < n; ++j) b->zeroBitplanes[j] = b->Mb;
        inTile += b->codeblockCount;
      });
    }
    nextCodeblock += inTile;
  }
  // The total is known only now. Resizing either table later would leave the band pointers
  // dangling.
  codeblocks.assign(nextCodeblock, Codeblock{});
  lblocks.assign(nextCodeblock + 1, 3);
  for (int t = 0; t < grid.tileCount; ++t) {
    for (int c = 0; c < C; ++c) {
      ForEachLeaf(grid.tiles[t].bandTrees[c], [&](EncoderSubband* b) {
        const intptr_t at = reinterpret_cast<intptr_t>(b->codeblocks);
        b->codeblocks = codeblocks.data() + grid.tiles[t].codeblockOffset + at;
        // With a tile offset of 4 and an index of 2, the band points at codeblocks + 6 but at
        // lblocks + 2.
        b->lblocks = lblocks.data() + at;
      });
    }
  }
}

Image::~Image() {
  // The trees are freed first, while the planes and tables held as members still exist.
  for (EncoderSubband* r : roots_) FreeSubbandTree(r);
}

std::vector<EncoderSubband*> Image::Bands(int t, int c) {
  std::vector<EncoderSubband*> out;
  ForEachLeaf(grid.tiles[t].bandTrees[c], [&](EncoderSubband* b) { out.push_back(b); });
  return out;
}

std::vector<uint8_t> Encode(Image& image, bool perPacket, bool jp2, const vexaEncoderJ2kComment_t* comment,
                            int extraGuardBits) {
  // Packets per tile, one for each resolution of each component: 5 levels and 3 components give
  // 18. With perPacket, two tiles then need 2 + 36 = 38 buffers; otherwise there are just 2.
  const int P = (image.geometry.levels + 1) * image.grid.components;
  const int count = perPacket ? 2 + image.grid.tileCount * P : 2;
  std::unique_ptr<CodestreamBuffer[]> buffers(new CodestreamBuffer[count]);
  Tier2Encode(buffers.get(), count, image.grid, image.geometry.levels, image.geometry.lossless,
              image.geometry.quality, 1, image.geometry.bitDepth, comment, nullptr, extraGuardBits);
  uint64_t total = 0;
  for (int i = 0; i < count; ++i) total += buffers[i].Length();
  std::vector<uint8_t> out(total + 85);
  vexaEncoderJ2kOutput_t output{out.data(), out.size(), 0, 1};
  WriteEncoderOutput(buffers.get(), count, image.grid, image.geometry.bitDepth, jp2, &output);
  // An empty vector tells the caller that the output did not fit the space reserved above.
  if (output.overflow) return {};
  // Trims the spare bytes down to what was actually written.
  out.resize(output.size);
  return out;
}

bool HaveTool(const char* name) {
  // The shell's own lookup decides: status 0 means the name resolves to something it can run.
  return Run(std::string("command -v ") + name) == 0;
}

std::string TempPath(const std::string& name) {
  return ScratchPath(name);
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int Run(const std::string& command, std::string* output) {
  const std::string log = TempPath("run.log");
  // The redirection binds to the last command only, so in "a; b" the output of a is not captured.
  // The result is the raw status of std::system: 0 is success, but an exit code of 1 arrives as
  // 256 on Linux.
  const int rc = std::system((command + " >" + log + " 2>&1").c_str());
  // Callers that only want the status pass null. The log must be read before it is removed below.
  if (output) {
    const auto bytes = ReadFile(log);
    output->assign(bytes.begin(), bytes.end());
  }
  std::remove(log.c_str());
  return rc;
}

}  // namespace tier2test
