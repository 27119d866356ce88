/*
 * Walks the tile-parts of a codestream from the first SOT marker on and builds the index and byte
 * budgets that the tile reader works from. In each pass of the loop in Init, ReadTilePartHeader
 * parses one header, leaves its length and sequence number in private fields and stops the reader
 * at the packet data; Init then records the entry and seeks to the next tile-part. Both share
 * remainingTileParts, which the parser raises and the loop lowers. Outside truncation mode a
 * limited budget is split after the walk, because the split needs the byte totals of the tiles.
 */
#include "decoder_j2k/BitStreamReader.h"

#include <algorithm>
#include <cmath>

#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/JP2Exception.h"

namespace {

// The negated test sends NaN to 0 as well as negative values. The upper bound is tested before the
// cast, because converting a double beyond the range of uint64_t is undefined.
uint64_t ToBudget(double v) {
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(BitStreamReader::kNoBudgetLimit)) return BitStreamReader::kNoBudgetLimit;
  return static_cast<uint64_t>(v);
}

}  // namespace

void BitStreamReader::Init(HeaderDecoder* decoder, BinaryReader* r, CodestreamInfo* img,
                           DecoderJ2kParameters* /*parameters*/, const vexaDecoderJ2kDynamicParameters_t* dyn) {
  headerDecoder = decoder;
  reader = r;
  image = img;
  dynamicParameters = dyn;
  const float rate = dyn ? dyn->truncationRate : 0.0f;
  const uint64_t length = dyn ? dyn->truncationLength : 0;
  truncationMode_ = dyn && dyn->truncationMode;
  headerComponentCount = img->fileInfo && !img->fileInfo->isRawCodestream ? img->fileInfo->componentCount : 0;

  // 1. Budget.
  const int64_t w = img->maxComponentWidth, h = img->maxComponentHeight, d = std::max(img->maxBitDepth, 1);
  if (length != 0 && rate != 0.0f)  // a NaN rate counts as given
    throw Tier2Exception("Cannot use 'truncationLength' and 'truncationRate' parameters at the same time.");
  if (!std::isfinite(rate) || rate < 0.0f) throw Tier2Exception("Invalid truncation rate");
  noLimit_ = length == 0 && rate == 0.0f;
  // Length and rate are two forms of one limit, with the rate in bits per sample position. For
  // 1000 x 1000 at depth 8, a length of 250000 gives rate 2, but a rate of 2 gives 2000000 / 8 =
  // 250000 bytes. A budget derived from a rate is never below 146 bytes.
  if (length != 0) {
    budget = length;
    truncationRate = static_cast<float>(static_cast<double>(d) * static_cast<double>(length) /
                                        std::max<double>(static_cast<double>(w) * static_cast<double>(h), 1.0));
  } else if (!noLimit_) {
    truncationRate = rate;
    const float product = static_cast<float>(w) * rate * static_cast<float>(h);
    budget = std::max<uint64_t>(ToBudget(product) / static_cast<uint64_t>(d), 146);
  } else {
    truncationRate = 0.0f;
    budget = kNoBudgetLimit;
  }

  // 2. Per-tile vectors.
  const size_t tiles = static_cast<size_t>(std::max(img->tileCount, 0));
  tileBudgets.assign(tiles, 0);
  initialTileBudgets.clear();
  tilePartCount.assign(tiles, 0);
  tileBytes.assign(tiles, 0);
  tilePartLengths.assign(tiles, {});
  tilePartSequence.assign(tiles, {});
  tilePartOffsets.assign(tiles, {});
  tilePartHeaderLengths.assign(tiles, {});
  tilePartsRead.assign(tiles, 0);
  tileHeaderBytes.assign(tiles, 0);
  decoder->tilePartCounts.assign(tiles, 0);
  sequenceCounter = 0;

  // 3. Main header.
  const int64_t start = decoder->codestreamStart;
  const int64_t streamLength = r->Length();
  mainHeaderLength = static_cast<int32_t>(std::min<int64_t>(r->Position() - start, INT32_MAX));
  headerBytes = mainHeaderLength;
  acceptedBytes.store(mainHeaderLength);
  // The main header is charged first, so a budget that cannot even hold it fails before any
  // tile-part is read.
  if (static_cast<uint64_t>(mainHeaderLength) > budget) throw Tier2Exception("Requested bitrate is too small.");

  // 4.
  eocFound = lastTilePart = 0;
  firstTilePartHeaderLength = 0;
  totalTilePartBytes = 0;
  // Starts at one tile-part per tile; ReadTilePartHeader adds the others as the headers announce
  // them.
  remainingTileParts = img->tileCount;
  bool truncated = false;
  bool first = true;
  int32_t previousTile = -1, previousPart = -1;

  // 5. Index loop. Every pass moves p forward by at least the tile-part's header length.
  while (remainingTileParts > 0) {
    int64_t p = r->Position();
    if (p >= streamLength) {
      if (trace.IsOpen())
        trace.Line("Tile part " + std::to_string(previousPart) + " in tile " + std::to_string(previousTile) +
                   " goes beyond input bytestream. Trying to continue...");
      break;
    }
    // p is passed by reference and may come back moved to an SOT found further on. The lengths
    // below are measured from that marker, so p must not be saved before this call.
    const int32_t t = ReadTilePartHeader(p);
    if (eocFound || t < 0) break;
    // Entries are numbered by arrival within the tile, not by the part number in the header, so
    // out-of-order parts still get consecutive slots.
    const int32_t i = tilePartsRead[t];
    if (i >= tilePartCount[t]) tilePartCount[t] = i + 1;
    const int64_t dpos = r->Position();
    const int64_t hl = dpos - p;
    // A last tile-part declares no length: it runs to the end of the stream, less the 2 bytes of
    // the EOC marker.
    int64_t l = lastTilePart ? streamLength - p - 2 : currentPsot_;
    if (l > streamLength - p) l = streamLength - p;
    if (l < hl) {
      // Psot 1..13, or shorter than the header just read: no packet data can be located.
      if (!lastTilePart && trace.IsOpen())
        trace.Line("Warning: Invalid length of tile-part " + std::to_string(i) + " of tile " + std::to_string(t));
      l = hl;
    }
    // The packet data would begin beyond the budget. The part still gets an entry, which keeps the
    // lists as long as tilePartsRead, but its offset is the stream end, so it offers no packet
    // data.
    if (truncationMode_ && static_cast<uint64_t>(dpos - start) > budget) {
      tilePartOffsets[t].push_back(streamLength);
      tilePartLengths[t].push_back(l);
      tilePartSequence[t].push_back(currentSequence_);
      tilePartHeaderLengths[t].push_back(static_cast<int32_t>(hl));
      tilePartsRead[t] += 1;
      truncated = true;
      break;
    }
    tilePartOffsets[t].push_back(dpos);
    tilePartLengths[t].push_back(l);
    tilePartSequence[t].push_back(currentSequence_);
    tilePartHeaderLengths[t].push_back(static_cast<int32_t>(hl));
    // The length counts from the SOT marker and includes the header; tileHeaderBytes is kept
    // beside it so that ChargeBudget can subtract the header again.
    tileBytes[t] += l;
    tileHeaderBytes[t] += hl;
    totalTilePartBytes += l;
    const uint64_t accepted = static_cast<uint64_t>(acceptedBytes.load());
    if (truncationMode_) {
      // The part that crosses the limit gets only what is left after its header. With 100 bytes
      // accepted, a 20-byte header, length 500 and budget 300, the tile gains 300 - 120 = 180 and
      // the walk ends.
      if (accepted + static_cast<uint64_t>(l) > budget) {
        acceptedBytes += hl;
        headerBytes += hl;
        const uint64_t now = static_cast<uint64_t>(acceptedBytes.load());
        tileBudgets[t] += budget > now ? budget - now : 0;
        tilePartsRead[t] += 1;
        truncated = true;
        break;
      }
      acceptedBytes += hl;
      headerBytes += hl;
      tileBudgets[t] += static_cast<uint64_t>(l - hl);
    } else {
      // Outside truncation mode only headers are charged during the walk; packet bytes are charged
      // when a tile is read.
      if (accepted + static_cast<uint64_t>(hl) > budget) {
        tilePartsRead[t] += 1;
        break;
      }
      acceptedBytes += hl;
      headerBytes += hl;
    }
    if (first) {
      firstTilePartHeaderLength = static_cast<int32_t>(hl);
      first = false;
    }
    tilePartsRead[t] += 1;
    previousTile = t;
    previousPart = i;
    // Seeks from the SOT position by the clamped length. Since that is at least the header length,
    // the loop moves forward even on a damaged length.
    r->Seek(p + l, 0);
    remainingTileParts -= 1;
    if (lastTilePart) {
      if (remainingTileParts > 0 && trace.IsOpen())
        trace.Line("Warning: Some tile-parts have not been found. The codestream may be corrupted");
      break;
    }
  }
  // 6.
  remainingTileParts = 0;

  // 7. Resolution.
  int32_t m = img->GetMinDecompositionLevels();
  if (img->tileCount <= 0 || m < 0 || m > 32) m = std::clamp(m, 0, 32);
  const uint32_t requested = dyn ? dyn->resolutionLevels : 0;
  // A request of 0 means full resolution, and a request of n means level n - 1. With 5
  // decomposition levels, 1 selects level 0, the smallest image, and 6 selects level 5, the full
  // size.
  int64_t level = requested == 0 ? m : static_cast<int64_t>(requested) - 1;
  if (level > m) {
    if (trace.IsOpen())
      trace.Line("Warning: Specified resolution level (" + std::to_string(level) +
                 ") is larger than the maximum possible. Setting it to " + std::to_string(m) + " (maximum possible)");
    level = m;
  }
  resolution = static_cast<int32_t>(level);
  img->outputWidth = img->maxComponentWidth;
  img->outputHeight = img->maxComponentHeight;
  // Each discarded level halves the size, rounding up: 1001 becomes 501, then 251. This must come
  // after the budget step, which needs the full-size dimensions.
  for (int64_t k = level; k < m; ++k) {
    img->outputWidth = (img->outputWidth + 1) / 2;
    img->outputHeight = (img->outputHeight + 1) / 2;
    img->maxComponentWidth = (img->maxComponentWidth + 1) / 2;
    img->maxComponentHeight = (img->maxComponentHeight + 1) / 2;
  }

  // 8. EOC.
  if (!eocFound && !lastTilePart && !truncated) {
    r->ClearOverrun();
    uint16_t marker = r->Remaining() >= 2 ? r->ReadUInt16() : 0;
    bool ok = marker == 0xFFD9;
    if (marker == 0xFF93 && r->Remaining() >= 2) ok = r->ReadUInt16() == 0xFFD9;
    if (!ok && trace.IsOpen()) trace.Line("Warning: EOC marker not found. Codestream is corrupted");
  }

  // 9. Budgets.
  if (noLimit_) {
    acceptedBytes += 2;
    // ChargeBudget compares the overall budget with this same constant to recognise unlimited
    // decoding.
    std::fill(tileBudgets.begin(), tileBudgets.end(), kNoBudgetLimit);
  } else if (truncationMode_) {
    if (static_cast<uint64_t>(std::max<int64_t>(r->Position(), 0)) >= budget) acceptedBytes += 2;
  } else {
    acceptedBytes += 2;
    const uint64_t accepted = static_cast<uint64_t>(acceptedBytes.load());
    if (accepted > budget) throw Tier2Exception("Requested bitrate is too small for parsing");
    uint64_t rest = budget - accepted;
    // Each share is taken from what is still left, and tile 0 receives the remainder, so rounding
    // loses no bytes. With tile sizes 500, 300 and 200 and 1000 bytes to give, tile 2 gets 200,
    // tile 1 gets 0.3 * 800 = 240 and tile 0 gets 560.
    for (size_t t = tiles; t-- > 1;) {
      const double share = totalTilePartBytes > 0 ? static_cast<double>(tileBytes[t]) / static_cast<double>(totalTilePartBytes) : 0.0;
      tileBudgets[t] = std::min(ToBudget(share * static_cast<double>(rest)), rest);
      rest -= tileBudgets[t];
    }
    if (tiles > 0) tileBudgets[0] = rest;
  }
  // 10.
  initialTileBudgets = tileBudgets;
  r->ClearOverrun();
  img->ValidateTileComponents();
}

