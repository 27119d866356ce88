// Host-side description of one code-block of the decoded bands, filled by the tile reader
// while it gathers the code-block's bytes, and turned into a CodeblockDeviceInfo for the GPU.
#pragma once

#include <stdint.h>

class Subband;

struct CodeblockDescriptor {
  int32_t tileIndex;
  int32_t component;
  int32_t column;          // code-block column and row within the band
  int32_t row;
  int32_t zeroBitplanes;
  int64_t gatherOffset;    // start of the code-block's bytes in the gather buffer (tile region)
  int32_t length;          // bytes gathered, after pass truncation
  int32_t x, y;            // rectangle in the tile-component's coefficient plane
  int32_t width, height;
  int32_t passes;          // coding passes to decode, after pass truncation
  Subband* band;
};
