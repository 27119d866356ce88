/*
 * Walks a tile-component's subband tree depth first and turns each code-block of the decoded bands
 * into a descriptor, gathering its bytes on the way. EnumerateCodeblocks recurses to the leaf
 * bands and calls ReadCodeblock per block, which looks up the packet reader's record and hands its
 * layer pieces to GatherCodeblockLayers. The count and position references run through the whole
 * recursion, so descriptor order and buffer order agree. The reader must already hold the tile's
 * trees and tables.
 */
#include "decoder_j2k/CodeblockEnumeration.h"

#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodeblockGather.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/Subband.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

// The packet decoder's record of the code-block, or null when the tables have none.
CodeblockInfo* FindCodeblockInfo(BitStreamTileReader& reader, int32_t component, const Subband& band, int32_t row,
                                 int32_t column) {
  // Each index is checked before it is used, since the table may have fewer levels than the band
  // tree suggests. The result points into the reader's own table, so changes made through it
  // persist there.
  if (component < 0 || static_cast<size_t>(component) >= reader.codeblockTables.size()) return nullptr;
  CodeblockInfoTable& table = reader.codeblockTables[component];
  if (band.resolution < 0 || static_cast<size_t>(band.resolution) >= table.size()) return nullptr;
  CodeblockInfoResolution& resolution = table[band.resolution];
  if (band.index < 0 || static_cast<size_t>(band.index) >= resolution.size()) return nullptr;
  CodeblockInfoGrid& grid = resolution[band.index];
  if (row < 0 || static_cast<size_t>(row) >= grid.size()) return nullptr;
  if (column < 0 || static_cast<size_t>(column) >= grid[row].size()) return nullptr;
  return &grid[row][column];
}

}  // namespace

CodeblockDescriptor* ReadCodeblock(BitStreamTileReader& reader, int32_t component, int32_t row, int32_t column,
                                   Subband* band, CodeblockDescriptor* descriptor, uint8_t* buffer,
                                   int64_t& position, double fraction, int64_t capacity) {
  const TileInfo* tile = reader.GetTileInfo();
  // Checked before the allocation below, so the throw cannot leak a descriptor.
  if (!tile || tile->layers < 1) {
    throw Tier2Exception("BitStreamTileReader: first_layer or (first_layer + layers - 1) are out of range");
  }
  CodeblockDescriptor* d = descriptor ? descriptor : new CodeblockDescriptor{};
  d->band = band;
  d->row = row;
  d->column = column;
  d->length = 0;
  CodeblockInfo* u = FindCodeblockInfo(reader, component, *band, row, column);
  // A block without data takes no space: position stays put, and gatherOffset and passes keep
  // whatever the descriptor held before.
  if (!u || !u->included) {
    d->zeroBitplanes = 0;
    d->x = d->y = d->width = d->height = 0;
    return d;
  }
  d->zeroBitplanes = u->zeroBitplanes;
  d->x = u->x;
  d->y = u->y;
  d->width = u->width;
  d->height = u->height;
  const int32_t layers = tile->layers < kMaxQualityLayers ? tile->layers : kMaxQualityLayers;
  int32_t passes = 0;
  for (int32_t l = 0; l < layers; ++l) passes += u->layerPasses[l];
  // Without a stream the length is 0, so no layer yields a byte and the null pointer is never
  // copied from.
  const uint8_t* data = reader.stream ? reader.stream->GetBuffer() : nullptr;
  const int64_t length = data ? reader.stream->GetLength() : 0;
  GatherCodeblockLayers(data, length, layers, u->bytes, u->offset, passes, fraction, *d, buffer, capacity, position);
  return d;
}

void EnumerateCodeblocks(BitStreamTileReader& reader, int32_t levels, int32_t tileIndex, int32_t component,
                         Subband* node, CodeblockDescriptor* descriptors, int32_t& count, uint8_t* buffer,
                         int64_t& position, double fraction, int64_t capacity) {
  if (!node) return;
  if (!node->IsLeaf()) {
    EnumerateCodeblocks(reader, levels, tileIndex, component, node->LL, descriptors, count, buffer, position,
                        fraction, capacity);
    // HL, LH and HH of a node this shallow belong to resolutions that are not decoded.
    if (node->depth < levels - reader.highestResolution) return;
    // With levels 5 and highestResolution 3, nodes of depth 0 and 1 have returned above after
    // their LL branch; from depth 2 on the three detail bands follow.
    for (Subband* child : {node->HL, node->LH, node->HH}) {
      EnumerateCodeblocks(reader, levels, tileIndex, component, child, descriptors, count, buffer, position, fraction,
                          capacity);
    }
    return;
  }
  const std::pair<int32_t, int32_t> n = node->GetCodeblocksNumber();
  for (int32_t row = 0; row < n.second; ++row) {
    for (int32_t column = 0; column < n.first; ++column) {
      CodeblockDescriptor& d = descriptors[count];
      // Cleared first because ReadCodeblock leaves gatherOffset and passes unset for a block that
      // is not included.
      d = CodeblockDescriptor{};
      d.component = component;
      d.row = row;
      d.column = column;
      d.band = node;
      ReadCodeblock(reader, component, row, column, node, &d, buffer, position, fraction, capacity);
      d.tileIndex = tileIndex;
      // Blocks without data are counted too, so the caller's array needs a slot for every
      // code-block of the visited bands.
      ++count;
    }
  }
}

CodeblockBandPlacement GetBandPlacement(const Subband& band) {
  CodeblockBandPlacement p{};
  p.width = band.width;
  p.height = band.height;
  // Counted in coefficients, not bytes; MakeCodeblockDeviceInfo multiplies by 4 when it forms the
  // address.
  p.coefficientOffset = band.coefficientOffset;
  p.xOffset = band.xOffset;
  p.yOffset = band.yOffset;
  p.Mb = band.Mb;
  p.type = band.type;
  return p;
}
