// A stand-in for the decoder library behind the program's decoding loops, so that their
// batching, hand-back, numbering and failure handling are tested on their own. Its "codestreams"
// are raw images behind a small header; what it decodes is exactly those pixels.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Stream flags.
constexpr uint8_t kFakeRefused = 1;     // add and transform fail with VEXA_INVALID_FORMAT
constexpr uint8_t kFakeNoBatching = 2;  // a batch holding it fails with VEXA_UNAPPLICABLE_OPERATION
constexpr uint8_t kFakeNoHandBack = 4;  // its get-next fails with VEXA_EXECUTION_FAILURE (slot freed)
constexpr uint8_t kFakeFirstOnly = 8;   // added behind another image: VEXA_INSUFFICIENT_DEVICE_MEMORY

// "FAKE", width and height (u32, little-endian), channels, bytes per sample, flags, then the
// samples row after row without padding.
std::string FakeStream(uint32_t width, uint32_t height, uint8_t channels, uint8_t bytesPerSample, uint8_t flags,
                       uint32_t seed);
// The samples a stream of FakeStream decodes to.
std::vector<uint8_t> FakeSamples(uint32_t width, uint32_t height, uint8_t channels, uint8_t bytesPerSample,
                                 uint32_t seed);

// Calls of the fake since the last reset.
struct FakeDecoderCalls {
  int transforms = 0;
  int adds = 0;
  int batches = 0;
  int handBacks = 0;  // images handed back by TransformBatch and GetNext
};
FakeDecoderCalls& FakeCalls();
