/*
 * Prepares one tile at a time and reads its packets into code-block tables. SetCodestream must
 * come first, with a BitStreamReader whose Init has finished; SetTile then builds the subband tree
 * of each component, sizes its code-blocks and calls ReadTile. ReadTile runs the progression
 * orders, whose loops read packets through ReadPacket, where true means stop. ChargeBudget then
 * settles the bytes used and, if the tile exceeds its budget, removes code-block data. The budgets
 * and accepted bytes live in the shared BitStreamReader, and unspent bytes pass to the next tile,
 * so the order of tiles matters under a limit.
 */
#include "decoder_j2k/BitStreamTileReader.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/PacketDecoder.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// Divides by 2^s, rounding up: 13 with s = 2 gives (13 + 3) >> 2 = 4.
int64_t CeilShift(int64_t v, int32_t s) { return (v + (int64_t{1} << s) - 1) >> s; }

}  // namespace

BitStreamTileReader::BitStreamTileReader() : packetDecoder(new PacketDecoder()) {}

BitStreamTileReader::~BitStreamTileReader() {
  DeleteTrees();
  delete packetDecoder;
  delete stream;
}

// SetTile sizes roots before filling it, so an exception partway leaves null entries that must be
// passed over here.
void BitStreamTileReader::DeleteTrees() {
  for (auto& root : roots)
    if (root) root->DeleteChildren();
  roots.clear();
}

TileInfo* BitStreamTileReader::GetTileInfo() const {
  const int32_t t = GetTileIndex();
  if (!image || t < 0 || static_cast<size_t>(t) >= image->tiles.size()) return nullptr;
  return image->tiles[t].get();
}

// Binds the reader to an indexed codestream and resets the state of the previous one. It copies
// the resolution and component count, so it must run again after another Init.
void BitStreamTileReader::SetCodestream(BitStreamReader* bsr) {
  delete stream;
  // Cleared before the allocation below, so that an exception there does not leave the destructor
  // a deleted pointer.
  stream = nullptr;
  bitStreamReader = bsr;
  parameters = bsr->headerDecoder ? bsr->headerDecoder->parameters : nullptr;
  dynamicParameters = bsr->dynamicParameters;
  headerDecoder = bsr->headerDecoder;
  image = bsr->image;
  Stream* source = bsr->reader->GetStream();
  // A separate stream gives this reader its own position and leaves the position of the index
  // reader alone.
  stream = new UnmanagedMemoryStream(source->GetBuffer(), source->GetLength());
  components = image->componentCount;
  packetComponents = image->paletteIndexDepth > 0 ? 1 : components;
  highestResolution = bsr->resolution;
  const size_t n = static_cast<size_t>(components);
  tcx0.assign(n, 0);
  tcy0.assign(n, 0);
  tcx1.assign(n, 0);
  tcy1.assign(n, 0);
  codeblockTables.resize(n);
  packetDecoder->Init(image, headerDecoder, this, parameters);
  tileColumn = tileRow = 0;
  packetHeaderLengths.clear();
  levels.clear();
  guardBits.clear();
  DeleteTrees();
  derived.clear();
  quantization.clear();
}

// The distance from the full resolution is the number of halvings. With tcx0 = 5, 3 levels and r =
// 1, the origin is 5 / 4 rounded up, which is 2. A resolution above the component's levels throws.
int32_t BitStreamTileReader::GetResolutionOriginX(int32_t c, int32_t r) const {
  const int32_t d = levels[c] - r;
  if (d < 0)
    throw Tier2Exception("Requested resolution level is not available in tile: " + std::to_string(tileColumn) + "x" +
                         std::to_string(tileRow));
  return static_cast<int32_t>(CeilShift(tcx0[c], std::min(d, 62)));
}

int32_t BitStreamTileReader::GetResolutionOriginY(int32_t c, int32_t r) const {
  const int32_t d = levels[c] - r;
  if (d < 0)
    throw Tier2Exception("Requested resolution level is not available in tile: " + std::to_string(tileColumn) + "x" +
                         std::to_string(tileRow));
  return static_cast<int32_t>(CeilShift(tcy0[c], std::min(d, 62)));
}

