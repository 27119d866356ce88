/*
 * Turns the packet headers of a tile into per-codeblock pass counts, byte lengths and stream
 * offsets, without touching the coded data itself. Init binds the decoder to an image, and
 * InitTile then lays out codeblocks and precincts for a tile and resets the state that its packets
 * build up. For each packet the order is ReadSOP, DecodePacketHeader, ReadPacketBody: the header
 * decoder leaves the contributing codeblocks in lists_, and the body step consumes that list.
 * Lblock values, tag trees and packetCounter_ carry over from packet to packet, so the packets of
 * a tile must be decoded in codestream order.
 */
#include "decoder_j2k/PacketDecoder.h"

#include <algorithm>

#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/PacketHeaderBitReader.h"
#include "decoder_j2k/Stream.h"
#include "decoder_j2k/Subband.h"

namespace {

// Ceiling for the grid steps: a precinct size scaled up to full resolution is clamped here so that
// it still fits int32_t.
constexpr int64_t kMaxStep = (int64_t{1} << 30) - 1;
// No tile-component of a decodable codestream has more precincts per resolution; the bound
// keeps a hostile precinct size from making us allocate without limit.
constexpr int64_t kMaxPrecincts = int64_t{1} << 22;

// Divides by 2^s rounding up, so CeilShift(5, 1) is 3.
int64_t CeilShift(int64_t v, int32_t s) { return (v + (int64_t{1} << s) - 1) >> s; }
// Rounds towards minus infinity for positive b, where plain division would truncate towards zero:
// FloorDiv(-3, 2) is -2. CeilDiv relies on this, as it negates its argument: CeilDiv(5, 2) is
// -FloorDiv(-5, 2) = 3.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }
int64_t CeilDiv(int64_t a, int64_t b) { return -FloorDiv(-a, b); }

// Elements that survive keep their values and their allocations from the previous tile, so
// InitTile has to reset explicitly whatever must not carry over.
template <typename T>
void Resize(std::vector<T>& v, size_t n) {
  if (v.size() != n) v.resize(n);
}

}  // namespace

// Clears every per-tile table, including what Preallocate reserved, so it has to run before
// Preallocate. InitTile depends on the image_ and owner_ stored here. A null headerDecoder counts
// as no declared precincts.
void PacketDecoder::Init(CodestreamInfo* image, HeaderDecoder* headerDecoder, BitStreamTileReader* owner,
                         DecoderJ2kParameters*) {
  image_ = image;
  precinctsDefined_ = headerDecoder ? headerDecoder->precinctsDefined : 0;
  owner_ = owner;
  packetCounter_ = 0;
  lblock_.clear();
  geometry_.clear();
  precinctCounts_.clear();
  precincts_.clear();
  inclusionTrees_.clear();
  zeroTrees_.clear();
  steps_.clear();
  smallestSteps_.clear();
  resolutionGrids_.clear();
  componentGrids_.clear();
  for (auto& l : lists_) l.clear();
}

// Reserves row storage ahead of the first tile; InitTile sets the real sizes, so a poor estimate
// costs a reallocation and nothing else. Unusable dimensions return without reserving.
void PacketDecoder::Preallocate(std::vector<CodeblockInfoTable>& tables, int32_t components, int32_t levels,
                                int32_t width, int32_t height, int32_t codeblockWidth, int32_t codeblockHeight) {
  if (components <= 0 || levels < 0 || codeblockWidth <= 0 || codeblockHeight <= 0) return;
  const size_t resolutions = static_cast<size_t>(levels) + 1;
  tables.resize(static_cast<size_t>(components));
  lblock_.resize(static_cast<size_t>(components));
  geometry_.resize(static_cast<size_t>(components));
  for (int32_t c = 0; c < components; ++c) {
    tables[c].resize(resolutions);
    lblock_[c].resize(resolutions);
    geometry_[c].resize(resolutions);
    for (size_t r = 0; r < resolutions; ++r) {
      // Estimates the band size by halving once per level. At the highest resolution the shift is
      // 1: height 1000 with 64-row codeblocks gives 500 / 64 = 7, and the added 2 leaves room for
      // partial codeblocks at both ends.
      const int32_t shift = static_cast<int32_t>(resolutions - r);
      const size_t across = static_cast<size_t>(CeilShift(width, shift) / codeblockWidth + 2);
      const size_t down = static_cast<size_t>(CeilShift(height, shift) / codeblockHeight + 2);
      tables[c][r].resize(4);
      lblock_[c][r].resize(4);
      geometry_[c][r].resize(4);
      for (size_t b = 0; b < 4; ++b) {
        tables[c][r][b].reserve(down);
        lblock_[c][r][b].reserve(down);
        geometry_[c][r][b].reserve(down);
        (void)across;
      }
    }
  }
}

