// What the decoder plans from one image model and its tile-part index before it decodes: the
// size of the coefficient planes, a bound of every tile's code-blocks, the gather regions, and
// which part of each tile reaches the output at the decoded resolution.
#pragma once

#include <stdint.h>

#include <vector>

#include "core/SurfaceFormat.h"
#include "decoder_j2k/DecoderJ2kTileWork.h"

class BitStreamReader;
class CodestreamInfo;

struct DecoderImagePlan {
  int32_t minLevels = 0;               // smallest decomposition level count of the tile-components
  int32_t referenceComponent = 0;      // decoded component of the largest extent: the output grid
  uint32_t planeWidth = 1, planeHeight = 1;  // largest decoded tile-component
  uint64_t codeblocksPerTile = 1;      // bound over the tiles
  std::vector<uint64_t> tileGatherBytes;  // per tile: its gather region
  uint64_t gatherBytes = 0;            // all regions
  int32_t maxCodeblockWidth = 4, maxCodeblockHeight = 4;  // nominal, over the decoded tile-components
};

// Output channels of a surface format: 1 for the grey formats, 3 for the three-channel ones,
// 4 for BGRX8, 0 for any other value.
int32_t GetOutputChannels(vexaSurfaceFormat_t format);

// An upper bound of the code-blocks of tile t's decoded components (ITU-T T.800 B.5, B.6, B.7:
// a band of width w at depth d is at most ceil(tile-component width / 2^d) wide and meets at
// most ceil(w / code-block width) + 1 code-block columns).
uint64_t BoundTileCodeblocks(const CodestreamInfo& image, int32_t t);
// The same for one tile-component of w x h with `levels` levels; precinct sizes per resolution
// (in samples), or null for none.
uint64_t BoundTileComponentCodeblocks(int64_t w, int64_t h, int32_t levels, int32_t codeblockWidth,
                                      int32_t codeblockHeight, const int32_t* precinctWidths,
                                      const int32_t* precinctHeights);

DecoderImagePlan PlanImage(const CodestreamInfo& image, const BitStreamReader& index, int32_t channels);

// The tiles meeting the window (all tiles without one), in raster order. The window is at the
// decoded resolution; a width of 0 means none.
std::vector<DecoderTilePart> ListTileParts(const CodestreamInfo& image, const DecoderImagePlan& plan,
                                           int32_t reduction, uint32_t windowX0, uint32_t windowY0,
                                           uint32_t windowWidth, uint32_t windowHeight);

// The image size on the output grid (the reference component's) at `reduction` levels down.
void GetReducedImageSize(const CodestreamInfo& image, const DecoderImagePlan& plan, int32_t reduction,
                         uint32_t* width, uint32_t* height);

// ceil(v / 2^k) for v >= 0 (T.800 resolution-level coordinates).
inline int64_t CeilShift(int64_t v, int32_t k) { return k <= 0 ? v : (v + (int64_t{1} << k) - 1) >> k; }
