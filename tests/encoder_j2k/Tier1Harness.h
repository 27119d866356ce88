// Runs the GPU Tier-1 kernels (either shape) on a set of code-blocks given as quantised
// coefficients and reads every result back (records, decision streams, MQ bytes, pass buffers).
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "encoder_j2k/Tier1GPUEncoder.h"

namespace tier1test {

struct Block {
  int w = 0, h = 0, kind = 0, component = 0, levelIndex = 0;
  std::vector<int32_t> coeffs;  // row-major, w x h, signed quantised values
};

struct Result {
  std::vector<Codeblock> codeblocks;
  std::vector<CodeblockTruncations> truncations;
  std::vector<std::vector<uint8_t>> streams;  // whole capacity of each code-block
  std::vector<std::vector<uint8_t>> mq;       // whole MQ buffer of each code-block
  std::vector<std::vector<float>> distortions;
  std::vector<std::vector<int32_t>> decisionCounts;
  std::vector<uint8_t> guard;                 // bytes after the last decision stream
  float largestSlope = 0;
};

struct Config {
  int cbw = 32, cbh = 32;
  int bound = 12;          // bit-plane bound of the buffers
  int mqSize = 1 << 16;    // MQ bytes per code-block
  bool reversible = true;  // irreversible feeds floats that truncate to the coefficients
  bool rateControl = false;
  float step = 1.0f;
  // The decision streams are only written by the cooperative shape.
  Tier1Kernels kernels = Tier1Kernels::Cooperative;
};

Result Run(const Config& config, const std::vector<Block>& blocks);

// Random coefficients: magnitudes below 2^bits, about `density` of them non-zero.
Block RandomBlock(std::mt19937& rng, int w, int h, int kind, int bits, double density);

}  // namespace tier1test
