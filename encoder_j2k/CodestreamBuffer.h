// Growable byte buffer with the packet-header bit writer of ITU-T T.800 B.10.1; carries the
// main header and the packets of a codestream.
#pragma once

#include <stdint.h>

class CodestreamBuffer {
 public:
  static constexpr int32_t kInitialCapacity = 512;

  // Allocates kInitialCapacity bytes; throws VEXA_INSUFFICIENT_HOST_MEMORY when it cannot.
  CodestreamBuffer();
  ~CodestreamBuffer();
  CodestreamBuffer(const CodestreamBuffer&) = delete;
  CodestreamBuffer& operator=(const CodestreamBuffer&) = delete;

  // Byte writers, big-endian; they do not touch the bit writer's state, so a header's
  // bits are flushed (FlushBits) before any of them is used.
  void Write16(int32_t v);
  void Write32(int32_t v);
  void WriteByte(uint8_t b);
  void WriteBytes(const uint8_t* src, int32_t n);

  // Bit writer with bit stuffing: after a 0xFF byte the next byte's most significant bit
  // is left 0, so no header byte pair can look like a marker.
  void WriteBit(int32_t bit);
  void NextBit();
  void WriteBits(int32_t value, int32_t n);  // bits n-1 .. 0 of value; 0 <= n <= 31
  // Number of coding passes, T.800 Table B.4 (1..164); counts below 1 write nothing.
  void WritePassesCodeword(int32_t passes);
  void FlushBits();

  // Overwrites 4 (or 2) already written bytes at pos, big-endian (marker length patches).
  void Patch32(int32_t pos, uint32_t v);
  void Patch16(int32_t pos, uint16_t v);

  // Ensures room for n more bytes: when length + n reaches the capacity, the data moves to
  // an array of n + 2 x capacity bytes (the packet-body rule).
  void ReserveForBody(int32_t n);

  // Empties the buffer; capacity and storage stay for the next image.
  void Reset();

  const uint8_t* Data() const { return data_; }
  int32_t Length() const { return length_; }
  int32_t Capacity() const { return capacity_; }
  int32_t BitCount() const { return bitCount_; }

 private:
  void Append(uint8_t b);
  void Grow(int64_t newCapacity);

  uint8_t* data_ = nullptr;
  uint8_t pending_ = 0;
  int32_t capacity_ = 0;
  int32_t length_ = 0;
  int32_t bitCount_ = 0;
};