int32_t BitStreamReader::ReadTilePartHeader(int64_t& p) {
  BinaryReader& r = *reader;
  HeaderDecoder& decoder = *headerDecoder;
  const int64_t streamLength = r.Length();
  r.Seek(p, 0);
  if (r.Remaining() < 2) return -1;
  uint16_t marker = r.ReadUInt16();
  // An SOD marker standing directly before the SOT is skipped, and p moves with it so that lengths
  // still count from the SOT.
  if (marker == 0xFF93) {
    if (r.Remaining() < 2) return -1;
    marker = r.ReadUInt16();
    p += 2;
  }
  if (marker == 0xFFD9) {
    eocFound = 1;
    return -1;
  }
  if (marker != 0xFF90) {
    MemoryStream* m = r.GetStream()->AsMemoryStream();
    const uint8_t* data = m->GetBuffer() + m->GetOrigin();
    // The search starts at the second byte just read, since that may already be the 0xFF of the
    // marker: in 00 FF 90 the first read takes 00 FF.
    int64_t q = r.Position() - 1;
    while (q + 1 < streamLength && !(data[q] == 0xFF && data[q + 1] == 0x90)) ++q;
    if (q + 1 >= streamLength || q + 2 + 8 > streamLength - 1) {
      if (trace.IsOpen()) trace.Line("Warning: Invalid length of tile. Could not found the next complete SOT marker");
      return -1;
    }
    r.Seek(q + 2, 0);
    // The caller needs the position of the marker itself, while the reader continues behind it.
    p = q;
    if (trace.IsOpen()) trace.Line("Warning: Invalid length of tile. Found the next tile");
  }
  eocFound = 0;
  // Clearing the flag here lets the one check after the six reads tell whether this segment was
  // cut off.
  r.ClearOverrun();
  const uint16_t lsot = r.ReadUInt16();
  const uint16_t isot = r.ReadUInt16();
  // The signed conversion turns lengths above 2147483647 negative, which is rejected below.
  const int32_t psot = static_cast<int32_t>(r.ReadUInt32());
  const uint8_t tpsot = r.ReadByte();
  const uint8_t tnsot = r.ReadByte();
  if (r.Overrun()) return -1;  // an SOT cut off by the end of the stream
  if (lsot != 10) throw Tier2Exception("Wrong length for SOT marker segment: " + std::to_string(lsot));
  if (isot > 65534 || isot >= image->tileCount) throw Tier2Exception("Tile index too high in tile-part.");
  lastTilePart = psot == 0;
  if (psot < 0) throw Tier2Exception("Tile length larger than maximum supported");
  const int32_t read = tilePartsRead[isot];
  if ((tpsot != read || tpsot == 255) && trace.IsOpen())
    trace.Line("Warning: Out of order tile-part " + std::to_string(tpsot) + " of tile " + std::to_string(isot) +
               ". Assuming that there are " + std::to_string(tilePartCount[isot]) + " tile-parts for this tile.");
  int32_t& count = tilePartCount[isot];
  // One part per tile was counted at the start, so a first announcement of 3 adds only 2. A later,
  // higher announcement adds the difference, and a lower one is ignored with a warning.
  if (tnsot != 0) {
    if (count == 0) {
      remainingTileParts += tnsot - 1;
      count = tnsot;
    } else if (count <= tnsot) {
      remainingTileParts += tnsot - count;
      count = tnsot;
    } else if (trace.IsOpen()) {
      trace.Line("Warning: Invalid number of tile-parts. Tile part " + std::to_string(tpsot) + "/" + std::to_string(tnsot) +
                 " of tile " + std::to_string(isot));
    }
  } else {
    remainingTileParts += 1;
    count += (count == 0 || count == image->tileCount) ? 2 : 1;
    if (trace.IsOpen())
      trace.Line("Warning: Header of tile-part " + std::to_string(tpsot) + " of tile " + std::to_string(isot) +
                 " does not indicate the total number of tile-parts. Assuming that there are " + std::to_string(count) +
                 " tile-parts for this tile.");
  }

  decoder.ResetTilePartState();
  decoder.tilePartCounts[isot] = count;
  const int64_t headerStart = r.Position();
  const std::string where = "(tile " + std::to_string(isot) + " part " + std::to_string(tpsot) + ")";
  while (!(decoder.markerFlags & kMarkerSOD)) {
    // The header has run past the declared length, so scanning stops and the last two bytes are
    // given back.
    if (psot > 0 && r.Position() - headerStart > psot) {
      if (trace.IsOpen()) trace.Line("Warning: Unexpected end of tile part " + where);
      r.Seek(-2, 1);
      break;
    }
    if (r.Position() >= streamLength - 1) {
      if (trace.IsOpen()) trace.Line("Warning: Unexpected end of file during read of tile part header " + where);
      // Steps back over the last two bytes, but never before the first byte after the SOT segment.
      r.Seek(std::max<int64_t>(-2, headerStart - r.Position()), 1);
      break;
    }
    decoder.ScanTilePartMarker(r.ReadUInt16(), r, isot, read);
  }
  // Parsing waits until the scan has ended, and uses the arrival number, which matches the index
  // that Init gives the part.
  decoder.ParseTilePartHeader(isot, read);
  // Packed headers from the main header follow the codestream order of the tile-parts, so that
  // order is recorded here.
  if (decoder.ppmCount > 0) decoder.tilePartTiles.push_back(isot);
  currentPsot_ = psot;
  currentSequence_ = sequenceCounter++;
  return isot;
}
