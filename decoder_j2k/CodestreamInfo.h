// The codestream image model: image and tile geometry from SIZ and, for the main header, each
// tile, each component and each tile-component, the coding style (COD/COC), quantisation
// (QCD/QCC), region-of-interest shift (RGN) and progression order changes (POC) in effect.
//
// Built by the HeaderDecoder; InitTiles resolves the values in effect per tile and
// tile-component (ITU-T T.800 A.6: tile-part COC > tile-part COD > main COC > main COD, and
// likewise for quantisation) and computes the tile-component sizes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decoder_j2k/ASynthesisFilter.h"

struct JP2FileInfo;
class CodestreamInfo;

// Limits of the records a codestream may make us allocate. Isot is at most 65534 (T.800
// A.4.2), so no decodable codestream has more tiles.
constexpr int64_t kMaxTileCount = 65535;
constexpr int64_t kMaxTileComponentCount = int64_t{1} << 18;

struct ProgressionOrderChange {
  int32_t resolutionStart = 0;  // RSpoc
  int32_t resolutionEnd = 0;    // REpoc
  int32_t componentStart = 0;   // CSpoc
  int32_t componentEnd = 0;     // CEpoc
  int32_t reserved = 0;
  int32_t layerEnd = 0;         // LYEpoc
  int32_t progressionOrder = 0; // Ppoc: 0 LRCP, 1 RLCP, 2 RPCL, 3 PCRL, 4 CPRL
};

// Per resolution level 0..NL: level 0 holds the LL band, every other level four entries of
// which 1, 2, 3 are HL, LH, HH (entry 0 stays 0). steps is empty without quantisation; the
// scalar-derived style holds level 0 only.
struct QuantizationParameters {
  std::vector<std::vector<int32_t>> exponents;
  std::vector<std::vector<float>> steps;
};

// Component flag bits.
constexpr uint32_t kFlagSiz = 0x1;
constexpr uint32_t kFlagCoc = 0x4;
constexpr uint32_t kFlagQcc = 0x100;
constexpr uint32_t kFlagRgn = 0x200;

struct ComponentInfo {
  uint32_t flags = 0;
  int32_t bitDepth = 0;
  uint8_t isSigned = 0;
  int32_t subsamplingX = 0;
  int32_t subsamplingY = 0;
  int32_t quantizationStyle = 0;
  std::shared_ptr<QuantizationParameters> quantization;
  int32_t guardBits = 0;
  uint8_t roiShift = 0;
  std::vector<int32_t> codeblockSize;
  std::vector<std::vector<int32_t>> precincts;
  int32_t wavelet = 1;
  std::shared_ptr<ASynthesisFilter> filter;
  int32_t levels = -1;
  int32_t codeblockStyle = 0;
};

struct TileInfo {
  uint32_t markerFlags = 0;  // flags of the latest tile-part header of the tile
  std::vector<ProgressionOrderChange> poc;
  int32_t quantizationStyle = 0;
  std::shared_ptr<QuantizationParameters> quantization;
  int32_t guardBits = 0;
  uint8_t sop = 0, eph = 0;
  std::vector<int32_t> codeblockSize;
  std::vector<std::vector<int32_t>> precincts;
  int32_t wavelet = 1;
  std::shared_ptr<ASynthesisFilter> filter;
  int32_t levels = -1;
  int32_t codeblockStyle = 0;
  uint8_t mct = 0;
  int32_t mctType = 0;  // 0 none, 1 reversible, 2 irreversible
  int32_t layers = 0;
  int32_t progressionOrder = 0;
  uint8_t packedHeaders = 0;  // PPM in the main header or PPT for this tile
  int32_t tileX = 0, tileY = 0;
  uint8_t ownPoc = 0;  // a tile-part header of this tile brought a POC (it replaces the main one)
  // Tile bounds on the reference grid (T.800 B.3), absolute coordinates.
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

struct TileComponentInfo {
  uint32_t flags = 0;  // kFlagCoc, kFlagQcc, kFlagRgn of the tile-part headers
  int32_t quantizationStyle = 0;
  std::shared_ptr<QuantizationParameters> quantization;
  int32_t guardBits = 0;
  uint8_t roiShift = 0;
  std::vector<int32_t> codeblockSize;
  std::vector<std::vector<int32_t>> precincts;
  int32_t wavelet = 1;
  std::shared_ptr<ASynthesisFilter> filter;
  int32_t levels = -1;
  int32_t codeblockStyle = 0;
  int32_t width = 0, height = 0;
  // Tile-component bounds (T.800 B-12): ceil(tile bound / subsampling).
  int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  CodestreamInfo* owner = nullptr;
};

class CodestreamInfo {
 public:
  explicit CodestreamInfo(JP2FileInfo* fileInfo) : fileInfo(fileInfo) {}
  CodestreamInfo(const CodestreamInfo&) = delete;
  CodestreamInfo& operator=(const CodestreamInfo&) = delete;
  ~CodestreamInfo();

