/*
 * Serves header bits most significant first from a one-byte buffer that is refilled only when a
 * bit is needed and bitsLeft_ is zero.
 */
#include "decoder_j2k/PacketHeaderBitReader.h"

#include "decoder_j2k/Stream.h"

// Past the end of the stream a header reads zero bits; the caller's length checks stop the
// reading.
int32_t PacketHeaderBitReader::NextStreamByte() {
  const int32_t b = stream_->ReadByte();
  return b < 0 ? 0 : b;
}

void PacketHeaderBitReader::LoadByte() {
  if (currentByte_ != 0xFF) {
    currentByte_ = NextStreamByte();
    bitsLeft_ = 8;
    // Fetching the stuffed byte now moves the stream past it even when the header ends on this
    // 0xFF.
    if (currentByte_ == 0xFF) nextByte_ = NextStreamByte();
  } else {
    currentByte_ = nextByte_;
    // The top bit is the stuffed one, so reading starts at bit 6.
    bitsLeft_ = 7;
  }
}

int32_t PacketHeaderBitReader::ReadBit() {
  if (bitsLeft_ == 0) {
    if (currentByte_ == 0xFF && nextByte_ == 0xFF) {
      if (trace_.IsOpen()) trace_.Line("Error: PacketHeaderBitReader read 'FF FF', which is inappropriate");
      nextByte_ = 0x00;
    }
    LoadByte();
  }
  --bitsLeft_;
  return (currentByte_ >> bitsLeft_) & 1;
}

int32_t PacketHeaderBitReader::ReadBits(int32_t n) {
  int32_t value = 0;
  while (n > 0) {
    if (bitsLeft_ == 0) LoadByte();
    const int32_t take = n < bitsLeft_ ? n : bitsLeft_;
    bitsLeft_ -= take;
    value = (value << take) | ((currentByte_ >> bitsLeft_) & ((1 << take) - 1));
    n -= take;
  }
  return value;
}