// The steps of a component must be complete before InitPrecinctGrid, and the grids, precinct
// counts and codeblock tables must exist before InitCodeblocksAndPrecincts fills them. Packed
// packet headers are rejected.
void PacketDecoder::InitTile(int32_t components, const std::vector<int32_t>& levels, int32_t layers,
                             std::vector<CodeblockInfoTable>& tables, const void* packedHeaders) {
  components_ = components;
  layers_ = layers;
  levels_ = levels;
  tileIndex_ = owner_->GetTileIndex();
  if (packedHeaders) throw Tier2Exception("PacketDecoder: MemoryStream is not used");
  const TileInfo* tile = owner_->GetTileInfo();
  sopAllowed_ = tile ? tile->sop : 0;
  ephRequired_ = tile ? tile->eph : 0;

  const size_t nc = static_cast<size_t>(components);
  Resize(tables, nc);
  Resize(lblock_, nc);
  Resize(geometry_, nc);
  Resize(precinctCounts_, nc);
  Resize(precincts_, nc);
  Resize(inclusionTrees_, nc);
  Resize(zeroTrees_, nc);
  Resize(steps_, nc);
  Resize(smallestSteps_, nc);
  Resize(resolutionGrids_, nc);
  Resize(componentGrids_, nc);

  for (int32_t c = 0; c < components; ++c) {
    const int32_t nl = levels[c];
    const size_t nr = static_cast<size_t>(nl) + 1;
    Resize(tables[c], nr);
    Resize(lblock_[c], nr);
    Resize(geometry_[c], nr);
    Resize(precinctCounts_[c], nr);
    Resize(precincts_[c], nr);
    Resize(inclusionTrees_[c], nr);
    Resize(zeroTrees_[c], nr);
    Resize(steps_[c], nr);
    Resize(resolutionGrids_[c], nr);
    GridStep smallest{static_cast<int32_t>(kMaxStep), static_cast<int32_t>(kMaxStep)};
    for (int32_t r = 0; r <= nl; ++r) {
      const int64_t pw = image_->GetPrecinctWidth(tileIndex_, c, r);
      const int64_t ph = image_->GetPrecinctHeight(tileIndex_, c, r);
      const int32_t d = nl - r;
      // The precinct size of resolution r is scaled to the full-resolution grid by nl - r
      // doublings: 256 at r = 3 of nl = 5 becomes 1024. The comparison is made before the shift so
      // that a large size or depth is clamped instead of overflowing.
      const int64_t sx = d >= 31 || pw >= (kMaxStep >> d) ? kMaxStep : pw << d;
      const int64_t sy = d >= 31 || ph >= (kMaxStep >> d) ? kMaxStep : ph << d;
      steps_[c][r] = {static_cast<int32_t>(sx), static_cast<int32_t>(sy)};
      smallest.x = std::min<int32_t>(smallest.x, steps_[c][r].x);
      smallest.y = std::min<int32_t>(smallest.y, steps_[c][r].y);
    }
    smallestSteps_[c] = smallest;
    InitPrecinctGrid(c);

    const int64_t x0 = owner_->tcx0[c], y0 = owner_->tcy0[c], x1 = owner_->tcx1[c], y1 = owner_->tcy1[c];
    Subband* root = owner_->GetRoot(c);
    for (int32_t r = 0; r <= nl; ++r) {
      const int32_t d = nl - r;
      const int64_t trx0 = CeilShift(x0, d), try0 = CeilShift(y0, d), trx1 = CeilShift(x1, d), try1 = CeilShift(y1, d);
      const int64_t pw = std::max(1, image_->GetPrecinctWidth(tileIndex_, c, r));
      const int64_t ph = std::max(1, image_->GetPrecinctHeight(tileIndex_, c, r));
      // Counts the precinct cells the resolution touches, with cells anchored at coordinate 0:
      // trx0 = 100, trx1 = 300 and pw = 128 give 3 - 0 = 3. An empty resolution has none, and so
      // no packets. The max with 1 above keeps a zero precinct size from dividing by zero.
      const int64_t across = trx0 < trx1 ? CeilDiv(trx1, pw) - FloorDiv(trx0, pw) : 0;
      const int64_t down = try0 < try1 ? CeilDiv(try1, ph) - FloorDiv(try0, ph) : 0;
      // Has to come before the product sizes the precinct and tag tree vectors below.
      if (across * down > kMaxPrecincts) throw Tier2Exception("PacketDecoder: too many precincts in a resolution");
      precinctCounts_[c][r] = {static_cast<int32_t>(across), static_cast<int32_t>(down)};
      const size_t np = static_cast<size_t>(across * down);
      const size_t nb = r == 0 ? 1 : 4;
      Resize(tables[c][r], nb);
      Resize(lblock_[c][r], nb);
      Resize(geometry_[c][r], nb);
      Resize(precincts_[c][r], nb);
      Resize(inclusionTrees_[c][r], nb);
      Resize(zeroTrees_[c][r], nb);
      for (size_t b = FirstBand(r); b < nb; ++b) {
        const Subband* band = root->GetSubband(r, static_cast<int32_t>(b));
        const auto [cols, rows] = band->GetCodeblocksNumber();
        auto& grid = tables[c][r][b];
        grid.resize(static_cast<size_t>(rows));
        lblock_[c][r][b].resize(static_cast<size_t>(rows));
        geometry_[c][r][b].resize(static_cast<size_t>(rows));
        for (int32_t j = 0; j < rows; ++j) {
          grid[j].resize(static_cast<size_t>(cols));
          // Clearing this flag is enough to retire the old record, because DecodePacketHeader
          // rewrites the other per-layer fields when a codeblock is first included.
          for (CodeblockInfo& info : grid[j]) info.included = 0;
          lblock_[c][r][b][j].assign(static_cast<size_t>(cols), kInitialLblock);
          geometry_[c][r][b][j].resize(static_cast<size_t>(cols));
        }
        precincts_[c][r][b].assign(np, PrecinctRect{});
        Resize(inclusionTrees_[c][r][b], np);
        Resize(zeroTrees_[c][r][b], np);
        for (size_t p = 0; p < np; ++p) {
          // The trees are just marked stale here; their dimensions are the codeblock span of the
          // precinct, which DecodePacketHeader works out before it calls Init.
          inclusionTrees_[c][r][b][p].initialised = 0;
          zeroTrees_[c][r][b][p].initialised = 0;
        }
      }
      InitCodeblocksAndPrecincts(c, r);
    }
  }
  for (auto& l : lists_) l.clear();
  packetCounter_ = 0;
}

