/*
 * Packs the layer pieces of each code-block into one contiguous, terminated run of bytes and
 * builds the GPU records that point at those runs. GatherCodeblockLayers copies and closes a piece
 * and advances the shared position; MakeCodeblockDeviceInfo later combines the descriptor with its
 * band's placement into device addresses. The remaining functions supply the dequantisation step,
 * a filler record and the order of the records.
 */
#include "decoder_j2k/CodeblockGather.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

// Length plus the two terminator bytes, rounded up to a multiple of 8: 6 gives 8, 7 gives 16. A
// piece is thus at most 9 bytes longer than its data, and positions that start 8-byte aligned stay
// so.
int64_t GatherPieceSize(int32_t length) { return (static_cast<int64_t>(length) + 9) / 8 * 8; }

void TerminateGatherPiece(uint8_t* buffer, int64_t& position, int32_t length) {
  const int64_t size = GatherPieceSize(length);
  uint8_t* piece = buffer + position;
  piece[length] = 0xFF;
  piece[length + 1] = 0xFF;
  std::memset(piece + length + 2, 0, static_cast<size_t>(size - length - 2));
  position += size;
}

void TruncateCodeblockPasses(int32_t& length, int32_t& passes, double fraction) {
  if (fraction == 1.0) return;
  // Both products round towards zero: 101 bytes and 7 passes at fraction 0.5 become 50 and 3.
  length = static_cast<int32_t>(static_cast<double>(length) * fraction);
  passes = static_cast<int32_t>(static_cast<double>(passes) * fraction);
}

void GatherCodeblockLayers(const uint8_t* stream, int64_t streamLength, int32_t layers, int32_t* bytes,
                           const int64_t* offsets, int32_t passes, double fraction, CodeblockDescriptor& d,
                           uint8_t* buffer, int64_t capacity, int64_t& position) {
  int64_t sum = 0;
  for (int32_t l = 0; l < layers; ++l) sum += bytes[l];
  d.gatherOffset = position;
  d.passes = passes;
  d.length = 0;
  // Room for the code-block's bytes once the terminator and padding are set aside.
  const int64_t room = capacity - position - 9 < 0 ? -1 : capacity - position - 9;
  if (sum < 0 || room < 0) {
    // An empty piece needs only 8 bytes, so it may still fit when room is negative. If it does
    // not, nothing is written and position stays.
    if (capacity - position >= GatherPieceSize(0)) TerminateGatherPiece(buffer, position, 0);
    return;
  }
  int64_t gathered = 0;
  for (int32_t l = 0; l < layers; ++l) {
    if (bytes[l] <= 0) continue;
    const int64_t offset = offsets[l];
    if (offset < 0 || offset > streamLength) {
      // Written back to the caller's table, as is the shortened count below, so the table ends up
      // holding what was really copied.
      bytes[l] = 0;
      continue;
    }
    int64_t take = std::min<int64_t>(bytes[l], streamLength - offset);
    // Caps the running total by the room left and by what the int32_t length can hold. Once the
    // room is used up, later layers get 0.
    take = std::min<int64_t>(take, std::min<int64_t>(room, INT32_MAX) - gathered);
    if (take < bytes[l]) bytes[l] = static_cast<int32_t>(take);
    if (take > 0) std::memcpy(buffer + position + gathered, stream + offset, static_cast<size_t>(take));
    gathered += take;
  }
  d.length = static_cast<int32_t>(gathered);
  // Truncation comes before termination, so the FF FF lands right after the kept bytes and the
  // next piece overwrites the surplus.
  TruncateCodeblockPasses(d.length, d.passes, fraction);
  TerminateGatherPiece(buffer, position, d.length);
}

CodeblockDeviceInfo MakeCodeblockDeviceInfo(const CodeblockDescriptor& d, const CodeblockBandPlacement& band,
                                            uint64_t deviceGather, uint64_t deviceCoefficients, float step,
                                            int32_t codeblockStyle) {
  CodeblockDeviceInfo r{};
  const int64_t bx = static_cast<int64_t>(d.x) - band.xOffset;
  const int64_t by = static_cast<int64_t>(d.y) - band.yOffset;
  const bool inside = d.width >= 0 && d.height >= 0 && bx >= 0 && by >= 0 && bx + d.width <= band.width &&
                      by + d.height <= band.height;
  // A block that is empty or reaches outside its band gets width, zeroBitplanes and Mb of 0, which
  // keeps the decoder from writing outside the band.
  const bool decoded = d.length > 0 && inside;
  r.data = deviceGather + static_cast<uint64_t>(d.gatherOffset);
  r.length = d.length;
  r.width = decoded ? d.width : 0;
  r.height = d.height;
  r.stride = band.width;
  r.zeroBitplanes = decoded ? d.zeroBitplanes : 0;
  r.passes = d.passes;
  r.bandType = band.type;
  // Row-major index in the packed buffer: with bx 10, by 2 and a band 100 wide, the block starts
  // 210 elements, or 840 bytes, past the band's start.
  const int64_t index = inside ? band.coefficientOffset + by * band.width + bx : band.coefficientOffset;
  r.coefficients = deviceCoefficients + static_cast<uint64_t>(4 * index);
  r.Mb = decoded ? band.Mb : 0;
  r.step = step;
  r.codeblockStyle = codeblockStyle;
  return r;
}

CodeblockDeviceInfo MakeFillerCodeblockDeviceInfo(uint64_t deviceGather, int64_t finalGatherPosition,
                                                  uint64_t component0Coefficients, int32_t component0Style) {
  CodeblockDeviceInfo r{};
  // Points at the last two bytes gathered, so at least one piece must precede it. Length, width
  // and passes stay 0 from the initialisation.
  r.data = deviceGather + static_cast<uint64_t>(finalGatherPosition - 2);
  r.coefficients = component0Coefficients;
  r.codeblockStyle = component0Style;
  r.step = 0.0f;
  return r;
}

float DequantisationStep(int32_t exponent, float delta) {
  // The shift is limited to 30, the largest power of two an int32_t holds; negative and larger
  // exponents go through ldexp. Exponent 3 with delta 0.5 gives 4.
  if (exponent >= 0 && exponent <= 30) return static_cast<float>(static_cast<int32_t>(1) << exponent) * delta;
  return std::ldexp(1.0f, exponent) * delta;
}

bool SortCodeblocksByWidth(int32_t mainQuantizationStyle, int32_t codeblockWidth, int32_t codeblockHeight,
                           int64_t imageArea) {
  return mainQuantizationStyle == 0 ||
         (codeblockWidth == 64 && codeblockHeight == 64 && imageArea <= 0x870000);
}

void SortCodeblockDeviceInfos(CodeblockDeviceInfo* records, int32_t n, bool byWidth) {
  if (n <= 1) return;
  if (byWidth) {
    // Records with nothing to decode have width 0 and Mb 0, so they come first under either
    // ordering. Records with equal keys may end up in any order.
    std::sort(records, records + n, [](const CodeblockDeviceInfo& a, const CodeblockDeviceInfo& b) {
      return a.width != b.width ? a.width < b.width : a.Mb < b.Mb;
    });
  } else {
    std::sort(records, records + n, [](const CodeblockDeviceInfo& a, const CodeblockDeviceInfo& b) {
      return a.Mb != b.Mb ? a.Mb < b.Mb : a.zeroBitplanes < b.zeroBitplanes;
    });
  }
}
