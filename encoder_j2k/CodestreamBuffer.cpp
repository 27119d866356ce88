/*
 * Keeps one heap array that byte and bit writers fill from the front. Bits collect in a pending
 * byte that reaches the array through Append once it is full or flushed, so Length() does not
 * count a partly filled byte. Single appends double the array when it fills up, while bulk copies
 * reserve their room first.
 */
#include "encoder_j2k/CodestreamBuffer.h"

#include <cstring>
#include <limits>
#include <new>

#include "core/vexaException.h"

CodestreamBuffer::CodestreamBuffer() {
  data_ = new (std::nothrow) uint8_t[kInitialCapacity];
  if (!data_) throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "CodestreamBuffer", __LINE__);
  capacity_ = kInitialCapacity;
}

CodestreamBuffer::~CodestreamBuffer() { delete[] data_; }

void CodestreamBuffer::Grow(int64_t newCapacity) {
  // Lengths are 32-bit (Psot and the output sizes are built from them): a stream that
  // would not fit is refused rather than wrapped.
  if (newCapacity > std::numeric_limits<int32_t>::max()) {
    throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "CodestreamBuffer", __LINE__);
  }
  auto* bigger = new (std::nothrow) uint8_t[static_cast<size_t>(newCapacity)];
  if (!bigger) throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "CodestreamBuffer", __LINE__);
  // The old array is released only after the copy, so a failed allocation leaves the contents
  // usable.
  if (length_ > 0) std::memcpy(bigger, data_, static_cast<size_t>(length_));
  delete[] data_;
  data_ = bigger;
  capacity_ = static_cast<int32_t>(newCapacity);
}

void CodestreamBuffer::Append(uint8_t b) {
  data_[length_++] = b;
  // The array always keeps at least one free byte, so the next append never has to check.
  if (length_ == capacity_) Grow(2 * static_cast<int64_t>(capacity_));
}

void CodestreamBuffer::Write16(int32_t v) {
  Append(static_cast<uint8_t>(v >> 8));
  Append(static_cast<uint8_t>(v));
}

void CodestreamBuffer::Write32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  Append(static_cast<uint8_t>(u >> 24));
  Append(static_cast<uint8_t>(u >> 16));
  Append(static_cast<uint8_t>(u >> 8));
  Append(static_cast<uint8_t>(u));
}

void CodestreamBuffer::WriteByte(uint8_t b) { Append(b); }

void CodestreamBuffer::WriteBytes(const uint8_t* src, int32_t n) {
  if (n <= 0) return;
  ReserveForBody(n);
  std::memcpy(data_ + length_, src, static_cast<size_t>(n));
  length_ += n;
}

void CodestreamBuffer::ReserveForBody(int32_t n) {
  // Equality also grows, which keeps the free byte Append relies on: length 500 plus 12 bytes in
  // 512 moves to an array of 1036.
  if (static_cast<int64_t>(n) + length_ >= capacity_) {
    Grow(static_cast<int64_t>(n) + 2 * static_cast<int64_t>(capacity_));
  }
}

void CodestreamBuffer::WriteBit(int32_t bit) {
  // Bits fill a byte from the top: the first one sets 0x80.
  if (bit) pending_ |= static_cast<uint8_t>(1u << (7 - bitCount_));
  NextBit();
}

void CodestreamBuffer::NextBit() {
  if (++bitCount_ == 8) {
    const uint8_t b = pending_;
    Append(b);
    // Starting at 1 after 0xFF skips the top bit, so the next byte carries seven bits.
    bitCount_ = b == 0xFF ? 1 : 0;
    pending_ = 0;
  }
}

void CodestreamBuffer::WriteBits(int32_t value, int32_t n) {
  for (int32_t i = n - 1; i >= 0; --i) WriteBit((value >> i) & 1);
}

void CodestreamBuffer::WritePassesCodeword(int32_t passes) {
  if (passes < 1) return;
  // The all-ones value of each field is the escape to the next longer code, so it never stands for
  // a count: 5 passes give 11 10, 6 give 1111 00000, and 37 give nine ones and seven zeros.
  if (passes == 1) {
    WriteBit(0);
  } else if (passes == 2) {
    WriteBits(2, 2);
  } else if (passes <= 5) {
    WriteBits(3, 2);
    WriteBits(passes - 3, 2);
  } else if (passes <= 36) {
    WriteBits(15, 4);
    WriteBits(passes - 6, 5);
  } else {
    WriteBits(0x1FF, 9);
    WriteBits(passes - 37, 7);
  }
}

void CodestreamBuffer::FlushBits() {
  // Right after a 0xFF byte the bit count is 1, so a flush appends a zero byte and the header
  // cannot end in 0xFF.
  if (bitCount_ != 0) {
    Append(pending_);
    bitCount_ = 0;
    pending_ = 0;
  }
}

void CodestreamBuffer::Patch32(int32_t pos, uint32_t v) {
  // Nothing is checked or extended here: all four bytes must already have been written.
  data_[pos] = static_cast<uint8_t>(v >> 24);
  data_[pos + 1] = static_cast<uint8_t>(v >> 16);
  data_[pos + 2] = static_cast<uint8_t>(v >> 8);
  data_[pos + 3] = static_cast<uint8_t>(v);
}

void CodestreamBuffer::Patch16(int32_t pos, uint16_t v) {
  data_[pos] = static_cast<uint8_t>(v >> 8);
  data_[pos + 1] = static_cast<uint8_t>(v);
}

void CodestreamBuffer::Reset() {
  length_ = 0;
  bitCount_ = 0;
  pending_ = 0;
}
