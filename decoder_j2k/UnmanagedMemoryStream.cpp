/*
 * Seeks and reads over a borrowed byte range; both Read overloads, the byte reads and Seek share
 * one position.
 */
#include "decoder_j2k/UnmanagedMemoryStream.h"

#include <cstring>
#include <limits>

#include "decoder_j2k/StreamCopy.h"

// A null pointer or a length of 0 or less becomes an empty view, so the byte reads then stop at
// their bounds test and leave data_ alone.
UnmanagedMemoryStream::UnmanagedMemoryStream(const uint8_t* data, int64_t length)
    : data_(data), length_(data && length > 0 ? length : 0) {}

void UnmanagedMemoryStream::Seek(int64_t offset, int32_t origin) {
  int64_t base;
  switch (origin) {
    case 0: base = 0; break;
    case 1: base = position_; break;
    case 2: base = length_; break;
    default: throw "UnmanagedMemoryStream: invalid origin argument";
  }
  int64_t target;
  if (__builtin_add_overflow(base, offset, &target)) {
    // Only a positive overflow can happen here (base >= 0): the target lies past any end.
    target = std::numeric_limits<int64_t>::max();
  }
  // Only the start is a limit: a target past the end is kept, and byte reads there report the end.
  if (target < 0) throw "UnmanagedMemoryStream: seek before begin";
  position_ = target;
}

int64_t UnmanagedMemoryStream::Read(uint8_t* buffer, int64_t offset, int64_t count) {
  if (!buffer) throw "UnmanagedMemoryStream: null reference for buffer";
  if (offset < 0) throw "UnmanagedMemoryStream: negative offset";
  return CopyFromStream(data_, length_, position_, buffer + offset, count);
}

int32_t UnmanagedMemoryStream::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  // The 64-bit casts select the other overload; without them this method would call itself
  // endlessly.
  return static_cast<int32_t>(Read(buffer, static_cast<int64_t>(offset), static_cast<int64_t>(count)));
}
