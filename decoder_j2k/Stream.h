// Byte streams of the readers: Stream is the abstract root, MemoryStream the in-memory family
// (UnmanagedMemoryStream over borrowed bytes, ManagedMemoryStream over an owned vector).
//
// Contract shared by every stream: reading at or past the end is not an error (ReadByte gives
// -1, Read copies fewer bytes or none); misuse (null buffer, negative offset, seek before the
// beginning, bad origin) is thrown as a bare text.
#pragma once

#include <cstddef>
#include <cstdint>

class MemoryStream;

class Stream {
 public:
  virtual ~Stream() = default;

  virtual int64_t GetPosition() const = 0;
  virtual int64_t GetLength() const = 0;
  virtual int32_t GetKind() const = 0;  // 2 unmanaged, 1 managed
  virtual MemoryStream* AsMemoryStream() = 0;
  // origin 0: beginning, 1: current position, 2: end. Seeking past the end is allowed.
  virtual void Seek(int64_t offset, int32_t origin) = 0;
  // Next byte as 0..255, or -1 at the end.
  virtual int32_t ReadByte() = 0;
  // For loops that checked the bounds once; still yields 0 past the end rather than reading
  // out of bounds.
  virtual int32_t ReadByteUnchecked() = 0;
  // Copies min(count, bytes left) bytes to buffer + offset; returns that number (0 when it is
  // not positive).
  virtual int64_t Read(uint8_t* buffer, int64_t offset, int64_t count) = 0;
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual const uint8_t* GetBuffer() const = 0;
  virtual int64_t GetOrigin() const = 0;
};

class MemoryStream : public Stream {
 public:
  MemoryStream* AsMemoryStream() override { return this; }
};