// Sets the bounds of the precinct walk, once for the component's smallest step and once per
// resolution. The steps are passed by reference because a zero step is replaced by 1.
void PacketDecoder::InitPrecinctGrid(int32_t c) {
  const int64_t x0 = owner_->tcx0[c], y0 = owner_->tcy0[c], x1 = owner_->tcx1[c], y1 = owner_->tcy1[c];
  // Rounds the origin down to a multiple of a power-of-two step (two's complement AND).
  auto bounds = [&](GridStep& step) {
    GridBounds g;
    // A zero step would make the walk endless and its modulo invalid, so the axis becomes a single
    // cell from 0 to 1.
    if (step.x == 0) {
      g.x0 = 0;
      g.x1 = 1;
      step.x = 1;
    } else {
      // With origin 300 and step 256 the grid starts at 256. The end is left unrounded because the
      // walk treats it as exclusive.
      g.x0 = static_cast<int32_t>(x0 & -int64_t{step.x});
      g.x1 = static_cast<int32_t>(x1);
    }
    if (step.y == 0) {
      g.y0 = 0;
      g.y1 = 1;
      step.y = 1;
    } else {
      g.y0 = static_cast<int32_t>(y0 & -int64_t{step.y});
      g.y1 = static_cast<int32_t>(y1);
    }
    return g;
  };
  componentGrids_[c] = bounds(smallestSteps_[c]);
  for (size_t r = 0; r < steps_[c].size(); ++r) resolutionGrids_[c][r] = bounds(steps_[c][r]);
}

