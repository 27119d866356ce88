// Quality-to-step model of irreversible coding, the QCD step encoding and the bit-plane
// bound used to size the Tier-1 buffers.
//
// Every step this model hands out is clamped once (ClampQuantizationStep) to what both
// encodings can carry: the band tree encodes against exponent base b and the QCD list
// against base b + 1, and both 5-bit exponents (base - k for a step in [2^k, 2^(k+1)))
// must lie in 0..31, so k runs from b - 30 to b. A quality so large that the model
// underflows therefore gives the finest representable step rather than 0, and a tiny
// quality the coarsest rather than an overflowed exponent.
#pragma once

#include <stdint.h>

struct Codeblock;

// The quality range check the encoder applies (0 < quality <= maxQuality); NaN fails.
bool IsValidQuality(float quality, float maxQuality);

// Clamps a raw step to [2^(b-30), 2^b * (2 - 2^-11)]; NaN maps to the finest step.
float ClampQuantizationStep(float step, int32_t bitDepth);

// Clamped model step of one band: kind 0 LL (levelIndex = number of levels), 1 HL, 2 LH,
// 3 HH (levelIndex = level - 1). Qualities below 1e-6 (and NaN) act as 1e-6.
float GetBandQuantizationStep(float quality, int32_t kind, int32_t levelIndex, int32_t bitDepth);

// Smallest step of all bands of a tile with that many levels.
float GetMinQuantizationStep(float quality, int32_t levels, int32_t bitDepth);

// Exponent (bits 15..11) and truncated 11-bit mantissa of ITU-T T.800 A.6.4 against the
// exponent base. Expects a positive finite step; out-of-range exponents saturate to 0..31.
uint16_t EncodeQuantizationStep(float step, int32_t base);

// The applied step a code describes against base b: 2^(b - exponent) * (1 + mantissa/2048).
double DecodeQuantizationStep(uint16_t code, int32_t base);

// QCD list of 3 * levels + 1 codes (base b + 1): LL of the coarsest level, then HL, LH, HH
// from the coarsest level down to level 1. malloc'ed; the caller frees it.
uint16_t* GetQuantizationSteps(int32_t levels, float quality, int32_t bitDepth);

// Bound on the magnitude bit-planes of any code-block.
int32_t GetBitplanesNumber(bool reversible, float step, int32_t bitDepth);

// Leaf values of the inclusion tag tree of the single layer: 999 for a code-block without
// coding passes, 0 otherwise. malloc'ed; the caller frees it.
int32_t* GetInclusionValues(const Codeblock* codeblocks, int32_t count);
