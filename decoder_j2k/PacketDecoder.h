// Tier-2 packet decoder of one tile (ITU-T T.800 Annex B): precinct grids, code-block
// membership of precincts, SOP/EPH markers and packet headers. The coded data are not copied:
// each included code-block's CodeblockInfo records where its contribution lies.
//
// Every refusal is a Tier2Exception. The tables are resized, not freed, from tile to tile.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "decoder_j2k/CodeblockInfo.h"
#include "decoder_j2k/ReaderTrace.h"
#include "decoder_j2k/TagTreeDecoder.h"

class BitStreamTileReader;
class CodestreamInfo;
class DecoderJ2kParameters;
class HeaderDecoder;
class Stream;

struct CodeblockGeometry {
  int32_t x = 0, y = 0;  // top-left corner in the tile-component's coefficient plane
  int32_t width = 0, height = 0;
  int32_t column = 0, row = 0;
};

// The part of a band a precinct covers (band coordinates, clipped to the band) and where the
// precinct starts on the tile-component grid.
struct PrecinctRect {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int32_t x = 0, y = 0;
};

struct GridBounds {
  int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct GridStep {
  int32_t x = 0, y = 0;
};

class PacketDecoder {
 public:
  static constexpr int32_t kInitialLblock = 3;

  PacketDecoder() = default;
  PacketDecoder(const PacketDecoder&) = delete;
  PacketDecoder& operator=(const PacketDecoder&) = delete;

  void Init(CodestreamInfo* image, HeaderDecoder* headerDecoder, BitStreamTileReader* owner,
            DecoderJ2kParameters* parameters);
  // Reserves the nested tables for the largest tile the decoder accepts.
  void Preallocate(std::vector<CodeblockInfoTable>& tables, int32_t components, int32_t levels, int32_t width,
                   int32_t height, int32_t codeblockWidth, int32_t codeblockHeight);
  // Prepares one tile; packedHeaders non-null (PPM/PPT present) is refused.
  void InitTile(int32_t components, const std::vector<int32_t>& levels, int32_t layers,
                std::vector<CodeblockInfoTable>& tables, const void* packedHeaders);
  void InitPrecinctGrid(int32_t component);
  void InitCodeblocksAndPrecincts(int32_t component, int32_t resolution);
  // Code-blocks of the band lying in the precinct, as (row, column); size = (columns, rows).
  std::vector<std::pair<int32_t, int32_t>> GetCodeblocksInPrecinct(int32_t component, int32_t resolution,
                                                                  int32_t band, int32_t precinct,
                                                                  std::pair<int32_t, int32_t>& size) const;

  // Each returns true when the tile's reading must stop.
  bool ReadSOP(Stream& stream, std::vector<uint64_t>& tileBudgets, int32_t precinct, int32_t component,
               int32_t resolution);
  bool DecodePacketHeader(Stream& stream, int32_t layer, int32_t resolution, int32_t component, int32_t precinct,
                          CodeblockInfoResolution& table);
  void ReadPacketBody(Stream& stream, int32_t layer, int32_t resolution, int32_t component, int32_t precinct,
                      CodeblockInfoResolution& table);

  int32_t GetPrecinctsAcross(int32_t c, int32_t r) const { return precinctCounts_[c][r].x; }
  int32_t GetPrecinctsDown(int32_t c, int32_t r) const { return precinctCounts_[c][r].y; }
  const GridStep& GetPrecinctStep(int32_t c, int32_t r) const { return steps_[c][r]; }
  const GridBounds& GetResolutionGrid(int32_t c, int32_t r) const { return resolutionGrids_[c][r]; }
  int32_t GetPacketCounter() const { return packetCounter_; }
  uint8_t PrecinctsDefined() const { return precinctsDefined_; }

 private:
  // True when the precinct index is below the precinct count of some band of the resolution.
  bool PrecinctHasBands(int32_t component, int32_t resolution, int32_t precinct) const;
  int32_t FirstBand(int32_t resolution) const { return resolution == 0 ? 0 : 1; }
  void ReadEPH(Stream& stream);
  void ReadCodeblockLengths(class PacketHeaderBitReader& bits, CodeblockInfo& info, int32_t layer,
                            int32_t newPasses, int32_t& lblock);

  CodestreamInfo* image_ = nullptr;
  uint8_t precinctsDefined_ = 0;
  BitStreamTileReader* owner_ = nullptr;
  int32_t components_ = 0, layers_ = 0;
  std::vector<int32_t> levels_;
  int32_t tileIndex_ = 0;
  uint8_t sopAllowed_ = 0, ephRequired_ = 0;
  int32_t codeblockStyle_ = 0;
  // [component][resolution][band][row][column]
  std::vector<std::vector<std::vector<std::vector<std::vector<int32_t>>>>> lblock_;
  std::vector<std::vector<std::vector<std::vector<std::vector<CodeblockGeometry>>>>> geometry_;
  std::vector<std::vector<GridStep>> precinctCounts_;
  // [component][resolution][band][precinct]
  std::vector<std::vector<std::vector<std::vector<PrecinctRect>>>> precincts_;
  std::vector<std::vector<std::vector<std::vector<TagTreeDecoder>>>> inclusionTrees_;
  std::vector<std::vector<std::vector<std::vector<TagTreeDecoder>>>> zeroTrees_;
  std::vector<std::vector<GridStep>> steps_;
  std::vector<GridStep> smallestSteps_;
  std::vector<std::vector<GridBounds>> resolutionGrids_;
  std::vector<GridBounds> componentGrids_;
  std::vector<std::pair<int32_t, int32_t>> lists_[4];
  int32_t packetCounter_ = 0;
  ReaderTrace trace_;
};
