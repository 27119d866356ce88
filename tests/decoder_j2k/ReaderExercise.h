// Runs every reader stage and accessor on arbitrary bytes; used by the malformed-input tests,
// the fuzz loop and the libFuzzer target. Only the readers' own exceptions may come out of the
// chain, and they are caught here; anything else (a crash, a foreign exception, a sanitizer
// report) is a fault.
#pragma once

#include <cstdint>
#include <string>

#include "ReaderTestUtil.h"

namespace readertest {

// Returns the error text, or "" when the bytes were read completely.
inline std::string ExerciseReaders(const uint8_t* data, size_t size) {
  Chain c(Bytes(data, data + size));
  vexaDecoderJ2kDynamicParameters_t dyn{};
  dyn.resolutionLevels = size > 0 ? data[size - 1] % 8 : 0;
  dyn.truncationMode = size > 1 ? data[size - 2] & 1 : 0;
  dyn.truncationLength = size > 2 && (data[size - 3] & 1) ? size / 2 : 0;
  RunChain(c, 3, &dyn);
  if (!c.parsed.error.empty()) return c.parsed.error;
  CodestreamInfo& ci = *c.parsed.image();
  for (int32_t t = 0; t < ci.tileCount && t < 64; ++t) {
    try {
      ci.GetComponentBitDepths(t);
    } catch (const JP2Exception&) {
    } catch (const char*) {
    }
    ci.FindUnsupportedFeature(t);
    for (int32_t r = 0; r < 3; ++r) ci.GetPrecinctWidth(t, 0, r), ci.GetPrecinctHeight(t, -1, r);
    if (ci.tiles[t]->packedHeaders) {
      try {
        c.parsed.header->GetPackedPacketHeaders(t);
      } catch (const JP2Exception&) {
      }
    }
  }
  return "";
}

inline std::string ExerciseReaders(const Bytes& b) { return ExerciseReaders(b.data(), b.size()); }

}  // namespace readertest
