// Enumeration of a tile-component's code-blocks for Tier-1, in the order of the packed
// coefficient buffer, gathering each one's bytes on the way.
#pragma once

#include <cstdint>

#include "decoder_j2k/CodeblockDescriptor.h"
#include "decoder_j2k/CodeblockGather.h"

class BitStreamTileReader;
class Subband;

// Gathers code-block (row, column) of `band` of the reader's current tile into buffer +
// position (CodeblockGather.h) and describes it. A null descriptor makes it allocate one,
// which the caller then owns. Tier2Exception when the tile has no quality layer. Bytes are
// never written at or past `capacity`.
CodeblockDescriptor* ReadCodeblock(BitStreamTileReader& reader, int32_t component, int32_t row, int32_t column,
                                   Subband* band, CodeblockDescriptor* descriptor, uint8_t* buffer,
                                   int64_t& position, double fraction, int64_t capacity = INT64_MAX);

// Appends a descriptor per code-block of the decoded bands under node to descriptors[count...]
// (lowest LL first, then HL, LH, HH of each resolution upwards), skipping the resolutions
// above the reader's highest decoded one. `levels` is the smallest decomposition level count
// over the tile-components.
void EnumerateCodeblocks(BitStreamTileReader& reader, int32_t levels, int32_t tileIndex, int32_t component,
                         Subband* node, CodeblockDescriptor* descriptors, int32_t& count, uint8_t* buffer,
                         int64_t& position, double fraction, int64_t capacity = INT64_MAX);

// What a GPU record needs of a leaf band (MakeCodeblockDeviceInfo).
CodeblockBandPlacement GetBandPlacement(const Subband& band);
