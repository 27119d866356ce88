// Stream over an owned, growable byte vector: marker-segment bodies and reassembled packed
// packet headers. Positions are absolute indices into the vector; GetPosition and GetLength
// are relative to the origin.
#pragma once

#include <vector>

#include "decoder_j2k/Stream.h"

class ManagedMemoryStream : public MemoryStream {
 public:
  ManagedMemoryStream() { buffer_.reserve(16); }
  explicit ManagedMemoryStream(std::vector<uint8_t> bytes) : buffer_(std::move(bytes)) {}

  int64_t GetPosition() const override { return position_ - origin_; }
  int64_t GetLength() const override { return Size() - origin_; }
  int32_t GetKind() const override { return 1; }
  void Seek(int64_t offset, int32_t origin) override;
  int32_t ReadByte() override { return position_ < Size() ? buffer_[position_++] : -1; }
  int32_t ReadByteUnchecked() override { return position_ < Size() ? buffer_[position_++] : 0; }
  int64_t Read(uint8_t* buffer, int64_t offset, int64_t count) override;
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override;
  const uint8_t* GetBuffer() const override { return buffer_.data(); }
  int64_t GetOrigin() const override { return origin_; }

  // Writes at the position, zero-filling any gap, and advances past the written bytes.
  void Write(const std::vector<uint8_t>& bytes) { Write(bytes.data(), bytes.size()); }
  void Write(const uint8_t* bytes, size_t count);
  void SetOrigin(int64_t origin) { origin_ = origin; }
  const std::vector<uint8_t>& Bytes() const { return buffer_; }

 private:
  int64_t Size() const { return static_cast<int64_t>(buffer_.size()); }

  std::vector<uint8_t> buffer_;
  int64_t origin_ = 0;
  int64_t position_ = 0;
};
