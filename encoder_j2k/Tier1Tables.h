// Context tables of the GPU Tier-1 coder (ITU-T T.800 Annex D) and of its
// distortion estimate. Included only by the Tier-1 kernel files: each gets its own copy
// in constant memory.
//
// Neighbourhood masks index the significance tables: bit 0 left, 1 right, 2 above,
// 3 below, 4 above-left, 5 above-right, 6 below-left, 7 below-right (1 = significant).
// The sign table is indexed by bits 0..3 = significance of left, right, above, below and
// bits 4..7 = their signs (1 = negative); an entry holds the context label (10..14) in
// bits 0..6 and the XOR bit of T.800 Table D.3 in bit 7.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Tier1DecisionStream.h"
#include "encoder_j2k/WaveletNorms.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {

// Component weights of the distortion estimate (components beyond the third weigh 1).
static __constant__ float componentWeightsIrreversible[3] = {1.732f, 1.805f, 1.573f};
static __constant__ float componentWeightsReversible[3] = {1.732f, 0.8292f, 0.8292f};

static __constant__ float dwt97_norms[4][kWaveletNormColumns] = VEXA_DWT97_NORMS_INIT;
static __constant__ float dwt53_norms[4][kWaveletNormColumns] = VEXA_DWT53_NORMS_INIT;

// Distortion reductions in units of 2^-13 (2^p)^2, indexed by the seven magnitude bits
// from bit-plane p down; the "0" tables serve bit-plane 0.
static __constant__ uint8_t table_SPP_context_LL_LH[256] = {
    0, 5, 5, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    1, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    1, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    1, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    1, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
    2, 6, 6, 8, 3, 7, 7, 8, 3, 7, 7, 8, 4, 7, 7, 8,
};
static __constant__ uint8_t table_SPP_context_HL[256] = {
    0, 3, 3, 4, 5, 7, 7, 7, 5, 7, 7, 7, 8, 8, 8, 8,
    1, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    1, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    1, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    1, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
    2, 3, 3, 4, 6, 7, 7, 7, 6, 7, 7, 7, 8, 8, 8, 8,
};
static __constant__ uint8_t table_SPP_context_HH[256] = {
    0, 1, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 2,
    3, 4, 4, 5, 4, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5,
    3, 4, 4, 5, 4, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    3, 4, 4, 5, 4, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    3, 4, 4, 5, 4, 5, 5, 5, 4, 5, 5, 5, 5, 5, 5, 5,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
    8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8,
};
static __constant__ uint8_t table_sign_contexts[256] = {
    10, 13, 13, 13, 11, 14, 14, 14, 11, 14, 14, 14, 11, 14, 14, 14,
    10, 141, 13, 10, 11, 140, 14, 11, 11, 140, 14, 11, 11, 140, 14, 11,
    10, 13, 141, 10, 11, 14, 140, 11, 11, 14, 140, 11, 11, 14, 140, 11,
    10, 141, 141, 141, 11, 140, 140, 140, 11, 140, 140, 140, 11, 140, 140, 140,
    10, 13, 13, 13, 139, 12, 12, 12, 11, 14, 14, 14, 10, 13, 13, 13,
    10, 141, 13, 10, 139, 142, 12, 139, 11, 140, 14, 11, 10, 141, 13, 10,
    10, 13, 141, 10, 139, 12, 142, 139, 11, 14, 140, 11, 10, 13, 141, 10,
    10, 141, 141, 141, 139, 142, 142, 142, 11, 140, 140, 140, 10, 141, 141, 141,
    10, 13, 13, 13, 11, 14, 14, 14, 139, 12, 12, 12, 10, 13, 13, 13,
    10, 141, 13, 10, 11, 140, 14, 11, 139, 142, 12, 139, 10, 141, 13, 10,
    10, 13, 141, 10, 11, 14, 140, 11, 139, 12, 142, 139, 10, 13, 141, 10,
    10, 141, 141, 141, 11, 140, 140, 140, 139, 142, 142, 142, 10, 141, 141, 141,
    10, 13, 13, 13, 139, 12, 12, 12, 139, 12, 12, 12, 139, 12, 12, 12,
    10, 141, 13, 10, 139, 142, 12, 139, 139, 142, 12, 139, 139, 142, 12, 139,
    10, 13, 141, 10, 139, 12, 142, 139, 139, 12, 142, 139, 139, 12, 142, 139,
    10, 141, 141, 141, 139, 142, 142, 142, 139, 142, 142, 142, 139, 142, 142, 142,
};
static __constant__ uint16_t table_mse_decrease_SPP[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 384, 768, 1152, 1536, 1920, 2304, 2688, 3072, 3456, 3840, 4224, 4608, 4992, 5376, 5760,
    6144, 6528, 6912, 7296, 7680, 8064, 8448, 8832, 9216, 9600, 9984, 10368, 10752, 11136, 11520, 11904,
    12288, 12672, 13056, 13440, 13824, 14208, 14592, 14976, 15360, 15744, 16128, 16512, 16896, 17280, 17664, 18048,
    18432, 18816, 19200, 19584, 19968, 20352, 20736, 21120, 21504, 21888, 22272, 22656, 23040, 23424, 23808, 24192,
    24576, 24960, 25344, 25728, 26112, 26496, 26880, 27264, 27648, 28032, 28416, 28800, 29184, 29568, 29952, 30336,
};
static __constant__ uint16_t table_mse_decrease_SPP0[128] = {
    0, 0, 0, 0, 0, 0, 128, 128, 128, 128, 256, 256, 256, 384, 384, 512,
    512, 640, 640, 768, 768, 896, 1024, 1024, 1152, 1280, 1408, 1408, 1536, 1664, 1792, 1920,
    2048, 2176, 2304, 2432, 2560, 2688, 2944, 3072, 3200, 3328, 3584, 3712, 3840, 4096, 4224, 4480,
    4608, 4864, 4992, 5248, 5376, 5632, 5888, 6016, 6272, 6528, 6784, 6912, 7168, 7424, 7680, 7936,
    8192, 8448, 8704, 8960, 9216, 9472, 9856, 10112, 10368, 10624, 11008, 11264, 11520, 11904, 12160, 12544,
    12800, 13184, 13440, 13824, 14080, 14464, 14848, 15104, 15488, 15872, 16256, 16512, 16896, 17280, 17664, 18048,
    18432, 18816, 19200, 19584, 19968, 20352, 20864, 21248, 21632, 22016, 22528, 22912, 23296, 23808, 24192, 24704,
    25088, 25600, 25984, 26496, 26880, 27392, 27904, 28288, 28800, 29312, 29824, 30208, 30720, 31232, 31744, 32256,
};
static __constant__ uint16_t table_mse_decrease_MRP[128] = {
    6144, 6016, 5888, 5760, 5632, 5504, 5376, 5248, 5120, 4992, 4864, 4736, 4608, 4480, 4352, 4224,
    4096, 3968, 3840, 3712, 3584, 3456, 3328, 3200, 3072, 2944, 2816, 2688, 2560, 2432, 2304, 2176,
    2048, 1920, 1792, 1664, 1536, 1408, 1280, 1152, 1024, 896, 768, 640, 512, 384, 256, 128,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 128, 256, 384, 512, 640, 768, 896, 1024, 1152, 1280, 1408, 1536, 1664, 1792, 1920,
    2048, 2176, 2304, 2432, 2560, 2688, 2816, 2944, 3072, 3200, 3328, 3456, 3584, 3712, 3840, 3968,
    4096, 4224, 4352, 4480, 4608, 4736, 4864, 4992, 5120, 5248, 5376, 5504, 5632, 5760, 5888, 6016,
};
static __constant__ uint16_t table_mse_decrease_MRP0[128] = {
    8192, 7936, 7680, 7424, 7168, 6912, 6784, 6528, 6272, 6016, 5888, 5632, 5376, 5248, 4992, 4864,
    4608, 4480, 4224, 4096, 3840, 3712, 3584, 3328, 3200, 3072, 2944, 2688, 2560, 2432, 2304, 2176,
    2048, 1920, 1792, 1664, 1536, 1408, 1408, 1280, 1152, 1024, 1024, 896, 768, 768, 640, 640,
    512, 512, 384, 384, 256, 256, 256, 128, 128, 128, 128, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 128, 128, 128, 128, 256, 256, 256, 384, 384, 512,
    512, 640, 640, 768, 768, 896, 1024, 1024, 1152, 1280, 1408, 1408, 1536, 1664, 1792, 1920,
    2048, 2176, 2304, 2432, 2560, 2688, 2944, 3072, 3200, 3328, 3584, 3712, 3840, 4096, 4224, 4480,
    4608, 4864, 4992, 5248, 5376, 5632, 5888, 6016, 6272, 6528, 6784, 6912, 7168, 7424, 7680, 7936,
};