// First places the codeblocks of each band, then walks the component grid in raster order to give
// each precinct its rectangle in every band. The position in that walk defines the precinct index
// that packets refer to.
void PacketDecoder::InitCodeblocksAndPrecincts(int32_t c, int32_t r) {
  Subband* root = owner_->GetRoot(c);
  const int32_t nl = levels_[c];
  const int32_t nb = r == 0 ? 1 : 4;
  const Subband* bands[4] = {};
  for (int32_t b = FirstBand(r); b < nb; ++b) {
    const Subband* band = root->GetSubband(r, b);
    if (band->type < 0 || band->type > 3) throw Tier2Exception("PacketDecoder: invalid subband type");
    bands[b] = band;
    auto& geo = geometry_[c][r][b];
    const int64_t cbw = band->codeblockWidth, cbh = band->codeblockHeight;
    for (size_t j = 0; j < geo.size(); ++j) {
      // Codeblocks are anchored at band coordinate 0 and not at the band's origin, so the first
      // and last may be partial. With y0 = 70, cbh = 64 and height 100, row 0 covers 0 to 58 and
      // row 1 covers 58 to 100, relative to the band.
      const int64_t sy = j == 0 ? 0 : (band->y0 / cbh + static_cast<int64_t>(j)) * cbh - band->y0;
      const int64_t ey = std::min<int64_t>((band->y0 / cbh + static_cast<int64_t>(j) + 1) * cbh - band->y0, band->height);
      for (size_t k = 0; k < geo[j].size(); ++k) {
        const int64_t sx = k == 0 ? 0 : (band->x0 / cbw + static_cast<int64_t>(k)) * cbw - band->x0;
        const int64_t ex = std::min<int64_t>((band->x0 / cbw + static_cast<int64_t>(k) + 1) * cbw - band->x0, band->width);
        CodeblockGeometry& g = geo[j][k];
        // Stored with the band's offset added; GetCodeblocksInPrecinct subtracts it again to
        // compare with the band-relative precinct rectangles.
        g.x = band->xOffset + static_cast<int32_t>(sx);
        g.y = band->yOffset + static_cast<int32_t>(sy);
        g.width = static_cast<int32_t>(ex - sx);
        g.height = static_cast<int32_t>(ey - sy);
        g.column = static_cast<int32_t>(k);
        g.row = static_cast<int32_t>(j);
      }
    }
  }

  const GridStep& smallest = smallestSteps_[c];
  if (smallest.x < 1 || smallest.y < 1)
    throw Tier2Exception(
        "Invalid increment of the highest resolution grid during initialization of codeblocks and precincts");
  const GridBounds& cg = componentGrids_[c];
  const GridBounds& rg = resolutionGrids_[c][r];
  const GridStep& step = steps_[c][r];
  const int64_t count = int64_t{precinctCounts_[c][r].x} * precinctCounts_[c][r].y;
  int64_t next[4] = {};
  const int64_t pw = image_->GetPrecinctWidth(tileIndex_, c, r);
  const int64_t ph = image_->GetPrecinctHeight(tileIndex_, c, r);
  // Number of halvings from the full-resolution grid to a band. Above resolution 0 the bands are
  // half the size of their resolution, hence the extra one.
  const int32_t k = r == 0 ? nl : nl - r + 1;
  // The walk moves by the smallest step of all resolutions, so this resolution accepts just the
  // multiples of its own step. The grid start is accepted as well, because the first precinct may
  // begin before it.
  for (int64_t y = cg.y0; y < cg.y1; y += smallest.y) {
    const bool rowStarts = y == cg.y0 || y % step.y == 0;
    if (!rowStarts) continue;
    for (int64_t x = cg.x0; x < cg.x1; x += smallest.x) {
      if (!(x == cg.x0 || x % step.x == 0)) continue;
      // Without declared precincts a resolution is one precinct of its whole bands, unless it is
      // wider or taller than the default precinct size (2^15): then it is cut like any other.
      if (!precinctsDefined_ && count == 1) {
        for (int32_t b = FirstBand(r); b < nb; ++b)
          if (count > 0) precincts_[c][r][b][0] = {0, 0, bands[b]->width, bands[b]->height, static_cast<int32_t>(x),
                                                   static_cast<int32_t>(y)};
        continue;
      }
      int64_t xs = x, ys = y;
      // The component grid can start inside a larger precinct of this resolution. For origin 300,
      // smallest step 256 and own step 1024, x starts at 256 but the precinct starts at 0, so its
      // true start is used to compute the rectangle.
      if (x == cg.x0 && cg.x0 != (rg.x0 >> (nl - r))) xs = rg.x0;
      if (y == cg.y0 && cg.y0 != (rg.y0 >> (nl - r))) ys = rg.y0;
      bool any = false;
      for (int32_t b = FirstBand(r); b < nb; ++b) {
        // Keeps the index inside the precinct records, which InitTile sized to count.
        if (next[b] >= count) continue;
        const Subband* band = bands[b];
        // Converts to band-relative coordinates, where a precinct above resolution 0 is half as
        // large each way. At the highest resolution (k = 1), xs = 512 with band x0 = 150 gives
        // left = 106, and pw = 256 gives right = 234. The result is clipped to the band when
        // stored.
        const int64_t left = FloorDiv(xs, int64_t{1} << k) - band->x0;
        const int64_t top = FloorDiv(ys, int64_t{1} << k) - band->y0;
        const int64_t right = left + (r > 0 ? pw / 2 : pw);
        const int64_t bottom = top + (r > 0 ? ph / 2 : ph);
        if (right > 0 && bottom > 0 && left < band->width && top < band->height) {
          precincts_[c][r][b][static_cast<size_t>(next[b])] = {
              static_cast<int32_t>(std::max<int64_t>(left, 0)), static_cast<int32_t>(std::max<int64_t>(top, 0)),
              static_cast<int32_t>(std::min<int64_t>(right, band->width)),
              static_cast<int32_t>(std::min<int64_t>(bottom, band->height)), static_cast<int32_t>(x),
              static_cast<int32_t>(y)};
          any = true;
        }
      }
      // All bands advance together so that one index means the same precinct in each of them. A
      // band the cell misses keeps the default rectangle set by InitTile, while a cell that misses
      // every band uses up no index.
      if (any)
        for (int32_t b = FirstBand(r); b < nb; ++b) ++next[b];
    }
  }
}

