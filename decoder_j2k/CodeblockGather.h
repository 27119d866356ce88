// Gather buffer layout and the building of GPU code-block records.
//
// Gather buffer: each tile owns a region; within it the code-blocks follow each other in
// enumeration order, each piece being the code-block's bytes of all its layers, then FF FF
// (which stops the MQ decoder's input, ITU-T T.800 C.3.4), then padding to the next multiple
// of 8 bytes from the region start. The device mirror has the same layout.
#pragma once

#include <stdint.h>

#include "decoder_j2k/CodeblockDescriptor.h"
#include "decoder_j2k/CodeblockDeviceInfo.h"

// Bytes a piece of `length` code-block bytes occupies: (length + 9) / 8 * 8.
int64_t GatherPieceSize(int32_t length);

// Writes FF FF after the `length` bytes at buffer + position, zeroes the padding and advances
// position to the next piece. length >= 0; the caller has room for GatherPieceSize(length).
void TerminateGatherPiece(uint8_t* buffer, int64_t& position, int32_t length);

// Truncation to a fraction of the coding passes (fraction <= 1): unless fraction is 1, both
// the length and the passes become floor(value * fraction), computed in double precision.
void TruncateCodeblockPasses(int32_t& length, int32_t& passes, double fraction);

// Gathers the layer contributions of one included code-block (the tile reader's part of
// reading a code-block): bytes[l] and offsets[l] are the code-block's bytes and codestream
// position in layer l. `passes` is the sum of its layer passes, `descriptor` has everything
// else already. Fills the descriptor's gather offset, length and passes (after truncation by
// `fraction`), writes the piece at buffer + position and advances position.
//  - A negative sum of bytes gathers nothing: length 0, an FF FF piece of 8 bytes.
//  - A layer whose offset lies beyond the stream is skipped and one reaching past its end is
//    clipped; bytes[l] is set to what was taken.
//  - The piece never extends past `capacity` bytes of the buffer: what does not fit is
//    dropped as if the stream ended there (a planning fault, never expected).
void GatherCodeblockLayers(const uint8_t* stream, int64_t streamLength, int32_t layers, int32_t* bytes,
                           const int64_t* offsets, int32_t passes, double fraction, CodeblockDescriptor& descriptor,
                           uint8_t* buffer, int64_t capacity, int64_t& position);

// What a record needs of the code-block's band.
struct CodeblockBandPlacement {
  int32_t width, height;      // band size; width is the row pitch in the packed buffer
  int32_t coefficientOffset;  // index of the band's first coefficient in the packed buffer
  int32_t xOffset, yOffset;   // band origin in the tile-component's coefficient plane
  int32_t Mb;
  int32_t type;               // 0 LL, 1 HL, 2 LH, 3 HH
};

// Record of one gathered code-block. deviceGather is the device address of the tile's gather
// region (the descriptor's gather offset is relative to it), deviceCoefficients that of the
// tile-component's packed coefficient buffer. A code-block of length 0 gets width, zero
// bit-planes and Mb 0, so that nothing is decoded. So does one whose rectangle does not lie
// inside its band, which a consistent tree never produces: the kernel must not write outside it.
CodeblockDeviceInfo MakeCodeblockDeviceInfo(const CodeblockDescriptor& descriptor,
                                            const CodeblockBandPlacement& band, uint64_t deviceGather,
                                            uint64_t deviceCoefficients, float step, int32_t codeblockStyle);

// Filler record padding a tile's records up to the per-tile maximum: length, size and passes 0,
// data address two bytes before the tile's final gather position (inside the gather buffer).
CodeblockDeviceInfo MakeFillerCodeblockDeviceInfo(uint64_t deviceGather, int64_t finalGatherPosition,
                                                  uint64_t component0Coefficients, int32_t component0Style);

// Dequantisation step 2^exponent * delta, the power of two formed as an integer where it fits.
float DequantisationStep(int32_t exponent, float delta);

// Which order the tile's records are sorted in: by width (ties by Mb) when the main header's
// quantisation style is 0, or for 64 x 64 code-blocks in images of at most 0x870000 samples;
// otherwise by Mb (ties by zero bit-planes).
bool SortCodeblocksByWidth(int32_t mainQuantizationStyle, int32_t codeblockWidth, int32_t codeblockHeight,
                           int64_t imageArea);

// Unstable sort of n records (filler records excluded by the caller).
void SortCodeblockDeviceInfos(CodeblockDeviceInfo* records, int32_t n, bool byWidth);
