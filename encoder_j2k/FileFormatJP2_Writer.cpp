/*
 * Wraps finished codestream buffers in a JP2 file inside the caller's output memory. Write sums
 * the buffer lengths first, because the codestream box states its length ahead of its content,
 * then emits the fixed-size header through the Put helpers, which advance position unchecked, and
 * copies the buffers behind it.
 */
#include "encoder_j2k/FileFormatJP2_Writer.h"

#include <cstring>

#include "encoder_j2k/CodestreamBuffer.h"

namespace {

constexpr uint32_t kSRGB = 16, kGreyscale = 17, kSYCC = 18;

}  // namespace

void FileFormatJP2_Writer::Put8(uint32_t v) { data[position++] = static_cast<uint8_t>(v); }

// Most significant byte first, as JP2 requires: 0x1234 is stored as 12 34, and Put32 builds on the
// same order.
void FileFormatJP2_Writer::Put16(uint32_t v) {
  Put8(v >> 8);
  Put8(v);
}

void FileFormatJP2_Writer::Put32(uint32_t v) {
  Put16(v >> 16);
  Put16(v);
}

void FileFormatJP2_Writer::PutType(const char* fourcc) {
  std::memcpy(data + position, fourcc, 4);
  position += 4;
}

void FileFormatJP2_Writer::WriteIhdr() {
  Put32(22);
  PutType("ihdr");
  Put32(static_cast<uint32_t>(height));
  Put32(static_cast<uint32_t>(width));
  Put16(static_cast<uint32_t>(components));
  // Depth is stored minus one, so 8 bits gives 7; the mask keeps the top bit, which marks signed
  // samples, clear.
  Put8(static_cast<uint32_t>(bitDepth - 1) & 0x7F);  // unsigned samples, same depth everywhere
  Put8(7);  // compression type: JPEG 2000
  Put8(0);  // colour space known
  Put8(0);  // no intellectual property box
}

void FileFormatJP2_Writer::WriteColr() {
  Put32(15);
  PutType("colr");
  Put8(1);  // enumerated colour space
  Put8(0);
  Put8(0);
  Put32(components == 3 ? (sYCC ? kSYCC : kSRGB) : kGreyscale);
}

void FileFormatJP2_Writer::Write(vexaEncoderJ2kOutput_t* output) {
  data = output->data;
  position = 0;
  // The header's unchecked writes rely on this one bounds check.
  if (!data || output->capacity < static_cast<uint64_t>(kHeaderBytes)) {
    output->overflow = 1;
    output->size = 0;
    return;
  }
  uint64_t codestream = 0;
  for (int32_t i = 0; i < bufferCount; ++i) codestream += static_cast<uint64_t>(buffers[i].Length());

  static const uint8_t kSignature[12] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
  std::memcpy(data, kSignature, sizeof kSignature);
  position = sizeof kSignature;
  Put32(20);
  PutType("ftyp");
  PutType("jp2 ");
  Put32(0);
  PutType("jp2 ");
  // 8 bytes of this box's own header + 22 for ihdr + 15 for colr.
  Put32(45);
  PutType("jp2h");
  WriteIhdr();
  WriteColr();
  // A codestream box too long for a 32-bit LBox is the file's last box: LBox 0 says it
  // runs to the end of the file.
  const uint64_t box = 8 + codestream;
  Put32(box <= 0xFFFFFFFFu ? static_cast<uint32_t>(box) : 0);
  PutType("jp2c");

  output->overflow = 0;
  uint64_t at = static_cast<uint64_t>(position);
  for (int32_t i = 0; i < bufferCount; ++i) {
    const uint64_t n = static_cast<uint64_t>(buffers[i].Length());
    if (at + n > output->capacity) {
      output->overflow = 1;
      break;
    }
    if (n) std::memcpy(data + at, buffers[i].Data(), n);
    at += n;
  }
  // After an overflow this counts the header and only the buffers copied whole.
  output->size = at;
}
