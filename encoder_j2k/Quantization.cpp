/*
 * Maps a quality to one quantizer step per band and converts steps to and from the 16-bit exponent
 * and mantissa code. GetBandQuantizationStep is the common source: the minimum search and the QCD
 * list both call it for the same bands, so they see identical clamped steps. The subband tree uses
 * it too, with a different exponent base.
 */
#include "encoder_j2k/Quantization.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/WaveletNorms.h"

bool IsValidQuality(float quality, float maxQuality) {
  return quality > 0.0f && quality <= maxQuality;  // false for NaN on either side
}

float ClampQuantizationStep(float step, int32_t bitDepth) {
  // At 8 bits the range runs from 2^-22 to 511.875.
  const float finest = std::ldexp(1.0f, bitDepth - 30);
  const float coarsest = std::ldexp(2.0f - 1.0f / 2048.0f, bitDepth);
  if (!(step >= finest)) return finest;  // also NaN and 0
  if (step > coarsest) return coarsest;
  return step;
}

float GetBandQuantizationStep(float quality, int32_t kind, int32_t levelIndex, int32_t bitDepth) {
  const float q = quality >= 1e-6f ? quality : 1e-6f;
  const float b = static_cast<float>(bitDepth);
  const float q2 = q * q;
  // At 8 bits the exponent is 3 - 3 * q^4, so quality 1 gives e = 1 and a step of 1 / norm.
  // Dividing by the norm gives bands with a larger norm a finer step.
  const float e = expf((b * -0.025f - 2.8f) * (q2 * q2) + (b * 0.5125f - 1.1f));
  const float raw = e / (sqrtf(q) * GetDwt97Norm(kind, levelIndex));
  return ClampQuantizationStep(raw, bitDepth);
}

float GetMinQuantizationStep(float quality, int32_t levels, int32_t bitDepth) {
  float m = GetBandQuantizationStep(quality, kSubbandLL, levels, bitDepth);
  for (int32_t l = levels; l >= 1; --l) {
    for (int32_t kind = 1; kind <= 3; ++kind) {
      const float s = GetBandQuantizationStep(quality, kind, l - 1, bitDepth);
      if (s < m) m = s;
    }
  }
  return m;
}

uint16_t EncodeQuantizationStep(float step, int32_t base) {
  float s = step;
  if (!(s > 0.0f)) s = 1e-30f;  // contract violated; keep the loops finite
  // Halving infinity never brings it below 2, so it is replaced by a finite value.
  if (s > 3.0e38f) s = 3.0e38f;
  int32_t k = 0;
  while (s < 1.0f) {
    s *= 2.0f;
    --k;
  }
  while (s >= 2.0f) {
    s /= 2.0f;
    ++k;
  }
  uint32_t bits;
  std::memcpy(&bits, &s, sizeof bits);
  int32_t exponent = base - k;
  // Keeps the top 11 of the 23 fraction bits. Step 0.3 against base 8 normalises to 1.2 with k =
  // -2, giving exponent 10 and mantissa 409, which decodes to about 0.29993; truncation never
  // rounds a step up.
  uint32_t mantissa = (bits & 0x7FFFFFu) >> 12;
  if (exponent < 0) {  // coarser than the field can say: the coarsest code
    exponent = 0;
    mantissa = 0x7FF;
  } else if (exponent > 31) {  // finer than the field can say: the finest code
    exponent = 31;
    mantissa = 0;
  }
  return static_cast<uint16_t>((static_cast<uint32_t>(exponent) << 11) | mantissa);
}

double DecodeQuantizationStep(uint16_t code, int32_t base) {
  return std::ldexp(1.0 + (code & 0x7FF) / 2048.0, base - (code >> 11));
}

uint16_t* GetQuantizationSteps(int32_t levels, float quality, int32_t bitDepth) {
  if (levels < 0) levels = 0;
  auto* steps = static_cast<uint16_t*>(std::malloc(sizeof(uint16_t) * (3 * levels + 1)));
  if (!steps) return nullptr;
  const int32_t base = bitDepth + 1;
  int32_t n = 0;
  steps[n++] = EncodeQuantizationStep(GetBandQuantizationStep(quality, 0, levels, bitDepth), base);
  for (int32_t l = levels; l >= 1; --l) {
    for (int32_t kind = 1; kind <= 3; ++kind) {
      steps[n++] =
          EncodeQuantizationStep(GetBandQuantizationStep(quality, kind, l - 1, bitDepth), base);
    }
  }
  return steps;
}

int32_t GetBitplanesNumber(bool reversible, float step, int32_t bitDepth) {
  if (reversible) return bitDepth + 3;
  // A smaller step raises the count: at 8 bits, step 1 gives 8 and step 0.25 gives ceil(9.96) =
  // 10.
  const float v = ceilf(static_cast<float>(bitDepth) - logf(step) * 1.414214f);
  const int32_t n = static_cast<int32_t>(v);
  return n > 1 ? n : 1;
}

int32_t* GetInclusionValues(const Codeblock* codeblocks, int32_t count) {
  if (count < 0) count = 0;
  // At least one element is requested, so null means a failed allocation and not an empty list.
  auto* values = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * (count > 0 ? count : 1)));
  if (!values) return nullptr;
  for (int32_t i = 0; i < count; ++i) values[i] = codeblocks[i].passes == 0 ? 999 : 0;
  return values;
}
