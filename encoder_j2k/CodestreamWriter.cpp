/*
 * Assembles a JPEG 2000 codestream across a row of buffers whose contents, joined in index order,
 * form the stream. Tier2Encode puts the main header in buffer 0, the tile-parts in the buffers
 * after it and the end marker in the last one. The tile length table goes into buffer 0 after the
 * tiles are written, because it needs their sizes. WriteEncoderOutput then delivers the result,
 * raw or through the JP2 writer, and resets the buffers, which have to be empty when the next
 * image starts since all writes append.
 */
#include "encoder_j2k/CodestreamWriter.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/vexaException.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/FileFormatJP2_Writer.h"
#include "encoder_j2k/PacketWriter.h"
#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/TileGrid.h"

namespace {

constexpr int32_t kSOC = 0xFF4F, kSIZ = 0xFF51, kCOD = 0xFF52, kQCD = 0xFF5C, kCOM = 0xFF64;
constexpr int32_t kTLM = 0xFF55, kSOT = 0xFF90, kSOD = 0xFF93, kEOC = 0xFFD9;
constexpr int32_t kMaxTlmMarkers = 256;  // Ztlm is 8 bits

// Marker segment whose length field is patched once its fields are written: Lxxx counts
// itself and the fields, not the marker.
class Segment {
 public:
  Segment(CodestreamBuffer& b, int32_t marker) : b_(b) {
    b_.Write16(marker);
    at_ = b_.Length();
    b_.Write16(0);
  }
  // Must run before anything else is appended, as the length is taken from the current end. A
  // comment of 5 bytes gives 2 + 2 + 5 = 9.
  void Close() { b_.Patch16(at_, static_cast<uint16_t>(b_.Length() - at_)); }

 private:
  CodestreamBuffer& b_;
  int32_t at_;
};

int64_t CeilShift(int64_t v, int32_t s) { return (v + (int64_t{1} << s) - 1) >> s; }

// Counts a slot for every resolution and component, including those without a packet, so that
// buffer indices stay regular.
int32_t PacketsPerTile(const TileGrid& grid, int32_t levels) { return (levels + 1) * grid.components; }

void WritePacket(CodestreamBuffer& buffer, const TileGrid& grid, int32_t levels, int32_t r, int32_t c, int32_t t,
                 TraceContext* trace) {
  PacketInfo info = CreatePacketInfo(grid, levels, r, c, t);
  EncodePacketHeader(buffer, info, trace);
  WritePacketBody(grid.tiles[t], buffer, info);
  FreePacketInfo(info);
}

void WriteTlm(CodestreamBuffer& buffer, const uint32_t* psot, int32_t tiles, uint32_t largest) {
  // A single tile gets 32-bit entries too: with 16-bit ones its segment would be 6 bytes long,
  // which T.800 allows but some widely used readers refuse (they expect at least 8).
  const bool wide = largest >= 0xFFFF || tiles == 1;
  const int32_t sp = wide ? 4 : 2;
  // The segment length is 4 plus the entries and has to fit 16 bits: 16382 wide entries give
  // 65532, 32765 narrow ones 65534.
  const int32_t perMarker = 0xFFFB / sp;
  int32_t next = 0;
  for (int32_t z = 0; next < tiles && z < kMaxTlmMarkers; ++z) {
    const int32_t n = std::min(perMarker, tiles - next);
    buffer.Write16(kTLM);
    buffer.Write16(4 + n * sp);
    buffer.WriteByte(static_cast<uint8_t>(z));
    // Both values declare entries without tile indices, so the lengths must stand in tile order
    // with one tile-part per tile. The 0x40 bit selects 32-bit lengths.
    buffer.WriteByte(wide ? 0x40 : 0x00);
    for (int32_t i = 0; i < n; ++i, ++next) {
      if (wide) {
        buffer.Write32(static_cast<int32_t>(psot[next]));
      } else {
        buffer.Write16(static_cast<int32_t>(psot[next]));
      }
    }
  }
}

}  // namespace