// Only unsplit nodes carry code-blocks, so the recursion goes down to the leaves. The levels,
// guard bits and quantization of component c must be set beforehand.
void BitStreamTileReader::ComputeCodeblockSizes(int32_t c, Subband* node) {
  if (node->split) {
    for (Subband* k : {node->LL, node->HL, node->LH, node->HH}) ComputeCodeblockSizes(c, k);
    return;
  }
  const int32_t t = GetTileIndex();
  const TileComponentInfo& tc = image->TileComponent(t, c);
  const int32_t cbw = tc.codeblockSize.size() > 0 ? tc.codeblockSize[0] : 64;
  const int32_t cbh = tc.codeblockSize.size() > 1 ? tc.codeblockSize[1] : 64;
  // The precincts of this tile-component's own coding style limit its code-blocks (T.800 B.7).
  // Without declared precincts they are 2^15, which limits nothing: the limit is taken always, so
  // that a tile whose COD or COC declares precincts other than the main header's (or none where
  // the main header does) is cut by its own.
  const int32_t ppx = FloorLog2Int(image->GetPrecinctWidth(t, c, node->resolution));
  const int32_t ppy = FloorLog2Int(image->GetPrecinctHeight(t, c, node->resolution));
  const int32_t xcb = FloorLog2Int(cbw), ycb = FloorLog2Int(cbh);
  // Above resolution 0 a subband has half the sampling of its resolution, so the precinct limit
  // drops by one power of two. A 64-wide code-block in a 64-wide precinct stays 64 at resolution 0
  // and becomes 32 above it.
  const int32_t dx = node->resolution > 0 ? 1 : 0;
  node->codeblockWidth = 1 << std::max(0, std::min(xcb, ppx - dx));
  node->codeblockHeight = 1 << std::max(0, std::min(ycb, ppy - dx));
  int32_t epsilon = 0;
  const QuantizationParameters* q = quantization[c].get();
  // Derived quantization stores one exponent and adjusts it by depth: with exponent 10 and 5
  // levels, depth 5 gives 10 and depth 1 gives 6. Otherwise each subband needs its own exponent,
  // and a missing one throws.
  if (derived[c]) {
    if (!q || q->exponents.empty() || q->exponents[0].empty()) throw Tier2Exception("Missing quantization exponent");
    epsilon = q->exponents[0][0] - levels[c] + node->depth;
  } else {
    const size_t r = static_cast<size_t>(node->resolution), i = static_cast<size_t>(node->index);
    if (!q || r >= q->exponents.size() || i >= q->exponents[r].size())
      throw Tier2Exception("Missing quantization exponent");
    epsilon = q->exponents[r][i];
  }
  // The number of magnitude bit-planes: 2 guard bits and exponent 10 give 11.
  node->Mb = guardBits[c] + epsilon - 1;
}

void BitStreamTileReader::SetTile(int32_t column, int32_t row) {
  if (column < 0 || row < 0 || column >= image->tilesX || row >= image->tilesY)
    throw Tier2Exception("BitStreamTileReader: indices of tile are out of range");
  // Stays false if anything below throws; ReadTile sets it once the packet decoder is ready for
  // this tile.
  tileReady = false;
  tileColumn = column;
  tileRow = row;
  const int32_t t = GetTileIndex();
  // Starting again at tile 0 restores the budgets, which an earlier pass may have spent or moved
  // between tiles. The 2 bytes are the EOC marker.
  if (t == 0 && resetBudgetsAtFirstTile) {
    bitStreamReader->acceptedBytes = bitStreamReader->headerBytes + (TruncationMode() ? 0 : 2);
    bitStreamReader->tileBudgets = bitStreamReader->initialTileBudgets;
  }
  const size_t n = static_cast<size_t>(components);
  levels.assign(n, 0);
  guardBits.assign(n, 0);
  derived.assign(n, 0);
  quantization.assign(n, nullptr);
  DeleteTrees();
  roots.resize(n);
  TileInfo* tile = GetTileInfo();
  for (int32_t c = 0; c < components; ++c) {
    const TileComponentInfo& tc = image->TileComponent(t, c);
    tcx0[c] = static_cast<int32_t>(tc.x0);
    tcy0[c] = static_cast<int32_t>(tc.y0);
    tcx1[c] = static_cast<int32_t>(tc.x1);
    tcy1[c] = static_cast<int32_t>(tc.y1);
    derived[c] = tc.quantizationStyle == 1;
    quantization[c] = tc.quantization;
    guardBits[c] = tc.guardBits;
    levels[c] = std::max(0, tc.levels);
    auto root = std::make_shared<Subband>();
    root->tile = tile;
    root->x0 = GetResolutionOriginX(c, levels[c]);
    root->y0 = GetResolutionOriginY(c, levels[c]);
    root->width = tcx1[c] - tcx0[c];
    root->height = tcy1[c] - tcy0[c];
    root->resolution = levels[c];
    Subband* node = root.get();
    // Each round splits the node returned by the previous split; with 0 levels the root itself
    // remains the only subband.
    for (int32_t k = 0; k < levels[c]; ++k) node = node->Split();
    roots[c] = root;
    ComputeCodeblockSizes(c, root.get());
  }
  ReadTile(t);
}

