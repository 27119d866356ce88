// The JP2 box reader (ISO/IEC 15444-1 Annex I): tells a bare codestream, a JP2 file and a
// codestream behind a video elementary-stream header ("elsm") apart, walks the boxes, checks the
// header boxes the decoder depends on and fills a JP2FileInfo.
//
// Every box is clamped to its container and to the stream before anything is sized from it, so
// no length field can make the reader loop, read out of bounds or allocate without bound.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/ReaderTrace.h"

// value in upper-case hexadecimal without prefix, at least minWidth digits (at most 31); a
// negative value prints as exactly minWidth low digits.
std::string ToHexString(int64_t value, int minWidth);

class FileFormatJP2_Reader {
 public:
  FileFormatJP2_Reader(BinaryReader& reader, DecoderJ2kParameters& parameters);

  // Reads from the current position (the start of the input). On return the stream stands on
  // the codestream's first byte, or on the start of the input when no header was found. Throws
  // JP2Exception; the partly filled record then stays with the reader (Info()).
  std::unique_ptr<JP2FileInfo> Read();

  // The record of the last Read (owned by the caller after a successful Read, by the reader
  // after a failed one).
  JP2FileInfo* Info() const { return info_; }

 private:
  struct Box;
  class Contents;

  bool ReadBoxHeader(BinaryReader& r, int64_t start, int64_t end, Box& box);
  // Walks the sub-boxes of a superbox whose contents r holds (positions 0 .. size), handing each
  // with a bounded view of its contents to visit. A sub-box whose length is below its header
  // ends the walk, one that claims more than the superbox holds ends it after being read; both
  // trace the warning.
  void WalkSubBoxes(BinaryReader& r, int64_t size, const char* warning,
                    const std::function<void(const Box&, Contents&)>& visit);
  void ReadFileType(int64_t streamLength);
  void ReadTopLevelBoxes(int64_t start, int64_t streamLength);
  void ScanElementaryStream();
  void ReadHeaderBox(const Box& box);
  void ReadImageHeader(const Box& box, BinaryReader& r);
  void ReadBitsPerComponent(BinaryReader& r, int64_t size);
  void ReadColourSpec(BinaryReader& r);
  void ReadPalette(BinaryReader& r, int64_t size);
  void ReadComponentMapping(BinaryReader& r, int64_t size);
  void ReadChannelDefinition(BinaryReader& r, int64_t size);
  void ReadResolution(const Box& box, BinaryReader& r);
  void ReadReaderRequirements(BinaryReader& r);
  int32_t ReadAssociation(const Box& box, BinaryReader& r, int depth);
  void ReadUuid(BinaryReader& r, int64_t size);
  void ReadUuidInfo(const Box& box, BinaryReader& r);

  BinaryReader& reader_;
  DecoderJ2kParameters& parameters_;
  JP2FileInfo* info_ = nullptr;
  std::unique_ptr<JP2FileInfo> failed_;  // keeps the record of a failed Read
  ReaderTrace trace_;
};
