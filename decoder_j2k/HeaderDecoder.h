// Decoder of the codestream headers (ITU-T T.800 Annex A).
//
// The constructor scans the main header from SOC to the first SOT, storing each marker
// segment's raw body (its length field and the bytes it counts) in a HashTable under a key
// such as "COD" or "COC0", then parses the stored bodies in a fixed order into the image model.
// Tile-part headers are handed over marker by marker by the tile-part index (BitStreamReader)
// and parsed into the tile's records. Every error is a Tier2Exception.
//
// Every segment body is bounded: a body shorter than its kind's minimum, one cut off by the end
// of the stream, or one a parser reads past, fails with "<name> segment too short".
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/HashTable.h"
#include "decoder_j2k/ManagedMemoryStream.h"
#include "decoder_j2k/ReaderTrace.h"

struct JP2FileInfo;

// Marker flag bits of HeaderDecoder::markerFlags and of the image model's flags.
enum : uint32_t {
  kMarkerSIZ = 0x1,
  kMarkerCOD = 0x2,
  kMarkerCOC = 0x4,
  kMarkerQCD = 0x8,
  kMarkerTLM = 0x10,
  kMarkerPLM = 0x20,
  kMarkerSOT = 0x40,
  kMarkerQCC = 0x100,
  kMarkerRGN = 0x200,
  kMarkerPOC = 0x400,
  kMarkerCOM = 0x800,
  kMarkerSOD = 0x2000,
  kMarkerPPM = 0x4000,
  kMarkerPPT = 0x8000,
  kMarkerCRG = 0x10000,
};

// Caps on the repeatable segments of one header. Components are at most 16384 (Csiz), and the
// Zppm, Ztlm and Zppt indices are single bytes.
constexpr int32_t kMaxComponentSegments = 16384;  // COC, QCC, RGN
constexpr int32_t kMaxIndexedSegments = 256;      // PPM, TLM, PPT per tile-part
constexpr int32_t kMaxCommentSegments = 1024;     // COM

class HeaderDecoder {
 public:
  HeaderDecoder(JP2FileInfo& jp2Info, BinaryReader& reader, DecoderJ2kParameters& parameters);
  ~HeaderDecoder();
  HeaderDecoder(const HeaderDecoder&) = delete;
  HeaderDecoder& operator=(const HeaderDecoder&) = delete;

  CodestreamInfo* GetCodestreamInfo() const { return codestreamInfo.get(); }
  // Hands the image model to the caller (the decode slot owns it from then on).
  std::unique_ptr<CodestreamInfo> TakeCodestreamInfo() { return std::move(codestreamInfo); }

  // Tile-part headers (driven by BitStreamReader).
  void ResetTilePartState();
  void ScanTilePartMarker(uint16_t marker, BinaryReader& reader, int32_t tile, int32_t tilePart);
  void ParseTilePartHeader(int32_t tile, int32_t tilePart);
  // A copy of the tile's packed packet headers (from PPM or PPT); safe to call from several
  // threads.
  std::unique_ptr<ManagedMemoryStream> GetPackedPacketHeaders(int32_t tile);

  // Segment parsers; each reads one stored body (length field first).
  void ParseSIZ(BinaryReader& segment);
  void ParseCOM(BinaryReader& segment);
  void ParseTLM(BinaryReader& segment);
  void ParseCOD(BinaryReader& segment, bool mainHeader, int32_t tile);
  void ParseCOC(BinaryReader& segment, bool mainHeader, int32_t tile);
  void ParseRGN(BinaryReader& segment, bool mainHeader, int32_t tile);
  void ParseQCD(BinaryReader& segment, bool mainHeader, int32_t tile);
  void ParseQCC(BinaryReader& segment, bool mainHeader, int32_t tile);
  void ParsePOC(BinaryReader& segment, bool mainHeader, int32_t tile, int32_t tilePart);
  void ParsePPT(BinaryReader& segment, int32_t tile, int32_t tilePart);
  void CheckSegmentEnd(BinaryReader& segment, const char* name);

  JP2FileInfo* jp2Info;
  BinaryReader* reader;
  DecoderJ2kParameters* parameters;
  std::unique_ptr<CodestreamInfo> codestreamInfo;
  int32_t mainHeaderLength = 0;
  int32_t cocCount = 0, ppmCount = 0, comCount = 0, rgnCount = 0, qccCount = 0, tlmCount = 0;
  HashTable segments;
  std::string comment;
  std::vector<std::vector<int32_t>> pptCounts;
  std::vector<std::vector<std::vector<std::vector<uint8_t>>>> pptData;
  std::vector<std::vector<uint8_t>> ppmData;
  std::vector<int32_t> tilePartTiles;
  std::vector<std::vector<uint8_t>> packedHeaderStreams;  // per tile, built on the first request
  ReaderTrace trace;
  int64_t codestreamStart = 0;
  uint32_t markerFlags = 0;
  uint8_t precinctsDefined = 0;
  std::vector<int32_t> tilePartCounts;

 private:
  void ScanMainHeaderMarker(uint16_t marker);
  void StoreSegment(BinaryReader& r, const std::string& key, uint16_t marker);
  void ParseMainHeader();
  void ParseStored(const std::string& key, const char* name, int32_t minLength,
                   void (HeaderDecoder::*parse)(BinaryReader&));
  // Parses the body stored under key with a bounded reader over a copy of it; refuses a body
  // shorter than minLength or than its own length field.
  void ParseStoredWith(const std::string& key, const char* name, int32_t minLength,
                       const std::function<void(BinaryReader&)>& parse);
  int32_t ReadComponentIndex(BinaryReader& segment);
  int32_t LevelsInEffect(bool mainHeader, int32_t tile, int32_t component) const;
  void ReadPrecincts(BinaryReader& segment, int32_t levels, std::vector<std::vector<int32_t>>& precincts);
  std::shared_ptr<QuantizationParameters> ReadQuantization(BinaryReader& segment, int32_t style, int32_t levels);
  void CountSegment(int32_t& count, int32_t cap, const char* kind);
  // The key of a segment kind that occurs once per header (a second one throws duplicate), or
  // of a repeatable kind (name + running count, capped); both set the kind's flag bit.
  std::string ClaimOnce(uint32_t bit, const char* name, const char* duplicate);
  std::string ClaimRepeated(uint32_t bit, const char* name, int32_t& count, int32_t cap);
  bool Verbose() const { return parameters->traceWarnings && trace.IsOpen(); }

  int32_t plmCount_ = 0;
  std::mutex packedMutex_;
  bool packedBuilt_ = false;
};
