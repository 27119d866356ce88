// Big-endian reader over a Stream (not owned).
//
// Bytes that lie past the end of the stream read as 0 and set the overrun flag, so a parser can
// read a whole segment and check once (Overrun) instead of inventing values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "decoder_j2k/Stream.h"

class BinaryReader {
 public:
  explicit BinaryReader(Stream* stream);

  Stream* GetStream() const { return stream_; }

  // Reads count bytes into buffer (at offset 0); returns the number actually read.
  int32_t ReadBytes(uint8_t* buffer, int32_t count);
  // Resizes bytes to count (new bytes zero) and reads the next count bytes into it.
  void ReadBytes(std::vector<uint8_t>& bytes, int32_t count);
  uint8_t ReadByte();
  uint16_t ReadUInt16() { return static_cast<uint16_t>(ReadBigEndian(2)); }
  uint32_t ReadUInt24() { return static_cast<uint32_t>(ReadBigEndian(3)); }
  uint32_t ReadUInt32() { return static_cast<uint32_t>(ReadBigEndian(4)); }
  uint64_t ReadUInt64() { return ReadBigEndian(8); }
  // An unsigned big-endian integer of 1..8 bytes.
  uint64_t ReadBigEndian(int bytes);

  int64_t Position() const { return stream_->GetPosition(); }
  int64_t Length() const { return stream_->GetLength(); }
  int64_t Remaining() const {
    const int64_t r = Length() - Position();
    return r > 0 ? r : 0;
  }
  void Seek(int64_t offset, int32_t origin) { stream_->Seek(offset, origin); }

  bool Overrun() const { return overrun_; }
  void ClearOverrun() { overrun_ = false; }

 private:
  Stream* stream_;
  bool overrun_ = false;
};
