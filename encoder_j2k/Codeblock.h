// Tier-1 records of one code-block: the coded result read by rate control, gathering and
// the packet writer (Codeblock), the job the host builds for the GPU coder (CodeblockJob)
// and the rate-distortion side data (CodeblockTruncations).
#pragma once

#include <stdint.h>

// Magnitudes are coded from 32-bit integers whose sign is kept apart, so no code-block can
// have more than 31 magnitude bit-planes; every per-pass record is sized for that, whatever
// the band's bit-plane bound says.
constexpr int32_t kMaxCodeblockBitplanes = 31;
constexpr int32_t kMaxCodingPasses = 3 * kMaxCodeblockBitplanes - 2;  // 91
constexpr int32_t kTruncationEntries = kMaxCodingPasses + 1;          // entry 0 is the empty point

// Codeblock::flags: why a code-block keeps fewer passes than its bit-planes give. A
// code-block with any of them set is still a valid, decodable (but shortened) stream.
enum CodeblockFlags : int32_t {
  kCodeblockDecisionOverflow = 1,  // the decision stream or pass buffers ran out of room
  kCodeblockMQOverflow = 2,        // the MQ output buffer was too small for the bitstream
  kCodeblockGatherOverflow = 4,    // no room in the tile's gathering buffer: dropped
};

// One per code-block, device and page-locked host copies (32 bytes, copied as they are).
// Invariant the packet writer relies on: passes > 0 exactly when length > 0.
struct Codeblock {
  int32_t bitplanes;   // magnitude bit-planes holding a 1 bit (0 for an all-zero code-block)
  int32_t passes;      // coding passes kept (3 x bitplanes - 2 unless shortened)
  uint8_t* data;       // device MQ buffer; byte 0 is the coder's leading byte
  uint8_t* gathered;   // address in the host gathered buffer, relative to the tile's offset
  int32_t length;      // coded bytes after the leading byte
  int32_t flags;       // CodeblockFlags
};
static_assert(sizeof(Codeblock) == 32, "Codeblock records are copied as 32-byte units");

// One per code-block, built on the host and copied to the device.
struct CodeblockJob {
  int32_t width, height;  // clipped to the band
  float* data;            // first sample in the transformed plane (i32 samples when reversible)
  int32_t component;
  int32_t levelIndex;     // level - 1 for HL, LH, HH; the number of levels for LL
  int32_t bandStride;     // the band's width
  int32_t kind;           // 0 LL, 1 HL, 2 LH, 3 HH
  float step;             // applied quantisation step
  float inverseStep;      // 1 / step
};

// During MQ coding entry n (1-based pass number) holds the coder's state at the end of
// pass n; afterwards entries 0 .. count - 1 are the points of the lower convex hull of the
// rate-distortion curve (entry 0 the empty point), with slopes strictly decreasing.
struct CodeblockTruncations {
  int32_t count;
  int32_t passes[kTruncationEntries];
  int32_t bytes[kTruncationEntries];
  float slopes[kTruncationEntries];
};

// Slope of the empty hull point: above every real slope, finite so that thresholds
// derived from it stay finite.
constexpr float kEmptyPointSlope = 3.4028234e35f;
