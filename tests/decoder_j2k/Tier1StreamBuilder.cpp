#include "Tier1StreamBuilder.h"

// The encoder tests' reference coder is compiled into this program from its own source.
#include "../encoder_j2k/Tier1Reference.cpp"

namespace tier1dectest {
namespace {

// Reference labels: 0..8 zero coding, 9 run-length, 10..14 sign, 15..17 refinement,
// 18 uniform.
constexpr int kUniformLabel = 18;

}  // namespace

std::vector<uint8_t> EncodeCodeblock(const std::vector<int32_t>& coeffs, int w, int h, int kind,
                                     const StreamOptions& options) {
  const std::vector<uint8_t> decisions = tier1ref::EncodeDecisions(coeffs, w, h, kind);
  tier1ref::MQEncoder mq;
  int pass = 0, cleanup = 0;
  for (uint8_t d : decisions) {
    if (d == 255) break;
    if (d != 254) {
      mq.Encode(d & 0x7F, d >> 7);
      continue;
    }
    if (pass % 3 == 0 && options.segmentationSymbols) {
      const int last = cleanup == options.badSymbolAfterCleanup ? 1 : 0;
      for (int bit : {1, 0, 1, last}) mq.Encode(kUniformLabel, bit);
      ++cleanup;
    }
    ++pass;
  }
  return mq.Flush();
}

}  // namespace tier1dectest