  // Sizes the tile, component and tile-component tables once tileCount and componentCount
  // are known; refuses counts above the limits above.
  void AllocateRecords();
  // Resolves the values in effect per tile and tile-component and the tile geometry.
  void InitTiles();
  // After the tile-part headers: checks that every tile-component can be decoded safely
  // (levels, code-block sizes, precincts, quantisation values). Throws Tier2Exception.
  void ValidateTileComponents() const;
  // The refusal text for a coding feature the decoder does not implement in this tile
  // (code-block styles other than segmentation symbols, ROI shift, packed packet headers,
  // more than 8 layers), or null when the tile can be decoded.
  const char* FindUnsupportedFeature(int32_t tile) const;

  int32_t GetMctType(int32_t tile) const;
  std::vector<int32_t> GetComponentBitDepths(int32_t tile) const;
  int32_t GetMinDecompositionLevels() const;
  int32_t GetPrecinctWidth(int32_t tile, int32_t component, int32_t resolution) const;
  int32_t GetPrecinctHeight(int32_t tile, int32_t component, int32_t resolution) const;

  TileComponentInfo& TileComponent(int32_t t, int32_t c) { return *tileComponents[t][c]; }
  const TileComponentInfo& TileComponent(int32_t t, int32_t c) const { return *tileComponents[t][c]; }

  JP2FileInfo* fileInfo;
  uint32_t markerFlags = 0;
  std::vector<std::unique_ptr<TileInfo>> tiles;
  std::vector<std::unique_ptr<ComponentInfo>> components;
  std::vector<std::vector<std::unique_ptr<TileComponentInfo>>> tileComponents;
  std::vector<bool> componentMask;
  uint32_t capabilities = 0;
  int32_t width = 0, height = 0;
  int32_t outputWidth = -1, outputHeight = -1;
  int32_t imageOffsetX = 0, imageOffsetY = 0;
  int32_t tileWidth = 0, tileHeight = 0;
  int32_t tileOffsetX = 0, tileOffsetY = 0;
  int32_t tilesX = 0, tilesY = 0, tileCount = 0;
  int32_t maxComponentWidth = 0, maxComponentHeight = 0;
  int32_t componentCount = 0;
  // With a JP2 palette the components are the palette's columns; this is the bit depth of the
  // one codestream component that holds the indices (0 without a palette).
  int32_t paletteIndexDepth = 0;
  uint8_t subsampled = 0;
  int32_t largestTileComponentWidth = -1, largestTileComponentHeight = -1;
  int32_t maxBitDepth = 0;
  std::vector<ProgressionOrderChange> poc;
  int32_t quantizationStyle = 0;
  std::shared_ptr<QuantizationParameters> quantization;
  int32_t guardBits = 0;
  uint8_t sop = 0, eph = 0;
  std::vector<int32_t> codeblockSize;
  std::vector<std::vector<int32_t>> precincts;
  int32_t wavelet = 1;
  std::shared_ptr<ASynthesisFilter> filter;
  int32_t levels = -1;
  int32_t codeblockStyle = 0;
  uint8_t mct = 0;
  int32_t layers = 0;
  int32_t progressionOrder = 0;
  uint8_t packedHeaders = 0;
  // The tile offsets of SIZ; tileOffsetX/Y read 0 after InitTiles, these keep the values.
  int32_t sizTileOffsetX = 0, sizTileOffsetY = 0;

 private:
  void SelectPrecincts(int32_t tile, int32_t component, const std::vector<std::vector<int32_t>>*& lists,
                       int32_t& levels) const;
};

// depths of the components the codestream carries after a colour transform of the given type
// (1 reversible, 2 irreversible); throws JP2Exception below 3 components.
std::vector<int32_t> ComputeMctBitDepths(const std::vector<int32_t>& depths, int32_t type);

// Name of an Rsiz value for the image-information dump.
const char* GetCapabilitiesName(int32_t value);
