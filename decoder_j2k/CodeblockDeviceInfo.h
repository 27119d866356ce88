// The record through which the GPU Tier-1 decoder sees one code-block: where its gathered
// bytes and its first coefficient are, its size, bit-plane counts and dequantisation step.
// Built on the host (CodeblockGather.h), copied to the device as an array, read by
// kernel_DecodeCodeblocks.
#pragma once

#include <stdint.h>

struct CodeblockDeviceInfo {
  uint64_t data;           // device address of the code-block's bytes (ending in FF FF)
  int32_t length;          // bytes gathered, terminator excluded
  int32_t width;           // 0 when length is 0: nothing is decoded
  int32_t height;
  int32_t stride;          // the band's width: row pitch in the packed coefficient buffer
  int32_t zeroBitplanes;   // 0 when length is 0
  int32_t passes;          // coding passes to decode
  int32_t bandType;        // 0 LL, 1 HL, 2 LH, 3 HH
  int32_t reserved0;       // keeps the next address 8-byte aligned
  uint64_t coefficients;   // device address of the first coefficient (32-bit elements)
  int32_t Mb;              // magnitude bit-planes of the band; 0 when length is 0
  float step;              // dequantisation step (1 when reversible)
  int32_t codeblockStyle;  // code-block style flags, ITU-T T.800 Table A.19
  int32_t reserved1;
};
static_assert(sizeof(CodeblockDeviceInfo) == 64, "CodeblockDeviceInfo is copied to the device as is");

// Code-block style flag honoured by the decoder (T.800 Table A.19): a segmentation symbol
// follows every cleanup pass.
constexpr int32_t kCodeblockStyleSegmentationSymbols = 0x20;
