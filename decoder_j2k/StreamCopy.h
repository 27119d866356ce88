// The bounded copy shared by the memory streams.
#pragma once

#include <cstdint>
#include <cstring>

// Copies min(count, length - position) bytes of data starting at position to out, advances
// position and returns the number copied (0 when that is not positive). The available count is
// computed in 64 bits so no stream length can wrap it.
inline int64_t CopyFromStream(const uint8_t* data, int64_t length, int64_t& position, uint8_t* out,
                              int64_t count) {
  if (count <= 0 || position < 0 || position >= length) return 0;
  const int64_t available = length - position;
  const int64_t n = count < available ? count : available;
  if (n > 8) {
    std::memcpy(out, data + position, static_cast<size_t>(n));
  } else {
    for (int64_t i = 0; i < n; ++i) out[i] = data[position + i];
  }
  position += n;
  return n;
}