// Returns (row, column) pairs in raster order and sets size to the columns and rows they span,
// which become the tag tree dimensions. An empty band or an index out of range gives an empty list
// and size (0, 0).
std::vector<std::pair<int32_t, int32_t>> PacketDecoder::GetCodeblocksInPrecinct(
    int32_t c, int32_t r, int32_t b, int32_t p, std::pair<int32_t, int32_t>& size) const {
  std::vector<std::pair<int32_t, int32_t>> out;
  size = {0, 0};
  const Subband* band = owner_->GetRoot(c)->GetSubband(r, b);
  const auto& records = precincts_[c][r][b];
  const auto& geo = geometry_[c][r][b];
  if (band->width == 0 || band->height == 0 || records.empty() || geo.empty() || p < 0 ||
      static_cast<size_t>(p) >= records.size())
    return out;
  const PrecinctRect& pr = records[static_cast<size_t>(p)];
  // A single undeclared precinct owns the whole band, so the containment test is skipped for it.
  const bool partitioned = precinctsDefined_ || int64_t{precinctCounts_[c][r].x} * precinctCounts_[c][r].y > 1;
  int32_t firstCol = -1, lastCol = -1, firstRow = -1, lastRow = -1;
  for (const auto& row : geo) {
    for (const CodeblockGeometry& g : row) {
      const int32_t x = g.x - band->xOffset, y = g.y - band->yOffset;
      // A codeblock must lie entirely inside the rectangle; mere overlap does not count.
      if (partitioned && !(x >= pr.x0 && y >= pr.y0 && x + g.width <= pr.x1 && y + g.height <= pr.y1)) continue;
      out.emplace_back(g.row, g.column);
      // Columns restart on each row and need a true minimum and maximum, whereas rows come in
      // ascending order, so the first and last seen are enough.
      if (firstCol < 0 || g.column < firstCol) firstCol = g.column;
      if (g.column > lastCol) lastCol = g.column;
      if (firstRow < 0) firstRow = g.row;
      lastRow = g.row;
    }
  }
  if (!out.empty()) size = {lastCol - firstCol + 1, lastRow - firstRow + 1};
  return out;
}

