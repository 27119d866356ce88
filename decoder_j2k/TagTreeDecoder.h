// Tag-tree decoder of ITU-T T.800 B.10.2 (inclusion and zero bit-plane trees of a precinct).
// The level arrays are kept when the next precinct has the same grid size.
#pragma once

#include <cstdint>
#include <vector>

class PacketHeaderBitReader;

class TagTreeDecoder {
 public:
  static constexpr int32_t kUnknown = 0x7FFFFFFF;

  // Resets the tree to a width x height leaf grid; a negative size is a Tier2Exception.
  void Init(int32_t width, int32_t height);
  // Decodes the leaf (row, column) up to threshold; returns its value when below the threshold,
  // else kUnknown (or a value not below the threshold).
  int32_t Decode(int32_t row, int32_t column, int32_t threshold, PacketHeaderBitReader& bits);

  uint8_t initialised = 0;
  int32_t width = 0, height = 0;
  int32_t levels = 0;

 private:
  std::vector<std::vector<int32_t>> values_;
  std::vector<std::vector<int32_t>> lowerBounds_;
  std::vector<int32_t> levelWidths_;
};
