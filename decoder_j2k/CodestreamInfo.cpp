/*
 * Resolves which coding parameters apply to each tile and tile-component, computes their
 * rectangles, and answers queries about the result. AllocateRecords has to run before InitTiles,
 * which indexes the tables it builds and fills in whatever the headers left unset, first per tile
 * and then per tile-component. ValidateTileComponents and FindUnsupportedFeature read those
 * records afterwards and change nothing. The bit-depth, level and precinct queries compute their
 * answers from the stored records on each call, so they reflect any later change to them.
 */
#include "decoder_j2k/CodestreamInfo.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "decoder_j2k/JP2Exception.h"

namespace {

// Rounds up for a >= 0, so CeilDiv(7, 2) is 4. A divisor of zero or less gives 0 instead of a
// division fault.
int64_t CeilDiv(int64_t a, int64_t b) { return b > 0 ? (a + b - 1) / b : 0; }

// Number of binary digits of v, 1 for v <= 1.
int32_t BitLength(int64_t v) {
  int32_t n = 1;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Position of the highest set bit: 1023 gives 9 and 1024 gives 10. The count starts at -1, which
// is also the result for v <= 0.
int32_t FloorLog2(int64_t v) {
  int32_t n = -1;
  while (v > 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Works on any pair of the main, tile, component and tile-component records, which share these
// member names. The filter is a shared_ptr, so both records then refer to one filter object.
template <typename Dst, typename Src>
void CopyCodingStyle(Dst& d, const Src& s) {
  d.codeblockSize = s.codeblockSize;
  d.precincts = s.precincts;
  d.wavelet = s.wavelet;
  d.filter = s.filter;
  d.levels = s.levels;
  d.codeblockStyle = s.codeblockStyle;
}

// The exponent and step tables are shared through the pointer, not duplicated; changing them
// through one record changes them for every record that took them from the same source.
template <typename Dst, typename Src>
void CopyQuantization(Dst& d, const Src& s) {
  d.quantizationStyle = s.quantizationStyle;
  d.quantization = s.quantization;
  d.guardBits = s.guardBits;
}

std::string Where(int32_t t, int32_t c) {
  return "tile " + std::to_string(t) + ", component " + std::to_string(c);
}

}  // namespace

CodestreamInfo::~CodestreamInfo() = default;

void CodestreamInfo::AllocateRecords() {
  if (tileCount < 0 || tileCount > kMaxTileCount) throw Tier2Exception("Too many tiles: " + std::to_string(tileCount));
  // The product is formed in 64 bits so that it cannot wrap before the comparison. With the limit
  // of 262144, 65535 tiles of 4 components (262140) pass and 5 components are refused.
  if (componentCount < 0 || static_cast<int64_t>(tileCount) * componentCount > kMaxTileComponentCount)
    throw Tier2Exception("Too many tile-components: " + std::to_string(static_cast<int64_t>(tileCount) * componentCount));
  // Both limits are checked before this point, so a refused codestream leaves the existing tables
  // as they were.
  tiles.clear();
  components.clear();
  tileComponents.clear();
  tiles.reserve(static_cast<size_t>(tileCount));
  for (int32_t t = 0; t < tileCount; ++t) tiles.push_back(std::make_unique<TileInfo>());
  components.reserve(static_cast<size_t>(componentCount));
  for (int32_t c = 0; c < componentCount; ++c) components.push_back(std::make_unique<ComponentInfo>());
  tileComponents.resize(static_cast<size_t>(tileCount));
  for (auto& row : tileComponents) {
    row.reserve(static_cast<size_t>(componentCount));
    for (int32_t c = 0; c < componentCount; ++c) {
      row.push_back(std::make_unique<TileComponentInfo>());
      // A plain back pointer. It stays valid because CodestreamInfo can be neither copied nor
      // assigned.
      row.back()->owner = this;
    }
  }
  componentMask.assign(static_cast<size_t>(componentCount), false);
  packedHeaders = 0;
}

void CodestreamInfo::InitTiles() {
  const int32_t mainMctType = mct ? (wavelet == 1 ? 1 : 2) : 0;
  const int64_t xsiz = static_cast<int64_t>(imageOffsetX) + width;
  const int64_t ysiz = static_cast<int64_t>(imageOffsetY) + height;
  for (int32_t t = 0; t < tileCount && t < static_cast<int32_t>(tiles.size()); ++t) {
    TileInfo& tile = *tiles[t];
    // There are no separate "was set" flags at tile level: an empty POC list, a null quantization
    // pointer or an empty code-block size means the tile has no value of its own and takes the
    // main header's.
    if (tile.poc.empty()) tile.poc = poc;
    if (!tile.quantization) CopyQuantization(tile, *this);
    // One COD marker carries the coding style, SOP/EPH use, transform, layers and progression
    // order together, so the code-block size stands in for the whole group.
    if (tile.codeblockSize.empty()) {
      tile.sop = sop;
      tile.eph = eph;
      CopyCodingStyle(tile, *this);
      tile.mct = mct;
      tile.mctType = mainMctType;
      tile.layers = layers;
      tile.progressionOrder = progressionOrder;
    }
    tile.packedHeaders = packedHeaders;
    // Tiles are numbered row by row: with tilesX = 4, tile 6 is column 2 of row 1. A tilesX of 0
    // must not reach the division.
    tile.tileX = tilesX > 0 ? t % tilesX : 0;
    tile.tileY = tilesX > 0 ? t / tilesX : 0;
    // T.800 B-7 to B-10.
    tile.x0 = std::max<int64_t>(sizTileOffsetX + static_cast<int64_t>(tile.tileX) * tileWidth, imageOffsetX);
    // The SIZ offsets are used because tileOffsetX/Y are cleared at the end of this method; a
    // second call therefore computes the same bounds. Edge tiles are clipped to the image area,
    // and the products are taken in 64 bits.
    tile.y0 = std::max<int64_t>(sizTileOffsetY + static_cast<int64_t>(tile.tileY) * tileHeight, imageOffsetY);
    tile.x1 = std::min<int64_t>(sizTileOffsetX + static_cast<int64_t>(tile.tileX + 1) * tileWidth, xsiz);
    tile.y1 = std::min<int64_t>(sizTileOffsetY + static_cast<int64_t>(tile.tileY + 1) * tileHeight, ysiz);
    for (int32_t c = 0; c < componentCount; ++c) {
      const ComponentInfo& comp = *components[c];
      TileComponentInfo& tc = *tileComponents[t][c];
      if (!(tc.flags & kFlagQcc)) {
        if (comp.flags & kFlagQcc)
          CopyQuantization(tc, comp);
        else
          CopyQuantization(tc, tile);
      }
      if (!(tc.flags & kFlagRgn) && (comp.flags & kFlagRgn)) tc.roiShift = comp.roiShift;
      if (!(tc.flags & kFlagCoc)) {
        if (comp.flags & kFlagCoc)
          CopyCodingStyle(tc, comp);
        else
          CopyCodingStyle(tc, tile);
      }
      // A subsampling of 0 is treated as 1, as CeilDiv would otherwise turn the whole rectangle
      // into 0.
      const int64_t dx = std::max(comp.subsamplingX, 1), dy = std::max(comp.subsamplingY, 1);
      tc.x0 = CeilDiv(tile.x0, dx);
      tc.y0 = CeilDiv(tile.y0, dy);
      tc.x1 = CeilDiv(tile.x1, dx);
      tc.y1 = CeilDiv(tile.y1, dy);
      // comp.levels may be read only with kFlagCoc set: components without a COC receive the main
      // header's values in the loop after this one.
      const int32_t lc = comp.flags & kFlagCoc ? comp.levels : levels;
      // Each level the tile-component has fewer than its component halves the size. With 5 against
      // 3 the shift is 2 and s is 4, so bounds 0 to 1001 give a width of 251. Having more levels
      // clamps to shift 0.
      const int32_t shift = std::clamp(lc - tc.levels, 0, 31);
      const int64_t s = int64_t{1} << shift;
      // Both bounds are rounded before subtracting, so neighbouring tiles meet without a gap or
      // overlap, which rounding the difference would not ensure.
      tc.width = static_cast<int32_t>(std::max<int64_t>(CeilDiv(tc.x1, s) - CeilDiv(tc.x0, s), 0));
      tc.height = static_cast<int32_t>(std::max<int64_t>(CeilDiv(tc.y1, s) - CeilDiv(tc.y0, s), 0));
      tc.owner = this;
    }
  }
  for (int32_t c = 0; c < componentCount; ++c) {
    ComponentInfo& comp = *components[c];
    if (!(comp.flags & kFlagQcc)) CopyQuantization(comp, *this);
    if (!(comp.flags & kFlagCoc)) CopyCodingStyle(comp, *this);
  }
  tileOffsetX = 0;
  tileOffsetY = 0;
}

void CodestreamInfo::ValidateTileComponents() const {
  for (int32_t t = 0; t < tileCount; ++t) {
    for (int32_t c = 0; c < componentCount; ++c) {
      const TileComponentInfo& tc = *tileComponents[t][c];
      // Must come first: the needed table size below is levels + 1 converted to size_t, and levels
      // is -1 until a coding style has been stored.
      if (tc.levels < 0 || tc.levels > 32)
        throw Tier2Exception("Invalid number of decomposition levels in " + Where(t, c));
      // Each side is 4 to 1024 and the area at most 4096, so 64 x 64 and 1024 x 4 pass while 128 x
      // 64 is refused.
      if (tc.codeblockSize.size() != 2 || tc.codeblockSize[0] < 4 || tc.codeblockSize[1] < 4 ||
          tc.codeblockSize[0] > 1024 || tc.codeblockSize[1] > 1024 ||
          tc.codeblockSize[0] * tc.codeblockSize[1] > 4096)
        throw Tier2Exception("Invalid codeblock size in " + Where(t, c));
      if (tc.precincts.size() != 2 || tc.precincts[0].empty() || tc.precincts[1].empty())
        throw Tier2Exception("Invalid precinct sizes in " + Where(t, c));
      // Lists run from the highest resolution down; entry i belongs to resolution levels - i.
      for (int k = 0; k < 2; ++k) {
        const std::vector<int32_t>& list = tc.precincts[k];
        for (size_t i = 0; i < list.size(); ++i) {
          // With levels = 5 and six entries, the last one (i = 5) belongs to resolution 0 and may
          // be 1; the one before it (i = 4, resolution 1) may not.
          const int64_t r = static_cast<int64_t>(tc.levels) - static_cast<int64_t>(i);
          if (list[i] < 1 || (list[i] == 1 && r > 0 && list.size() > 1))
            throw Tier2Exception("Invalid precinct size in " + Where(t, c));
        }
      }
      if (!tc.quantization) throw Tier2Exception("Missing quantization parameters in " + Where(t, c));
      const QuantizationParameters& q = *tc.quantization;
      // Style 1 signals one value from which the others are derived, so level 0 is enough.
      // Otherwise 5 levels need 6 entries. The checks start with the sizes, so that no missing
      // entry is indexed.
      const size_t needed = tc.quantizationStyle == 1 ? 1 : static_cast<size_t>(tc.levels) + 1;
      bool enough = q.exponents.size() >= needed && !q.exponents.empty() && !q.exponents[0].empty();
      for (size_t r = 1; enough && r < needed; ++r) enough = q.exponents[r].size() == 4;
      if (enough && tc.quantizationStyle != 0) {
        enough = q.steps.size() >= needed && !q.steps[0].empty();
        for (size_t r = 1; enough && r < needed; ++r) enough = q.steps[r].size() == 4;
      }
      if (!enough) throw Tier2Exception("Not enough quantization values in " + Where(t, c));
    }
  }
}

// The first feature found decides the text. An index outside the tile range also gives null.
const char* CodestreamInfo::FindUnsupportedFeature(int32_t t) const {
  if (t < 0 || t >= tileCount) return nullptr;
  const TileInfo& tile = *tiles[t];
  if (tile.packedHeaders || packedHeaders) return "Packed packet headers (PPM, PPT) are not supported";
  // CodeblockInfo has kMaxQualityLayers = 8 slots in its per-layer arrays, so a ninth layer would
  // have nowhere to go.
  if (tile.layers > 8) return "More than 8 quality layers are not supported";
  for (int32_t c = 0; c < componentCount; ++c) {
    const TileComponentInfo& tc = *tileComponents[t][c];
    if (tc.codeblockStyle & ~0x20)
      return "Code-block coding styles other than segmentation symbols are not supported";
    if (tc.roiShift != 0) return "Region of interest shift (RGN) is not supported";
  }
  return nullptr;
}

// The stored mctType only tells whether there is a transform at all; which one is taken from the
// wavelets of the tile's components, where 1 is the reversible one. A mixture of both throws. The
// tile index is range-checked by at().
int32_t CodestreamInfo::GetMctType(int32_t t) const {
  const TileInfo& tile = *tiles.at(static_cast<size_t>(t));
  if (!tile.mct || !tile.mctType) return 0;
  int32_t reversible = 0;
  for (int32_t c = 0; c < componentCount; ++c)
    if (tileComponents[t][c]->wavelet == 1) ++reversible;
  if (reversible == componentCount) return 1;
  if (reversible == 0) return 2;
  throw JP2Exception("Wavelet transformation and component transformation types are not coherent");
}

std::vector<int32_t> CodestreamInfo::GetComponentBitDepths(int32_t t) const {
  std::vector<int32_t> depths;
  depths.reserve(components.size());
  for (const auto& c : components) depths.push_back(c->bitDepth);
  const int32_t type = GetMctType(t);
  if (type == 1 || type == 2) return ComputeMctBitDepths(depths, type);
  return depths;
}

// Only the first three depths change; further components keep theirs, and a type other than 1 or 2
// returns the input unchanged.
std::vector<int32_t> ComputeMctBitDepths(const std::vector<int32_t>& depths, int32_t type) {
  if (depths.size() < 3) throw JP2Exception("Invalid number of components for MCT");
  std::vector<int32_t> out = depths;
  // Depths are at most 38 bits, so the powers below fit in 64 bits.
  auto pow2 = [](int32_t b) { return int64_t{1} << std::clamp(b, 0, 40); };
  const int32_t b0 = depths[0], b1 = depths[1], b2 = depths[2];
  if (type == 1) {
    // With 8 bits each, a is 256 + 512 + 256 - 1 = 1023, so the luma depth is 9 - 1 = 8. b and c
    // are 511, so the two difference components need 9 bits.
    const int64_t a = pow2(b0) + pow2(b1 + 1) + pow2(b2) - 1;
    const int64_t b = pow2(b1) + pow2(b2) - 1;
    const int64_t c = pow2(b0) + pow2(b1) - 1;
    if (a <= 0 || b <= 0 || c <= 0) throw "Non-positive argument in CeilLog2Int";
    out[0] = FloorLog2(a) - 1;
    out[1] = BitLength(b);
    out[2] = BitLength(c);
  } else if (type == 2) {
    const double p0 = static_cast<double>(pow2(b0)), p1 = static_cast<double>(pow2(b1)),
                 p2 = static_cast<double>(pow2(b2));
    const int64_t a = static_cast<int64_t>(std::floor(0.586914 * p1 + 0.299072 * p0 + 0.114014 * p2));
    const int64_t b = static_cast<int64_t>(std::floor(0.331299 * p1 + 0.168701 * p0 + 0.5 * p2));
    const int64_t c = static_cast<int64_t>(std::floor(0.418701 * p1 + 0.5 * p0 + 0.081299 * p2));
    // BitLength(v - 1) is the rounded-up base-2 logarithm only from v = 2 on. At 8 bits each v is
    // about 256 and the depth stays 8; depths of 0 end up here.
    if (a < 2 || b < 2 || c < 2) throw "Non-positive argument in CeilLog2Int";
    out[0] = BitLength(a - 1);
    out[1] = BitLength(b - 1);
    out[2] = BitLength(c - 1);
  }
  return out;
}

// Returns INT32_MAX when there are no tiles or no components.
int32_t CodestreamInfo::GetMinDecompositionLevels() const {
  int32_t m = INT32_MAX;
  for (int32_t t = 0; t < tileCount; ++t)
    for (int32_t c = 0; c < componentCount; ++c) m = std::min(m, tileComponents[t][c]->levels);
  return m;
}

// A negative index means "not specific": both negative select the main header, one negative the
// component or the tile record. The level count comes from the same record as the lists, because
// list positions count down from it.
void CodestreamInfo::SelectPrecincts(int32_t t, int32_t c, const std::vector<std::vector<int32_t>>*& lists,
                                     int32_t& l) const {
  if (t < 0 && c < 0) {
    lists = &precincts;
    l = levels;
  } else if (t < 0) {
    lists = &components.at(static_cast<size_t>(c))->precincts;
    l = components[c]->levels;
  } else if (c < 0) {
    lists = &tiles.at(static_cast<size_t>(t))->precincts;
    l = tiles[t]->levels;
  } else {
    const TileComponentInfo& tc = *tileComponents.at(static_cast<size_t>(t)).at(static_cast<size_t>(c));
    lists = &tc.precincts;
    l = tc.levels;
  }
}

static int32_t PrecinctEntry(const std::vector<std::vector<int32_t>>& lists, size_t k, int32_t levels, int32_t r) {
  // 32768 is the largest precinct size T.800 allows and its default when no sizes are signalled.
  if (lists.size() <= k || lists[k].empty()) return 32768;
  const std::vector<int32_t>& list = lists[k];
  const int64_t i = static_cast<int64_t>(levels) - r;
  // With levels = 5, resolution 3 is entry 2. A list of two entries has no such entry, so its last
  // one is used; a resolution above levels gets the last one too.
  if (i < 0 || i >= static_cast<int64_t>(list.size())) return list.back();
  return list[static_cast<size_t>(i)];
}

// List 0 holds the widths and list 1 the heights.
int32_t CodestreamInfo::GetPrecinctWidth(int32_t t, int32_t c, int32_t r) const {
  const std::vector<std::vector<int32_t>>* lists;
  int32_t l;
  SelectPrecincts(t, c, lists, l);
  return PrecinctEntry(*lists, 0, l, r);
}

int32_t CodestreamInfo::GetPrecinctHeight(int32_t t, int32_t c, int32_t r) const {
  const std::vector<std::vector<int32_t>>* lists;
  int32_t l;
  SelectPrecincts(t, c, lists, l);
  return PrecinctEntry(*lists, 1, l, r);
}

// The names are string literals, so the caller must not free them.
const char* GetCapabilitiesName(int32_t value) {
  switch (value) {
    case 0: return "Any";
    case 1: return "Profile 0 restriction";
    case 2: return "Profile 1 restriction";
    case 3: return "2K Digital Cinema Profile";
    case 4: return "4K Digital Cinema Profile";
    case 5: return "Scalable 2K Digital Cinema Profile";
    case 6: return "Scalable 4K Digital Cinema ProfileK";
    default: return "Other";
  }
}