// Shared guard of the packet methods: for an index beyond the resolution's precincts they consume
// nothing from the stream.
bool PacketDecoder::PrecinctHasBands(int32_t c, int32_t r, int32_t p) const {
  const int64_t count = int64_t{precinctCounts_[c][r].x} * precinctCounts_[c][r].y;
  return p >= 0 && p < count;
}

// The marker is optional even where allowed: if the next two bytes differ, the stream is put back
// and false is returned. True means that a marker was found but the tile's budget is too small for
// its segment.
bool PacketDecoder::ReadSOP(Stream& stream, std::vector<uint64_t>& tileBudgets, int32_t precinct, int32_t c,
                            int32_t r) {
  if (!PrecinctHasBands(c, r, precinct) || !sopAllowed_) return false;
  const int64_t start = stream.GetPosition();
  const int32_t b0 = stream.ReadByte(), b1 = stream.ReadByte();
  if (b0 != 0xFF || b1 != 0x91) {
    stream.Seek(start, 0);
    return false;
  }
  // The whole segment takes 6 bytes: marker, length and sequence number, two each. On this return
  // the stream stays just behind the marker.
  if (static_cast<size_t>(tileIndex_) < tileBudgets.size() && tileBudgets[tileIndex_] < 6) return true;
  const int32_t l0 = stream.ReadByte(), l1 = stream.ReadByte();
  if (l0 != 0 || l1 != 4) throw Tier2Exception("PacketDecoder: corrupted bitstream: Corrupted SOP marker length");
  const int32_t n0 = stream.ReadByte(), n1 = stream.ReadByte();
  if (n0 < 0 || n1 < 0 || ((n0 << 8) | n1) != packetCounter_)
    throw Tier2Exception("PacketDecoder: corrupted bitstream: SOP marker out of sequence");
  return false;
}

void PacketDecoder::ReadEPH(Stream& stream) {
  const int32_t b0 = stream.ReadByte(), b1 = stream.ReadByte();
  if (b0 != 0xFF || b1 != 0x92) throw Tier2Exception("PacketDecoder: corrupted bitstream: expected EPH marker");
}

void PacketDecoder::ReadCodeblockLengths(PacketHeaderBitReader& bits, CodeblockInfo& info, int32_t layer,
                                         int32_t newPasses, int32_t& lblock) {
  // A length field wider than 31 bits cannot come from a sound header.
  auto readLength = [&](int32_t passCount) {
    // The field width grows with the number of passes it covers: lblock 3 and 5 passes give 3 + 2
    // = 5 bits.
    const int32_t n = lblock + FloorLog2Int(passCount);
    if (n > 31) throw Tier2Exception("PacketDecoder: corrupted bitstream: codeword length field too long");
    return bits.ReadBits(n);
  };
  const int32_t style = codeblockStyle_;
  const int32_t passes = info.passes;
  const int32_t first = passes - newPasses;
  std::vector<int32_t>& segments = info.segmentLengths[layer];
  segments.clear();
  int64_t total = 0;
  if (style & 4) {
    // Each pass ends its own segment here, so each length field covers one pass and is exactly
    // lblock bits wide.
    if (newPasses > 1) {
      segments.resize(static_cast<size_t>(newPasses));
      for (int32_t i = 0; i < newPasses; ++i) total += segments[i] = readLength(1);
    } else {
      total = readLength(1);
    }
  } else if ((style & 1) && passes > 10) {
    // With arithmetic coding bypass, segments end after passes 9, 11, 12, 14, 15 and so on,
    // counted from 0, and at the last pass of the packet. For passes = 13 and newPasses = 5 the
    // new passes are 8 to 12, the cuts fall after 9 and 11, and the three lengths cover 2, 2 and 1
    // passes.
    int32_t count = 1;
    for (int32_t p = first; p < passes - 1; ++p)
      if (p >= 9 && (p + 2) % 3 != 0) ++count;
    if (count == 1) {
      total = readLength(newPasses);
    } else {
      int32_t previous = first - 1;
      for (int32_t p = first; p <= passes - 2; ++p) {
        if (p >= 9 && (p + 2) % 3 != 0) {
          segments.push_back(readLength(p - previous));
          previous = p;
        }
      }
      segments.push_back(readLength(passes - 1 - previous));
      for (int32_t s : segments) total += s;
    }
  } else {
    total = readLength(newPasses);
  }
  // Each length fits 31 bits but their sum may not, so it is accumulated in 64 bits and checked
  // before it is narrowed.
  if (total > 0x7FFFFFFF) throw Tier2Exception("PacketDecoder: corrupted bitstream: codeword length field too long");
  info.bytes[layer] = static_cast<int32_t>(total);
}