void ValidateEncoderComment(const vexaEncoderJ2kComment_t* comment) {
  // Length 0 means no comment, so the text pointer is checked only when there are bytes to read.
  if (!comment || comment->length == 0) return;
  if (comment->length > kMaxCommentLength || !comment->text) {
    throw vexaException(VEXA_INVALID_VALUE, "CodestreamWriter", __LINE__);
  }
}

bool IsResolutionPresent(const TileGrid& grid, int32_t tile, int32_t component, int32_t levels, int32_t resolution) {
  // T.800 B.5: resolution r spans [ceil(tcx0 / 2^s), ceil(tcx1 / 2^s)), s = L - r, on the
  // tile-component grid; an empty span has no precinct and so no packet.
  const EncoderTile& t = grid.tiles[tile];
  // A component one sample wide at x0 = 3 with 2 levels has no resolution 0, since 3/4 and 4/4
  // both round up to 1. Its resolution 2 spans 3 to 4 and is present if the rows are too.
  const int32_t s = levels - resolution;
  const int64_t x0 = t.componentX0[component], y0 = t.componentY0[component];
  const int64_t x1 = x0 + t.componentWidths[component], y1 = y0 + t.componentHeights[component];
  return CeilShift(x0, s) < CeilShift(x1, s) && CeilShift(y0, s) < CeilShift(y1, s);
}

void WriteMainHeader(CodestreamBuffer& buffer, const TileGrid& grid, int32_t levels, uint8_t lossless,
                     float quality, int32_t bitDepth, const vexaEncoderJ2kComment_t* comment,
                     int32_t extraGuardBits) {
  const int32_t C = grid.components;
  const int32_t guardBits = 2 + std::clamp(extraGuardBits, 0, 5);  // Sqcd holds 3 bits
  buffer.Write16(kSOC);

  Segment siz(buffer, kSIZ);
  buffer.Write16(0);  // Rsiz: no profile restrictions claimed
  buffer.Write32(grid.width);
  buffer.Write32(grid.height);
  // The image offset and, after the tile size, the tile offset are zero, so width and height are
  // also the far edges of the reference grid.
  buffer.Write32(0);
  buffer.Write32(0);
  buffer.Write32(grid.tileWidth);
  buffer.Write32(grid.tileHeight);
  buffer.Write32(0);
  buffer.Write32(0);
  buffer.Write16(C);
  for (int32_t c = 0; c < C; ++c) {
    buffer.WriteByte(static_cast<uint8_t>((bitDepth - 1) & 0x7F));  // unsigned
    // A component beyond the end of the subsampling lists counts as not subsampled.
    buffer.WriteByte(static_cast<uint8_t>(c < static_cast<int32_t>(grid.XRsiz.size()) ? grid.XRsiz[c] : 1));
    buffer.WriteByte(static_cast<uint8_t>(c < static_cast<int32_t>(grid.YRsiz.size()) ? grid.YRsiz[c] : 1));
  }
  siz.Close();

  Segment cod(buffer, kCOD);
  // Eight bits complete exactly one byte, and as it is not 0xFF the bit count returns to 0, so the
  // byte writers can follow without a flush.
  buffer.WriteBits(0x04, 8);  // Scod: EPH on, SOP off, default precincts
  buffer.WriteByte(0);        // LRCP
  buffer.Write16(1);          // one layer
  // The component transform combines samples at the same position, so it is signalled only for
  // three components of equal resolution and when it is not switched off.
  buffer.WriteByte(C == 3 && !grid.noMCT && !grid.subsampled ? 1 : 0);
  buffer.WriteByte(static_cast<uint8_t>(levels));
  // The exponents are stored less 2: a 64-wide code-block, exponent 6, is written as 4.
  buffer.WriteByte(static_cast<uint8_t>(grid.codeblockWidthExponent - 2));
  buffer.WriteByte(static_cast<uint8_t>(grid.codeblockHeightExponent - 2));
  buffer.WriteByte(0);  // code-block style
  // 1 names the reversible 5-3 wavelet, 0 the irreversible 9-7 one.
  buffer.WriteByte(lossless ? 1 : 0);
  cod.Close();

  Segment qcd(buffer, kQCD);
  const int32_t bands = 3 * levels + 1;
  if (lossless) {
    buffer.WriteByte(static_cast<uint8_t>(guardBits << 5));  // no quantisation
    // Exponents are the bit depth plus the band's log2 gain (T.800 E.1.1).
    buffer.WriteByte(static_cast<uint8_t>(bitDepth << 3));
    // The exponent sits in the upper five bits. For 8-bit samples LL is 0x40, and each level adds
    // 0x48, 0x48 and 0x50 for HL, LH and HH.
    for (int32_t l = 0; l < levels; ++l) {
      buffer.WriteByte(static_cast<uint8_t>((bitDepth + 1) << 3));
      buffer.WriteByte(static_cast<uint8_t>((bitDepth + 1) << 3));
      buffer.WriteByte(static_cast<uint8_t>((bitDepth + 2) << 3));
    }
  } else {
    buffer.WriteByte(static_cast<uint8_t>(guardBits << 5 | 2));  // scalar expounded
    uint16_t* steps = GetQuantizationSteps(levels, quality, bitDepth);
    if (!steps) throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "CodestreamWriter", __LINE__);
    // One 16-bit step per band, LL first, so the array has to hold 3 x levels + 1 entries.
    for (int32_t i = 0; i < bands; ++i) buffer.Write16(steps[i]);
    std::free(steps);
  }
  qcd.Close();

  if (comment && comment->length > 0) {
    Segment com(buffer, kCOM);
    buffer.Write16(1);  // Latin text
    buffer.WriteBytes(comment->text, static_cast<int32_t>(comment->length));
    com.Close();
  }
}

