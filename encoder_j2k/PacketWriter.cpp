/*
 * Turns one resolution of a tile-component into a packet: a bit-packed header that names the
 * contributing code-blocks, then their codewords. CreatePacketInfo finds the bands in the subband
 * tree and stores pointers to their tables in a PacketInfo, which the header and body writers both
 * walk in band order, then raster order. A decoder pairs header entries with body bytes by that
 * order alone, so a change to one loop needs the same change in the other.
 */
#include "encoder_j2k/PacketWriter.h"

#include "core/vexaException.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/TagTree.h"
#include "encoder_j2k/TileGrid.h"

namespace {

int32_t FloorLog2(uint32_t v) {
  int32_t n = -1;
  while (v) {
    v >>= 1;
    ++n;
  }
  return n;
}

// A missing or empty band gives the zeroed record, whose cbx of 0 makes the header and body
// writers skip it before they reach its null pointers.
PacketBand BandOf(const EncoderSubband* band, const EncoderTile& tile) {
  PacketBand b{};
  if (!band || band->codeblockCount <= 0 || band->codeblockColumns <= 0 || band->codeblockRows <= 0) return b;
  b.codeblockCount = band->codeblockCount;
  b.cbx = band->codeblockColumns;
  b.cby = band->codeblockRows;
  b.codeblocks = band->codeblocks;
  b.zeroBitplanes = band->zeroBitplanes;
  b.lblocks = band->lblocks ? band->lblocks + tile.codeblockOffset : nullptr;
  return b;
}

void RequireNodes(const TagTree& tree) {
  if (!tree.Nodes()) throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "PacketWriter", __LINE__);
}

// Length of a codeword (T.800 B.10.7.1): length takes max(bits, Lblock + floor(log2 passes))
// bits, preceded by the Lblock increment in comma code. Lblock itself stays as it is (one
// layer: nothing is carried to a later packet).
void WriteLength(CodestreamBuffer& buffer, int32_t length, int32_t passes, int32_t lblock) {
  // Length 100 with 4 passes and Lblock 3 gives bits = 7 and p = 2, so g = 2: 110 goes out, then 7
  // bits. Length 20 needs 5 bits, which 3 + 2 already provides, so a single 0 precedes it.
  const int32_t bits = FloorLog2(static_cast<uint32_t>(length)) + 1;
  const int32_t p = FloorLog2(static_cast<uint32_t>(passes));
  const int32_t g = bits - lblock - p;
  if (g > 0) {
    for (int32_t i = 0; i < g; ++i) buffer.WriteBit(1);
    buffer.WriteBit(0);
    buffer.WriteBits(length, bits);
  } else {
    buffer.WriteBit(0);
    buffer.WriteBits(length, lblock + p);
  }
}

}  // namespace

PacketInfo CreatePacketInfo(const TileGrid& grid, int32_t levels, int32_t resolution, int32_t component,
                            int32_t tile) {
  PacketInfo info{};
  info.resolution = resolution;
  const EncoderTile& t = grid.tiles[tile];
  const EncoderSubband* node = t.bandTrees ? t.bandTrees[component] : nullptr;
  if (resolution == 0) {
    for (int32_t i = 0; i < levels && node; ++i) node = node->children[kSubbandLL];
    info.bandCount = 1;
    info.bands[0] = BandOf(node, t);
    return info;
  }
  // With 5 levels, resolution 2 takes 3 LL steps from the root and reads the detail children
  // there.
  for (int32_t i = 0; i < levels - resolution && node; ++i) node = node->children[kSubbandLL];
  info.bandCount = 3;
  for (int32_t k = 0; k < 3; ++k) info.bands[k] = BandOf(node ? node->children[k + 1] : nullptr, t);
  return info;
}

void EncodePacketHeader(CodestreamBuffer& buffer, const PacketInfo& info, TraceContext* trace) {
  TagTree inclusion(trace), zero(trace);
  buffer.WriteBit(1);  // non-empty packet
  for (int32_t b = 0; b < info.bandCount; ++b) {
    const PacketBand& band = info.bands[b];
    if (band.cbx <= 0 || band.cby <= 0) continue;
    inclusion.Init(band.cbx, band.cby);
    zero.Init(band.cbx, band.cby);
    RequireNodes(inclusion);
    RequireNodes(zero);
    const int32_t n = band.cbx * band.cby;
    // Set all leaves before the first Encode: inner tag tree nodes hold the minimum of the leaves
    // below them.
    for (int32_t j = 0; j < n; ++j) {
      if (band.codeblocks[j].passes > 0) inclusion.SetValue(j, 0);
      zero.SetValue(j, band.zeroBitplanes[j]);
    }
    for (int32_t j = 0; j < n; ++j) {
      const Codeblock& cb = band.codeblocks[j];
      inclusion.Encode(buffer, j, 1);
      if (cb.passes <= 0) continue;
      zero.Encode(buffer, j, kTagTreeUnset);
      buffer.WritePassesCodeword(cb.passes);
      WriteLength(buffer, cb.length > 0 ? cb.length : 0, cb.passes, band.lblocks ? band.lblocks[j] : 3);
    }
    inclusion.Clear();
    zero.Clear();
  }
  // The marker has to start on a byte boundary, so the partial byte goes out first.
  buffer.FlushBits();
  buffer.Write16(0xFF92);  // EPH
}

void WritePacketBody(const EncoderTile& tile, CodestreamBuffer& buffer, const PacketInfo& info) {
  for (int32_t b = 0; b < info.bandCount; ++b) {
    const PacketBand& band = info.bands[b];
    if (band.cbx <= 0 || band.cby <= 0) continue;
    const int32_t n = band.cbx * band.cby;
    for (int32_t j = 0; j < n; ++j) {
      const Codeblock& cb = band.codeblocks[j];
      // A block with passes but no bytes had length 0 coded in the header, so it adds nothing
      // here.
      if (cb.passes <= 0 || cb.length <= 0) continue;
      buffer.WriteBytes(cb.gathered + tile.gatheredOffset + 1, cb.length);
    }
  }
}