bool BitStreamTileReader::ReadPacket(int32_t l, int32_t r, int32_t c, int32_t p) {
  const int32_t t = GetTileIndex();
  BitStreamReader& bsr = *bitStreamReader;
  int64_t position = stream->GetPosition();
  // tilePartEnd_ is the last packet byte, inclusive. Offset 1000, length 500 and a 20-byte header
  // give 1479, so position 1480 moves on. An empty part ends one byte before its offset, which
  // makes the loop skip it too.
  while (position > tilePartEnd_ && tilePart_ + 1 < bsr.tilePartsRead[t]) {
    ++tilePart_;
    stream->Seek(bsr.tilePartOffsets[t][tilePart_], 0);
    position = stream->GetPosition();
    tilePartEnd_ = bsr.tilePartOffsets[t][tilePart_] + bsr.tilePartLengths[t][tilePart_] -
                   bsr.tilePartHeaderLengths[t][tilePart_] - 1;
  }
  if (packetDecoder->ReadSOP(*stream, bsr.tileBudgets, p, c, r)) return true;
  CodeblockInfoResolution& table = codeblockTables[c][r];
  if (packetDecoder->DecodePacketHeader(*stream, l, r, c, p, table)) return true;
  // The list index is the packet number that ChargeBudget looks up through a code-block's packet
  // field. The length includes any bytes ReadSOP consumed, since position was taken before it.
  packetHeaderLengths.push_back(stream->GetPosition() - position);
  packetDecoder->ReadPacketBody(*stream, l, r, c, p, table);
  return false;
}

void BitStreamTileReader::ReadTile(int32_t t) {
  packetHeaderLengths.clear();
  TileInfo* tile = image->tiles.at(static_cast<size_t>(t)).get();
  const int32_t layers = tile->layers;
  maxLayers_ = layers;
  packetDecoder->InitTile(components, levels, layers, codeblockTables, tile->packedHeaders ? tile : nullptr);
  tileReady = true;

  std::vector<ProgressionOrderChange> entries = tile->poc;
  // Without progression changes, a single entry covers the whole tile. Its end values are
  // exclusive, hence the 1 added to the highest level.
  if (entries.empty()) {
    ProgressionOrderChange e;
    e.resolutionStart = 0;
    e.resolutionEnd = 1 + *std::max_element(levels.begin(), levels.end());
    e.componentStart = 0;
    e.componentEnd = components;
    e.layerEnd = layers;
    e.progressionOrder = tile->progressionOrder;
    entries.push_back(e);
  }

  BitStreamReader& bsr = *bitStreamReader;
  // A tile without data counts as ready and keeps its tables as InitTile left them.
  if (bsr.tilePartsRead[t] <= 0 || bsr.tilePartOffsets[t].empty()) {
    if (!TruncationMode() && trace.IsOpen()) trace.Line("Warning: no tile-parts found for tile " + std::to_string(t));
    return;
  }
  stream->Seek(bsr.tilePartOffsets[t][0], 0);
  tilePart_ = 0;
  tilePartEnd_ = bsr.tilePartOffsets[t][0] + bsr.tilePartLengths[t][0] - bsr.tilePartHeaderLengths[t][0] - 1;
  // Holds the first unread layer per component and resolution. If one entry reads up to layer end
  // 2 and a later one up to 5, the later one starts at layer 2.
  LayerStarts starts(static_cast<size_t>(components));
  for (int32_t c = 0; c < components; ++c) starts[c].assign(static_cast<size_t>(levels[c]) + 1, 0);

  bool stop = false;
  for (const ProgressionOrderChange& e : entries) {
    const int32_t a[] = {e.layerEnd, e.resolutionStart, e.resolutionEnd, e.componentStart, e.componentEnd};
    switch (e.progressionOrder) {
      case 0: stop = ReadLRCP(starts, a[0], a[1], a[2], a[3], a[4]); break;
      case 1: stop = ReadRLCP(starts, a[0], a[1], a[2], a[3], a[4]); break;
      case 2: stop = ReadRPCL(starts, a[0], a[1], a[2], a[3], a[4]); break;
      case 3: stop = ReadPCRL(starts, a[0], a[1], a[2], a[3], a[4]); break;
      case 4: stop = ReadCPRL(starts, a[0], a[1], a[2], a[3], a[4]); break;
      default: throw Tier2Exception("Not recognized progression type");
    }
    // The layers an entry covered are never read again by a later entry, even one whose
    // layer end is lower.
    for (int32_t c = std::max(0, e.componentStart); c < std::min(components, e.componentEnd); ++c)
      for (int32_t r = std::max(0, e.resolutionStart); r < std::min(levels[c] + 1, e.resolutionEnd); ++r)
        starts[c][r] = std::max(starts[c][r], std::min(e.layerEnd, layers));
    if (stop) break;
  }
  if (TruncationMode()) {
    // The limit was reached inside this tile, so nothing of its budget remains.
    if (stop) bsr.tileBudgets[t] = 0;
    return;
  }
  ChargeBudget(t);
}

