// Bit reader of one packet header, with the bit stuffing of ITU-T T.800 B.10.1: after a 0xFF
// byte only 7 bits of the next byte carry data.
#pragma once

#include <cstdint>

#include "decoder_j2k/ReaderTrace.h"

class Stream;

class PacketHeaderBitReader {
 public:
  explicit PacketHeaderBitReader(Stream* stream) : stream_(stream) {}

  int32_t ReadBit();
  // The next n bits (0 <= n <= 31), most significant first.
  int32_t ReadBits(int32_t n);

 private:
  void LoadByte();
  int32_t NextStreamByte();

  Stream* stream_;
  int32_t currentByte_ = 0;
  int32_t bitsLeft_ = 0;
  int32_t nextByte_ = 0;
  ReaderTrace trace_;
};
