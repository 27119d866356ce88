// The tile-part index with its byte budgets.
//
// Init walks every SOT marker segment once, reads each tile-part header through the
// HeaderDecoder, recovers from wrong tile-part lengths by searching for the next SOT marker,
// records where every tile-part's packet data lies, derives per-tile byte budgets from a
// truncation length or rate, clamps the requested resolution and checks for EOC.
//
// The per-tile-part lists of tile t hold tilePartsRead[t] entries, in arrival order (entry i is
// the i-th tile-part of the tile met in the codestream, whatever its TPsot); tilePartCount[t]
// is the number of tile-parts the headers announced and may be larger. Every length is clamped
// to the stream and is at least the tile-part's header length, so no budget can wrap.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/ReaderTrace.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"

class BitStreamReader {
 public:
  // The budget when neither a truncation length nor a rate is asked for: no limit, and far
  // enough from the top of the range that adding a tile-part length cannot wrap.
  static constexpr uint64_t kNoBudgetLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

  BitStreamReader() = default;
  BitStreamReader(const BitStreamReader&) = delete;
  BitStreamReader& operator=(const BitStreamReader&) = delete;

  // The reader must stand on the first SOT marker (where the HeaderDecoder left it). A null
  // dynamicParameters means all defaults. Throws Tier2Exception.
  void Init(HeaderDecoder* headerDecoder, BinaryReader* reader, CodestreamInfo* image,
            DecoderJ2kParameters* parameters, const vexaDecoderJ2kDynamicParameters_t* dynamicParameters);
  // Reads the tile-part header at sotPosition (updated when the SOT was found elsewhere);
  // returns the tile index, or -1 when no further tile-part can be read.
  int32_t ReadTilePartHeader(int64_t& sotPosition);
  std::vector<std::vector<int64_t>> GetTilePartOffsets() const { return tilePartOffsets; }

  const vexaDecoderJ2kDynamicParameters_t* dynamicParameters = nullptr;
  BinaryReader* reader = nullptr;
  CodestreamInfo* image = nullptr;
  HeaderDecoder* headerDecoder = nullptr;
  std::atomic<int64_t> acceptedBytes{0};
  std::vector<uint64_t> tileBudgets;
  std::vector<uint64_t> initialTileBudgets;
  uint32_t headerComponentCount = 0;
  float truncationRate = 0.0f;
  uint64_t budget = 0;
  std::vector<int32_t> tilePartCount;
  std::vector<int64_t> tileBytes;
  std::vector<std::vector<int64_t>> tilePartLengths;
  std::vector<std::vector<int32_t>> tilePartSequence;
  std::vector<std::vector<int64_t>> tilePartOffsets;
  std::vector<std::vector<int32_t>> tilePartHeaderLengths;
  std::vector<int32_t> tilePartsRead;
  std::vector<int64_t> tileHeaderBytes;
  int32_t mainHeaderLength = 0;
  int64_t headerBytes = 0;
  uint8_t eocFound = 0;
  uint8_t lastTilePart = 0;
  int32_t firstTilePartHeaderLength = 0;
  int32_t resolution = 0;
  int32_t sequenceCounter = 0;
  int64_t totalTilePartBytes = 0;
  int64_t remainingTileParts = 0;
  ReaderTrace trace;

 private:
  int64_t currentPsot_ = 0;
  int32_t currentSequence_ = 0;
  bool truncationMode_ = false;
  bool noLimit_ = false;
};
