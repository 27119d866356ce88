// Tier-2 reader of one tile: builds the tile-components' subband trees, visits the tile's
// packets in its progression order(s) (ITU-T T.800 B.12), follows the packets across the
// tile-parts and leaves a CodeblockInfo per code-block saying what each quality layer brought.
// With a byte budget, the contributions that do not fit are dropped afterwards.
//
// One reader per tile slot; SetCodestream binds it to a codestream, SetTile reads one tile.
// The tables stay valid until the next SetTile. Refusals are Tier2Exception.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "decoder_j2k/CodeblockInfo.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/ReaderTrace.h"
#include "decoder_j2k/Subband.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"

class BitStreamReader;
class DecoderJ2kParameters;
class HeaderDecoder;
class PacketDecoder;
class UnmanagedMemoryStream;

class BitStreamTileReader {
 public:
  BitStreamTileReader();
  ~BitStreamTileReader();
  BitStreamTileReader(const BitStreamTileReader&) = delete;
  BitStreamTileReader& operator=(const BitStreamTileReader&) = delete;

  void SetCodestream(BitStreamReader* bitStreamReader);
  void SetTile(int32_t column, int32_t row);
  void ReadTile(int32_t tileIndex);

  // Layer-start table: [component][resolution] the first layer not yet read.
  using LayerStarts = std::vector<std::vector<int32_t>>;
  bool ReadLRCP(LayerStarts starts, int32_t layerEnd, int32_t resolutionStart, int32_t resolutionEnd,
                int32_t componentStart, int32_t componentEnd);
  bool ReadRLCP(LayerStarts starts, int32_t layerEnd, int32_t resolutionStart, int32_t resolutionEnd,
                int32_t componentStart, int32_t componentEnd);
  bool ReadRPCL(LayerStarts starts, int32_t layerEnd, int32_t resolutionStart, int32_t resolutionEnd,
                int32_t componentStart, int32_t componentEnd);
  bool ReadPCRL(LayerStarts starts, int32_t layerEnd, int32_t resolutionStart, int32_t resolutionEnd,
                int32_t componentStart, int32_t componentEnd);
  bool ReadCPRL(LayerStarts starts, int32_t layerEnd, int32_t resolutionStart, int32_t resolutionEnd,
                int32_t componentStart, int32_t componentEnd);

  int32_t GetResolutionOriginX(int32_t component, int32_t r) const;
  int32_t GetResolutionOriginY(int32_t component, int32_t r) const;
  void ComputeCodeblockSizes(int32_t component, Subband* node);

  // What the packet decoder and the code-block gathering read of the current tile.
  int32_t GetTileIndex() const { return tileColumn + tileRow * (image ? image->tilesX : 0); }
  TileInfo* GetTileInfo() const;
  Subband* GetRoot(int32_t component) const { return roots[component].get(); }
  PacketDecoder* GetPacketDecoder() const { return packetDecoder; }

  const vexaDecoderJ2kDynamicParameters_t* dynamicParameters = nullptr;
  BitStreamReader* bitStreamReader = nullptr;
  PacketDecoder* packetDecoder = nullptr;
  HeaderDecoder* headerDecoder = nullptr;
  UnmanagedMemoryStream* stream = nullptr;
  CodestreamInfo* image = nullptr;
  DecoderJ2kParameters* parameters = nullptr;
  ReaderTrace trace;
  int32_t components = 0;
  // Components that have packets: a JP2 palette's one index component, where the image model
  // counts the palette's output channels.
  int32_t packetComponents = 0;
  int32_t highestResolution = 0;
  std::vector<CodeblockInfoTable> codeblockTables;  // per component
  int32_t tileColumn = 0, tileRow = 0;
  std::vector<int64_t> packetHeaderLengths;
  std::vector<int32_t> tcx0, tcy0, tcx1, tcy1;
  std::vector<int32_t> levels;
  std::vector<int32_t> guardBits;
  std::vector<std::shared_ptr<Subband>> roots;
  std::vector<uint8_t> derived;
  std::vector<std::shared_ptr<QuantizationParameters>> quantization;
  // SetTile of tile 0 restores every tile's budget; a caller reading tiles in parallel restores
  // them once itself and clears this, so that no tile's budget is reset under another's reading.
  bool resetBudgetsAtFirstTile = true;
  // Set once SetTile has rebuilt the trees and tables of the current tile (cleared on entry), so
  // that a tile whose reading failed early is never described by its predecessor's tables.
  bool tileReady = false;

 private:
  // Reads packet (l, r, c, p) after following the tile-parts; true = stop.
  bool ReadPacket(int32_t layer, int32_t resolution, int32_t component, int32_t precinct);
  bool ReadPositionDriven(bool resolutionOuter, const LayerStarts& starts, int32_t layerEnd, int32_t resolutionStart,
                          int32_t resolutionEnd, int32_t componentStart, int32_t componentEnd);
  void ChargeBudget(int32_t tileIndex);
  void DeleteTrees();
  bool TruncationMode() const { return dynamicParameters && dynamicParameters->truncationMode; }

  int32_t tilePart_ = 0;
  int64_t tilePartEnd_ = 0;
  int32_t maxLayers_ = 0;
};