// What both Tier-1 kernel shapes read of a code-block's samples and job, in one place so
// that they quantise and weigh alike.

// The quantised sample at `at` (samples from the code-block's first one): irreversible
// samples truncate toward zero in single precision, reversible ones are taken as they are.
__device__ __forceinline__ int32_t QuantisedSample(const CodeblockJob& jb, int reversible, int64_t at) {
  if (reversible) return reinterpret_cast<const int32_t*>(jb.data)[at];
  return __float2int_rz(jb.data[at] * jb.inverseStep);
}

// Magnitude kept to 31 bits (the most negative integer is clamped).
__device__ __forceinline__ uint32_t MagnitudeOf(int32_t q) {
  return q < 0 ? (q == INT32_MIN ? 0x7FFFFFFFu : static_cast<uint32_t>(-q)) : static_cast<uint32_t>(q);
}

// step x norm x weight of the distortion estimate: a pass at bit-plane p reduces the
// distortion by (unit x 2^p)^2 x S x 2^-13, S the sum of the table values of its samples.
__device__ __forceinline__ float DistortionUnit(const CodeblockJob& jb, int reversible) {
  float weight = 1.0f;
  if (jb.component < 3) {
    weight = reversible ? componentWeightsReversible[jb.component] : componentWeightsIrreversible[jb.component];
  }
  const int kind = jb.kind & 3;
  const int levelIndex = min(max(jb.levelIndex, 0), kWaveletNormColumns - 1);
  const float norm = reversible ? dwt53_norms[kind][levelIndex] : dwt97_norms[kind][levelIndex];
  return jb.step * norm * weight;
}

// Index of the distortion tables: the seven magnitude bits from bit-plane p down.
__device__ __forceinline__ uint32_t SevenBits(uint32_t magnitude, int p) {
  return (p >= 6 ? (magnitude >> (p - 6)) : (magnitude << (6 - p))) & 0x7Fu;
}

}  // namespace tier1
