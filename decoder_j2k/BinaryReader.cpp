/*
 * Assembles big-endian integers from stream bytes; a short read yields zeros and sets an overrun
 * flag that stays set until ClearOverrun.
 */
#include "decoder_j2k/BinaryReader.h"

BinaryReader::BinaryReader(Stream* stream) : stream_(stream) {
  if (!stream) throw "BinaryReader: null reference for stream";
}

int32_t BinaryReader::ReadBytes(uint8_t* buffer, int32_t count) {
  if (count <= 0) return stream_->Read(buffer, 0, 0);
  const int32_t n = stream_->Read(buffer, 0, count);
  if (n < count) overrun_ = true;
  return n;
}

void BinaryReader::ReadBytes(std::vector<uint8_t>& bytes, int32_t count) {
  if (count < 0) count = 0;
  bytes.assign(static_cast<size_t>(count), 0);
  if (count == 0) return;
  ReadBytes(bytes.data(), count);
}

uint8_t BinaryReader::ReadByte() {
  const int32_t b = stream_->ReadByte();
  if (b < 0) {
    overrun_ = true;
    return 0;
  }
  return static_cast<uint8_t>(b);
}

// The first byte read ends up highest, so 0x12 0x34 gives 0x1234. If the stream ends after 0x12,
// the result is 0x1200 with the overrun flag set.
uint64_t BinaryReader::ReadBigEndian(int bytes) {
  uint8_t buffer[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // missing bytes of a short read stay zero
  if (bytes < 1 || bytes > 8) return 0;
  ReadBytes(buffer, bytes);
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | buffer[i];
  return value;
}