void BitStreamTileReader::ChargeBudget(int32_t t) {
  BitStreamReader& bsr = *bitStreamReader;
  // Packet bytes only: the tile-part headers were already charged while indexing.
  const int64_t d = bsr.tileBytes[t] - bsr.tileHeaderBytes[t];
  if (bsr.budget == BitStreamReader::kNoBudgetLimit) {
    // Nothing to pass on: every tile's budget is unlimited (and tiles may be read in parallel).
    bsr.acceptedBytes += std::max<int64_t>(d, 0);
    return;
  }
  // Accessed atomically because charging the preceding tile can add to this same entry.
  std::atomic_ref<uint64_t> budget(bsr.tileBudgets[t]);
  uint64_t remaining = budget.load();
  // The whole tile fits, so the surplus moves on: with 1000 left and 600 used, the next tile gains
  // 400. After the last tile the surplus goes nowhere.
  if (d < 0 || remaining >= static_cast<uint64_t>(d)) {
    bsr.acceptedBytes += std::max<int64_t>(d, 0);
    if (static_cast<size_t>(t) + 1 < bsr.tileBudgets.size())
      std::atomic_ref<uint64_t>(bsr.tileBudgets[t + 1]).fetch_add(remaining - static_cast<uint64_t>(std::max<int64_t>(d, 0)));
    return;
  }
  bool exhausted = false;
  int32_t maxResolutions = 0;
  for (int32_t c = 0; c < components; ++c) maxResolutions = std::max(maxResolutions, levels[c] + 1);
  const int32_t layers = std::min(maxLayers_, kMaxQualityLayers);
  // The tile is too large, so data is kept in order of layer, then resolution, then subband, until
  // the budget runs out. Lower layers and resolutions therefore survive first.
  for (int32_t l = 0; l < layers; ++l) {
    for (int32_t r = 0; r < maxResolutions; ++r) {
      // Resolution 0 has only band 0; the higher ones have bands 1 to 3.
      for (int32_t b = r == 0 ? 0 : 1; b < (r == 0 ? 1 : 4); ++b) {
        size_t rows = 0, cols = 0;
        // Components can have grids of different sizes, so the loops cover the largest and skip
        // positions that a smaller grid lacks.
        for (int32_t c = 0; c < components; ++c) {
          if (r > levels[c]) continue;
          const CodeblockInfoGrid& g = codeblockTables[c][r][b];
          rows = std::max(rows, g.size());
          if (!g.empty()) cols = std::max(cols, g[0].size());
        }
        for (size_t j = 0; j < rows; ++j) {
          for (size_t k = 0; k < cols; ++k) {
            for (int32_t c = 0; c < components; ++c) {
              if (r > levels[c]) continue;
              CodeblockInfoGrid& g = codeblockTables[c][r][b];
              if (j >= g.size() || k >= g[j].size()) continue;
              CodeblockInfo& u = g[j][k];
              if (!u.included) continue;
              const int32_t p = u.packet[l];
              if (p < 0 || static_cast<size_t>(p) >= packetHeaderLengths.size()) continue;
              if (!exhausted) {
                // A packet's header is paid for by the first of its code-blocks met here; zeroing
                // the length keeps the others from paying again.
                int64_t& h = packetHeaderLengths[p];
                if (remaining < static_cast<uint64_t>(h)) {
                  exhausted = true;
                } else {
                  remaining -= static_cast<uint64_t>(h);
                  bsr.acceptedBytes += h;
                  h = 0;
                }
              }
              if (u.bytes[l] > 0) {
                // A contribution must be smaller than what remains: with 100 bytes left, 99 are
                // kept and 100 are dropped. After the first drop every later contribution goes
                // too, even a small one, so no block keeps a layer that follows a missing one.
                if (exhausted || static_cast<uint64_t>(u.bytes[l]) >= remaining) {
                  // The pass total is lowered together with the layer's entries, so it still
                  // equals the passes whose data is kept.
                  u.passes -= u.layerPasses[l];
                  u.layerPasses[l] = 0;
                  u.offset[l] = 0;
                  u.bytes[l] = 0;
                  u.segmentLengths[l].clear();
                  exhausted = true;
                } else {
                  remaining -= static_cast<uint64_t>(u.bytes[l]);
                  bsr.acceptedBytes += u.bytes[l];
                }
              }
            }
          }
        }
      }
    }
  }
  // Bytes left after a cut stay with this tile and are not passed on.
  budget.store(remaining);
}