// Returns true when a codeblock's length runs past the end of the stream, in which case decoding
// stops there with that length clipped, no EPH read and the counter unchanged. A complete header,
// an empty packet and a precinct out of range all return false.
bool PacketDecoder::DecodePacketHeader(Stream& stream, int32_t layer, int32_t r, int32_t c, int32_t precinct,
                                       CodeblockInfoResolution& table) {
  if (!PrecinctHasBands(c, r, precinct)) return false;
  // Must happen before the early return for an empty packet, so that ReadPacketBody then finds no
  // codeblocks and skips nothing.
  for (auto& l : lists_) l.clear();
  if (layer < 0 || layer >= kMaxQualityLayers) throw Tier2Exception("No more than 8 quality layers are allowed\n");
  // ReadCodeblockLengths picks its segment layout from this member, so it has to be set before any
  // codeblock is parsed.
  codeblockStyle_ = image_->TileComponent(tileIndex_, c).codeblockStyle;
  PacketHeaderBitReader bits(&stream);
  // A zero first bit marks an empty packet, which still takes a sequence number and may be
  // followed by an EPH marker.
  if (bits.ReadBit() == 0) {
    ++packetCounter_;
    if (ephRequired_) ReadEPH(stream);
    return false;
  }
  const int32_t nb = r == 0 ? 1 : 4;
  for (int32_t b = FirstBand(r); b < nb; ++b) {
    std::pair<int32_t, int32_t> size;
    lists_[b] = GetCodeblocksInPrecinct(c, r, b, precinct, size);
    if (lists_[b].empty()) continue;
    TagTreeDecoder& inclusion = inclusionTrees_[c][r][b][precinct];
    TagTreeDecoder& zero = zeroTrees_[c][r][b][precinct];
    // The trees keep what earlier layers have revealed, so they are rebuilt only when not yet
    // initialised or when the codeblock span has changed.
    if (inclusion.initialised && (inclusion.width != size.first || inclusion.height != size.second)) {
      inclusion.initialised = 0;
      zero.initialised = 0;
    }
    if (!inclusion.initialised) inclusion.Init(size.first, size.second);
    if (!zero.initialised) zero.Init(size.first, size.second);
    // Tag tree positions are relative to the precinct, so the lowest row and column of the list
    // are subtracted below.
    const int32_t row0 = lists_[b][0].first;
    int32_t column0 = lists_[b][0].second;
    for (const auto& rc : lists_[b]) column0 = std::min(column0, rc.second);
    for (auto& rc : lists_[b]) {
      const int32_t row = rc.first, column = rc.second;
      CodeblockInfo& u = table[b][row][column];
      bool included;
      // A codeblock that has contributed before signals with one bit whether it does so again.
      // Otherwise the inclusion tree is asked whether its first layer is at most this one, hence
      // the threshold of layer + 1.
      if (u.included && u.passes != 0) {
        u.packet[layer] = packetCounter_;
        included = bits.ReadBit() != 0;
      } else {
        included = inclusion.Decode(row - row0, column - column0, layer + 1, bits) <= layer;
      }
      if (!included) {
        // The entry stays in the list as a marker that ReadPacketBody skips.
        rc = {-1, -1};
        continue;
      }
      if (!u.included) {
        const CodeblockGeometry& g = geometry_[c][r][b][row][column];
        u.included = 1;
        u.x = g.x;
        u.y = g.y;
        u.width = g.width;
        u.height = g.height;
        u.layers = layers_;
        if (layers_ > kMaxQualityLayers) throw Tier2Exception("No more than 8 quality layers are allowed\n");
        for (int32_t l = 0; l < kMaxQualityLayers; ++l) {
          u.bytes[l] = 0;
          u.layerPasses[l] = 0;
          u.offset[l] = 0;
          u.packet[l] = -1;
          u.segmentLengths[l].clear();
        }
        u.zeroBitplanes = 0;
        u.passes = 0;
        u.packet[layer] = packetCounter_;
        // The threshold rises until the tree's value lies below it: for 3 zero bit-planes,
        // thresholds 1 to 3 continue and threshold 4 ends the loop with the value 3.
        int32_t threshold = 1;
        int32_t value;
        // A sound header ends this loop after at most a few dozen thresholds; the bound stops a
        // corrupt one that keeps sending zero bits.
        while ((value = zero.Decode(row - row0, column - column0, threshold, bits)) >= threshold) {
          if (++threshold > 64)
            throw Tier2Exception("PacketDecoder: corrupted bitstream: too many zero bit-planes");
        }
        u.zeroBitplanes = value;
        u.layerPasses[layer] = 0;
      }
      // Variable-length code for the number of new passes: 0 is 1, 10 is 2, two further bits give
      // 3 to 5, five more 6 to 36 and seven more 37 to 164. For example, 1101 gives 3 + 1 = 4.
      int32_t newPasses;
      if (bits.ReadBit() == 0) {
        newPasses = 1;
      } else if (bits.ReadBit() == 0) {
        newPasses = 2;
      } else {
        const int32_t v = bits.ReadBits(2);
        if (v < 3) {
          newPasses = 3 + v;
        } else {
          const int32_t w = bits.ReadBits(5);
          newPasses = w < 31 ? 6 + w : 37 + bits.ReadBits(7);
        }
      }
      u.layerPasses[layer] = newPasses;
      // Summed again over the layers so far, so that the count includes the new passes before
      // ReadCodeblockLengths uses it.
      u.passes = 0;
      for (int32_t l = 0; l <= layer; ++l) u.passes += u.layerPasses[l];
      int32_t& lblock = lblock_[c][r][b][row][column];
      // Each one bit widens the length fields of this codeblock by a bit. The reference points
      // into lblock_, so the increase also holds for its later packets.
      while (bits.ReadBit() == 1) {
        if (++lblock > 31) throw Tier2Exception("PacketDecoder: corrupted bitstream: codeword length field too long");
      }
      ReadCodeblockLengths(bits, u, layer, newPasses, lblock);
      const int64_t position = stream.GetPosition();
      if (position + u.bytes[layer] > stream.GetLength()) {
        if (trace_.IsOpen()) trace_.Line("Error: Codeblock data go beyond input bytestream. Trying to continue...");
        u.bytes[layer] = static_cast<int32_t>(std::max<int64_t>(stream.GetLength() - position, 0));
        return true;
      }
    }
  }
  if (ephRequired_) ReadEPH(stream);
  // Incremented last, so that ReadSOP and the packet entries above both use the number of the
  // packet being decoded.
  ++packetCounter_;
  return false;
}

// Reads no data: it assigns offsets from the lengths in the header and moves the stream past the
// body. It relies on lists_ from DecodePacketHeader for the same packet, and the list order is the
// order of the data. From position 1000, lengths 40 and 25 give offsets 1000 and 1040, and the
// stream ends at 1065.
void PacketDecoder::ReadPacketBody(Stream& stream, int32_t layer, int32_t r, int32_t c, int32_t precinct,
                                   CodeblockInfoResolution& table) {
  if (!PrecinctHasBands(c, r, precinct)) return;
  int64_t running = stream.GetPosition();
  const int32_t nb = r == 0 ? 1 : 4;
  for (int32_t b = FirstBand(r); b < nb; ++b) {
    for (const auto& rc : lists_[b]) {
      if (rc.first < 0) continue;
      CodeblockInfo& u = table[b][rc.first][rc.second];
      u.offset[layer] = running;
      running += u.bytes[layer];
    }
    lists_[b].clear();
  }
  stream.Seek(running, 0);
}
