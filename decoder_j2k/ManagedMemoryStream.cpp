/*
 * Seeks, reads and writes over the owned vector share one absolute index, position_. A seek from
 * origin 0 adds origin_ to the offset, and no seek may land before origin_.
 */
#include "decoder_j2k/ManagedMemoryStream.h"

#include <cstring>
#include <limits>

#include "decoder_j2k/StreamCopy.h"

void ManagedMemoryStream::Seek(int64_t offset, int32_t origin) {
  int64_t target;
  switch (origin) {
    case 0:
      if (offset < 0 || __builtin_add_overflow(origin_, offset, &target))
        throw "ManagedMemoryStream: seek before begin";
      break;
    case 1:
    case 2: {
      const int64_t base = origin == 1 ? position_ : Size();
      // A forward overflow saturates at the largest position, and seeking past the end is
      // accepted.
      if (__builtin_add_overflow(base, offset, &target)) {
        if (offset < 0) throw "ManagedMemoryStream: seek before begin";
        target = std::numeric_limits<int64_t>::max();
      }
      if (target < origin_) throw "ManagedMemoryStream: seek before begin";
      break;
    }
    default: throw "ManagedMemoryStream: invalid origin argument";
  }
  position_ = target;
}

int64_t ManagedMemoryStream::Read(uint8_t* buffer, int64_t offset, int64_t count) {
  if (!buffer) throw "ManagedMemoryStream: null reference for buffer";
  if (offset < 0) throw "ManagedMemoryStream: negative offset";
  return CopyFromStream(buffer_.data(), Size(), position_, buffer + offset, count);
}

int32_t ManagedMemoryStream::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  return static_cast<int32_t>(Read(buffer, static_cast<int64_t>(offset), static_cast<int64_t>(count)));
}

// An empty write returns before the resize, so a gap left by a seek past the end stays unfilled.
void ManagedMemoryStream::Write(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  const uint64_t needed = static_cast<uint64_t>(position_) + count;
  if (needed > buffer_.max_size() || needed > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
    throw "ManagedMemoryStream: stream too long";
  // The vector grows but is not shortened: overwriting 4 bytes at position 2 of a 10-byte stream
  // leaves its size at 10.
  if (buffer_.size() < needed) buffer_.resize(needed, 0);
  std::memcpy(buffer_.data() + position_, bytes, count);
  position_ = static_cast<int64_t>(needed);
}
