// Read-only view over bytes owned by someone else (the caller's codestream buffer). The bytes
// must outlive the stream.
#pragma once

#include "decoder_j2k/Stream.h"

// Holds a borrowed pointer, a length set at construction and a moving position. Byte reads test
// the position each time because Seek may leave it beyond the end.
class UnmanagedMemoryStream : public MemoryStream {
 public:
  UnmanagedMemoryStream(const uint8_t* data, int64_t length);

  int64_t GetPosition() const override { return position_; }
  int64_t GetLength() const override { return length_; }
  int32_t GetKind() const override { return 2; }
  void Seek(int64_t offset, int32_t origin) override;
  // Returns -1 at the end, a value no byte can have, and leaves the position where it is.
  int32_t ReadByte() override {
    return position_ >= 0 && position_ < length_ ? data_[position_++] : -1;
  }
  // Here the end reads as 0, the same as a zero byte; a caller that must tell them apart compares
  // position with length.
  int32_t ReadByteUnchecked() override {
    return position_ >= 0 && position_ < length_ ? data_[position_++] : 0;
  }
  int64_t Read(uint8_t* buffer, int64_t offset, int64_t count) override;
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override;
  const uint8_t* GetBuffer() const override { return data_; }
  int64_t GetOrigin() const override { return 0; }

 private:
  const uint8_t* data_;
  int64_t length_;
  int64_t position_ = 0;
};
