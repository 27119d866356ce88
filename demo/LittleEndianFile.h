// Little-endian fields of the BMP and TIFF writers; each returns false when the write failed.
#pragma once
#include <cstdint>
#include <cstdio>

inline bool PutU16(FILE* f, uint16_t v) {
  uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return std::fwrite(b, 1, 2, f) == 2;
}

inline bool PutU32(FILE* f, uint32_t v) {
  uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                  static_cast<uint8_t>(v >> 24)};
  return std::fwrite(b, 1, 4, f) == 4;
}
