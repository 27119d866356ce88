// JP2 file wrapper (ISO/IEC 15444-1 Annex I): signature, file type, JP2 header with image
// header and enumerated colour box, then the codestream in one contiguous box.
#pragma once

#include <stdint.h>

#include "encoder_j2k/vexaEncoderJ2kRecords.h"

class CodestreamBuffer;

struct FileFormatJP2_Writer {
  static constexpr int32_t kHeaderBytes = 85;  // every box before the codestream's content

  uint8_t* data = nullptr;  // output
  int32_t position = 0;     // bytes written so far (the header part only; see Write)
  const CodestreamBuffer* buffers = nullptr;
  int32_t bufferCount = 0;
  int32_t width = 0, height = 0;
  int32_t components = 0;
  uint8_t bitDepth = 0;
  uint8_t sYCC = 0;  // components were subsampled (the colour transform still ran)

  // Writes the file into output (data, capacity); sets output->size and output->overflow.
  // Below 85 bytes of capacity nothing is written; otherwise the header and then every
  // buffer that still fits whole, in order, stopping at the first that does not.
  void Write(vexaEncoderJ2kOutput_t* output);
  void WriteIhdr();
  void WriteColr();

 private:
  void Put8(uint32_t v);
  void Put16(uint32_t v);
  void Put32(uint32_t v);
  void PutType(const char* fourcc);
};
