// Code-block streams for the Tier-1 decoder tests: the encoder tests' sequential reference
// coder gives the decisions of a code-block, a plain MQ encoder (ITU-T T.800 C.2) turns them
// into bytes, optionally with segmentation symbols after every cleanup pass.
#pragma once

#include <cstdint>
#include <vector>

#include "../encoder_j2k/Tier1Reference.h"

namespace tier1dectest {

struct StreamOptions {
  bool segmentationSymbols = false;
  int badSymbolAfterCleanup = -1;  // index of the cleanup pass whose symbol is coded as 1011
};

// Coded bytes (without the MQ coder's leading byte) of a code-block of signed coefficients.
std::vector<uint8_t> EncodeCodeblock(const std::vector<int32_t>& coeffs, int w, int h, int kind,
                                     const StreamOptions& options = {});

}  // namespace tier1dectest
