// The packet decoder's state of one code-block of the current tile: what each quality layer
// contributed (passes, bytes and where they lie in the codestream).
#pragma once

#include <cstdint>
#include <vector>

constexpr int32_t kMaxQualityLayers = 8;

struct CodeblockInfo {
  uint8_t included = 0;
  int32_t x = 0, y = 0, width = 0, height = 0;  // rectangle in the tile-component's coefficient plane
  int32_t zeroBitplanes = 0;
  int32_t passes = 0;  // coding passes received so far, over the layers read
  int32_t layers = 0;
  int32_t bytes[kMaxQualityLayers] = {};
  int64_t offset[kMaxQualityLayers] = {};  // codestream position of each layer's contribution
  int32_t layerPasses[kMaxQualityLayers] = {};
  std::vector<int32_t> segmentLengths[kMaxQualityLayers];  // only when a contribution has several segments
  // Running number of the packet that carried each layer's contribution; -1 for the layers
  // before the code-block's first inclusion in the current tile.
  int32_t packet[kMaxQualityLayers] = {};
};

// Code-blocks of one band: [row][column].
using CodeblockInfoGrid = std::vector<std::vector<CodeblockInfo>>;
// One resolution: band 0 at resolution 0, bands 1..3 (HL, LH, HH) above.
using CodeblockInfoResolution = std::vector<CodeblockInfoGrid>;
// One tile-component: [resolution][band][row][column].
using CodeblockInfoTable = std::vector<CodeblockInfoResolution>;