uint32_t WriteTilePart(CodestreamBuffer* tileBuffers, int32_t tileDataBufferCount, const TileGrid& grid, int32_t t,
                       int32_t levels, int32_t tier2Threads, TraceContext* trace) {
  const int32_t C = grid.components;
  const int32_t P = PacketsPerTile(grid, levels);
  // With enough buffers each packet gets its own, otherwise all tiles share the first one. For 2
  // tiles, 5 levels and 3 components P is 18, so 36 buffers are needed; tile 1 starts at buffer
  // 18, and its packet for resolution 2, component 1 goes 7 further on.
  const bool perPacket = static_cast<int64_t>(tileDataBufferCount) >= static_cast<int64_t>(grid.tileCount) * P;
  CodestreamBuffer* first = perPacket ? &tileBuffers[static_cast<int64_t>(t) * P] : &tileBuffers[0];
  const int32_t used = perPacket ? P : 1;

  int64_t before = 0;
  // A shared buffer already holds the earlier tiles, so the tile's size is the growth in length
  // and not the length itself.
  for (int32_t i = 0; i < used; ++i) before += first[i].Length();

  first->Write16(kSOT);
  first->Write16(10);
  first->Write16(t);
  const int32_t psotAt = first->Length();
  // Psot is filled in once the packets are written. It counts from the SOT marker itself, so a
  // tile without packets gets 14: 12 bytes for the SOT segment with its marker and 2 for SOD.
  first->Write32(0);
  first->WriteByte(0);  // TPsot
  first->WriteByte(1);  // TNsot
  first->Write16(kSOD);

  if (perPacket && tier2Threads > 0) omp_set_num_threads(tier2Threads);
  // With one layer and one precinct per resolution, this nesting is the LRCP order declared in
  // COD. A skipped resolution leaves its own buffer without packet bytes, which does not disturb
  // the joined stream.
  for (int32_t r = 0; r <= levels; ++r) {
    for (int32_t c = 0; c < C; ++c) {
      if (!IsResolutionPresent(grid, t, c, levels, r)) continue;
      WritePacket(perPacket ? first[r * C + c] : *first, grid, levels, r, c, t, trace);
    }
  }

  int64_t after = 0;
  for (int32_t i = 0; i < used; ++i) after += first[i].Length();
  const int64_t psot = after - before;
  if (psot > 0xFFFFFFFFll) throw vexaException(VEXA_INSUFFICIENT_HOST_MEMORY, "CodestreamWriter", __LINE__);
  first->Patch32(psotAt, static_cast<uint32_t>(psot));
  return static_cast<uint32_t>(psot);
}

