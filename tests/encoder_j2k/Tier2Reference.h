// Readers written from ITU-T T.800 Annex B for the Tier-2 tests: the packet-header bit
// reader with bit unstuffing, the tag-tree decoder and a packet-header decoder for the
// single-layer, single-precinct packets the encoder writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tier2ref {

class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  int Bit();
  uint32_t Bits(int n);
  int Passes();      // T.800 Table B.4
  void AlignToByte();  // discards the rest of the current byte (and a stuffed 0 after 0xFF)
  size_t Position() const { return pos_; }
  bool overrun = false;

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  int bitsLeft_ = 0;
  uint8_t byte_ = 0;
  bool lastWasFF_ = false;
};

class TagTreeDecoder {
 public:
  TagTreeDecoder(int w, int h);
  // Decodes leaf up to threshold; returns the leaf's value when it is below threshold,
  // else threshold (meaning "at least threshold").
  int Decode(BitReader& in, int leaf, int threshold);
  int NodeCount() const { return static_cast<int>(value_.size()); }

 private:
  std::vector<int> parent_, value_, low_;
};

struct CodeblockHeader {
  bool included = false;
  int zeroBitplanes = 0;
  int passes = 0;
  int length = 0;
};

// Decodes one band's code-block entries (cbx x cby, raster order) from the reader, with an
// initial Lblock of 3 for every code-block.
std::vector<CodeblockHeader> DecodeBand(BitReader& in, int cbx, int cby);

}  // namespace tier2ref
