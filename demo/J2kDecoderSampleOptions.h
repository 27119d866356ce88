// The decoder's options as main parses them: two further fields that no driver receives (a
// J2kDecoderOptions copy of this record drops them).
#pragma once
#include <cstdint>

#include "demo/J2kDecoderOptions.h"

struct J2kDecoderSampleOptions : J2kDecoderOptions {
  bool Parse(int argc, char** argv) override;

  // 4 -printDebugInfo, 3 -printCodestreamInfo, 2 -printHeaderInfo, 1 -info, else 0.
  int32_t informationLevel = 0;
  uint8_t trace = 0;  // -trace
};
