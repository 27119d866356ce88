// The decision stream that joins the two Tier-1 kernels: one byte per binary decision, the
// context label in bits 0..6 and the decision in bit 7, kPassEnd after every coding pass,
// kBlockEnd at the end of the code-block (repeated until the write position is 1 modulo 4).
// Context labels: 0..8 significance coding, 9 run-length, 10..14 sign coding,
// 15..17 magnitude refinement, 18 uniform.
#pragma once

#include <stdint.h>

namespace tier1 {

constexpr int kContextCount = 19;
constexpr uint8_t kLabelRunLength = 9;
constexpr uint8_t kLabelSignBase = 10;
constexpr uint8_t kLabelRefineFirst = 15;      // first refinement, no significant neighbour
constexpr uint8_t kLabelRefineFirstNbr = 16;   // first refinement, some significant neighbour
constexpr uint8_t kLabelRefineLater = 17;
constexpr uint8_t kLabelUniform = 18;
constexpr uint8_t kPassEnd = 254;
constexpr uint8_t kBlockEnd = 255;

}  // namespace tier1
