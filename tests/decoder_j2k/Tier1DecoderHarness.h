// Runs the GPU Tier-1 decoder over code-blocks laid out as the tile worker lays them out, and
// computes what the encoder tests' reference decoder says the result must be.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "decoder_j2k/CodeblockGather.h"

namespace tier1dectest {

// Value of every coefficient word no code-block covers.
constexpr uint32_t kSentinel = 0x5AA5C33Cu;

struct Codeblock {
  int w = 0, h = 0, kind = 0;
  int Mb = 0;                 // band bit-planes; zero bit-planes = Mb - bitplanes
  std::vector<int32_t> coeffs;
  std::vector<uint8_t> bytes;  // coded bytes as gathered
  int passes = 0;             // passes to decode
  int32_t style = 0;
  int expectedPasses = -1;    // passes the decoder is expected to stop after (-1: passes)
  int zeroBitplanes = -1;     // as the packet header says (-1: from the coefficients)
};

// Every code-block is placed inside a band two columns wider and one row taller than itself,
// so that writes outside its rectangle show in the sentinels.
struct Layout {
  std::vector<CodeblockBandPlacement> bands;
  std::vector<CodeblockDescriptor> descriptors;
  std::vector<uint8_t> gather;
  size_t words = 0;
};

Layout MakeLayout(const std::vector<Codeblock>& blocks);

// Runs both Tier-1 kernels over the code-blocks (records built as the tile worker builds them),
// expects identical buffers from them, and returns the whole coefficient buffer.
std::vector<uint32_t> DecodeOnDevice(const std::vector<Codeblock>& blocks, bool reversible, float step, int cbw,
                                     int cbh, Layout* layoutOut = nullptr);

// Expected words of one code-block's rectangle.
std::vector<uint32_t> Expected(const Codeblock& b, bool reversible, float step);

// Random coefficients whose largest magnitude has exactly `bits` bit-planes.
std::vector<int32_t> RandomCoefficients(std::mt19937& rng, int w, int h, int bits, double density);

// Checks every block's rectangle against the reference and the sentinels around it.
void CheckAll(const std::vector<Codeblock>& blocks, const std::vector<uint32_t>& got, const Layout& l,
              bool reversible, float step);

}  // namespace tier1dectest
