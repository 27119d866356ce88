// Tier-2 packet writer (ITU-T T.800 Annex B): one packet per resolution of a tile-component,
// with one quality layer, one precinct per resolution and an EPH marker after the header.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"

class CodestreamBuffer;
class TraceContext;
struct EncoderTile;
struct TileGrid;

struct PacketBand {
  int32_t codeblockCount;
  int32_t cbx, cby;             // code-blocks across and down
  const Codeblock* codeblocks;  // host copy, raster order
  const int32_t* zeroBitplanes; // one per code-block
  const int32_t* lblocks;       // one per code-block
};

// Descriptor of one packet; lives for one packet and owns nothing.
struct PacketInfo {
  int32_t resolution;
  int32_t bandCount;  // 1 at resolution 0 (LL), else 3 (HL, LH, HH)
  PacketBand bands[3];
};

// Bands of resolution r of component c of tile t, from the tile's band tree. Requires the
// tile's Codeblock records on the host with the band pointers rebased into the host table
// (TileGrid::ComputeZeroBitplanes) and each band's Lblock pointer at the band's first
// code-block within the tile (the tile's code-block offset is added here).
PacketInfo CreatePacketInfo(const TileGrid& grid, int32_t levels, int32_t resolution, int32_t component,
                            int32_t tile);
inline void FreePacketInfo(PacketInfo& info) { info = PacketInfo{}; }

// Packet header and EPH. Every packet is coded as non-empty; a code-block contributes
// exactly when it has coding passes, which the inclusion tree, the header branch and the
// body share. Throws VEXA_INSUFFICIENT_HOST_MEMORY when a tag tree cannot be allocated.
void EncodePacketHeader(CodestreamBuffer& buffer, const PacketInfo& info, TraceContext* trace = nullptr);

// Packet body: the codewords of the contributing code-blocks in header order, taken from
// the host gathered data (each code-block's bytes follow the MQ coder's leading byte).
void WritePacketBody(const EncoderTile& tile, CodestreamBuffer& buffer, const PacketInfo& info);