int32_t Tier2Encode(CodestreamBuffer* buffers, int32_t bufferCount, const TileGrid& grid, int32_t levels,
                    uint8_t lossless, float quality, int32_t tier2Threads, int32_t bitDepth,
                    const vexaEncoderJ2kComment_t* comment, TraceContext* trace, int32_t extraGuardBits) {
  ValidateEncoderComment(comment);
  // The header and the tile data need separate buffers, since the length table is appended to the
  // header after the tiles.
  if (!buffers || bufferCount < 2) throw vexaException(VEXA_INTERNAL_ERROR, "CodestreamWriter", __LINE__);
  WriteMainHeader(buffers[0], grid, levels, lossless, quality, bitDepth, comment, extraGuardBits);

  const int32_t tiles = grid.tileCount;
  uint32_t* psot = tiles > 0 ? new uint32_t[static_cast<size_t>(tiles)] : nullptr;
  uint32_t largest = 0;
  try {
    for (int32_t t = 0; t < tiles; ++t) {
      psot[t] = WriteTilePart(buffers + 1, bufferCount - 1, grid, t, levels, tier2Threads, trace);
      largest = std::max(largest, psot[t]);
    }
    // Buffer 0 is output first, so the table still lands in the main header, ahead of the first
    // SOT.
    if (tiles > 0) WriteTlm(buffers[0], psot, tiles, largest);
  } catch (...) {
    // The array is released here before the exception goes on to the caller.
    delete[] psot;
    throw;
  }
  delete[] psot;
  // With just two buffers this is the shared data buffer, where the marker follows the last tile.
  buffers[bufferCount - 1].Write16(kEOC);
  return 0;
}

void WriteCodestream(const CodestreamBuffer* buffers, int32_t bufferCount, vexaEncoderJ2kOutput_t* output) {
  output->overflow = 0;
  uint64_t at = 0;
  for (int32_t i = 0; i < bufferCount; ++i) {
    const uint64_t n = static_cast<uint64_t>(buffers[i].Length());
    if (n == 0) continue;
    // Buffers are copied whole or not at all. With capacity 1000 and buffers of 300 and 800 bytes,
    // 300 bytes are delivered, overflow is 1 and size is 300; a null data pointer gives overflow
    // with size 0.
    if (!output->data || output->capacity < at + n) {
      output->overflow = 1;
      break;
    }
    std::memcpy(output->data + at, buffers[i].Data(), n);
    at += n;
  }
  output->size = at;
}

void WriteEncoderOutput(CodestreamBuffer* buffers, int32_t bufferCount, const TileGrid& grid, int32_t bitDepth,
                        uint8_t writeHeader, vexaEncoderJ2kOutput_t* output) {
  if (writeHeader) {
    FileFormatJP2_Writer writer;
    writer.buffers = buffers;
    writer.bufferCount = bufferCount;
    writer.width = grid.width;
    writer.height = grid.height;
    writer.components = grid.components;
    writer.bitDepth = static_cast<uint8_t>(bitDepth);
    writer.sYCC = grid.CodesYCbCr();
    writer.Write(output);
  } else {
    WriteCodestream(buffers, bufferCount, output);
  }
  // The reset has to wait until the output is written, because both branches read from these
  // buffers; it also happens after an overflow.
  for (int32_t i = 0; i < bufferCount; ++i) buffers[i].Reset();
}
