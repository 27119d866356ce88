// Tile-part headers and packed packet headers (ITU-T T.800 A.4, A.7.4, A.7.5).
#include <cstdio>

#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"

// Collects the marker segments of a tile-part header, parses them into the tile's records and
// serves packed packet headers. For a tile-part the order is ResetTilePartState,
// ScanTilePartMarker for its markers, then ParseTilePartHeader, which finds the stored bodies
// again through the flags, counters and keys left by the scan. PPT data gathers in pptData across
// tile-parts. GetPackedPacketHeaders later joins it, or the main header's PPM data, into one byte
// run per tile.
void HeaderDecoder::ResetTilePartState() {
  // PPM and PLM belong to the main header and hold for the whole codestream; the PLM bit is still
  // needed to refuse PLT markers. The other bits describe a single header and would make
  // ParseTilePartHeader look for bodies that are gone.
  markerFlags &= kMarkerPPM | kMarkerPLM;
  cocCount = comCount = rgnCount = qccCount = 0;
  segments.Clear();
}

// Picks a storage key for the marker and stores its body unparsed, so the segments may arrive in
// an order other than the one they are parsed in. The reader must stand just after the marker
// code.
void HeaderDecoder::ScanTilePartMarker(uint16_t marker, BinaryReader& r, int32_t tile, int32_t tilePart) {
  CodestreamInfo& ci = *codestreamInfo;
  if (tile < 0 || tile >= ci.tileCount || tilePart < 0) throw Tier2Exception("Tile index too high in tile-part.");
  std::string key;
  auto once = [&](uint32_t bit, const char* name, const char* duplicate) { key = ClaimOnce(bit, name, duplicate); };
  auto repeated = [&](uint32_t bit, const char* name, int32_t& count, int32_t cap) {
    key = ClaimRepeated(bit, name, count, cap);
  };
  switch (marker) {
    case 0xFF51: throw Tier2Exception("SIZ found in tile-part header");
    case 0xFF52: once(kMarkerCOD, "COD", "More than one COD marker found in tile-part header"); break;
    case 0xFF53: repeated(kMarkerCOC, "COC", cocCount, kMaxComponentSegments); break;
    case 0xFF55: throw Tier2Exception("TLM found in tile-part header");
    case 0xFF57: throw Tier2Exception("PLM found in tile-part header");
    case 0xFF58: {
      if (markerFlags & kMarkerPLM) throw Tier2Exception("PLT marker found even though PLM marker found in main header");
      // Several PLT segments in one tile-part header are legal (T.800 A.7.3); they are stored
      // under running keys and never parsed.
      int32_t n = 0;
      while (segments.Contains("PLT" + std::to_string(n))) ++n;
      key = "PLT" + std::to_string(n);
      break;
    }
    case 0xFF5C: once(kMarkerQCD, "QCD", "More than one QCD marker found in tile-part header"); break;
    case 0xFF5D: repeated(kMarkerQCC, "QCC", qccCount, kMaxComponentSegments); break;
    case 0xFF5E: repeated(kMarkerRGN, "RGN", rgnCount, kMaxComponentSegments); break;
    case 0xFF5F: once(kMarkerPOC, "POC", "More than one POC marker segment found in tile-part header"); break;
    case 0xFF60: throw Tier2Exception("PPM found in tile-part header");
    case 0xFF61: {
      if (pptCounts.empty()) pptCounts.resize(static_cast<size_t>(ci.tileCount));
      std::vector<int32_t>& counts = pptCounts[tile];
      const int32_t parts = tile < static_cast<int32_t>(tilePartCounts.size()) ? tilePartCounts[tile] : 0;
      // The number of parts recorded for the tile may be missing or lower than what arrives, so
      // the list covers both: 2 recorded parts and tilePart 3 give 4 entries. These counts outlive
      // ResetTilePartState, since ParsePPT sizes its storage by them.
      if (counts.size() < static_cast<size_t>(std::max(parts, tilePart + 1)))
        counts.resize(static_cast<size_t>(std::max(parts, tilePart + 1)), 0);
      markerFlags |= kMarkerPPT;
      // The key uses the count before CountSegment runs, so the first body is PPT0. Numbering
      // restarts with each tile-part, which works because segments is cleared in between.
      key = "PPT" + std::to_string(counts[tilePart]);
      CountSegment(counts[tilePart], kMaxIndexedSegments, "PPT");
      break;
    }
    case 0xFF63: throw Tier2Exception("CRG marker found in tile-part header");
    case 0xFF64: repeated(kMarkerCOM, "COM", comCount, kMaxCommentSegments); break;
    case 0xFF90: throw Tier2Exception("New SOT found in tile-part header");
    case 0xFF92:
      if (trace.IsOpen())
        trace.Line("Warning: tile-part corrupted (tile " + std::to_string(tile) + " part " + std::to_string(tilePart) + ")");
      key = "UNKNOWN";
      break;
    // SOD ends the header and has no length field; storing a segment here would swallow packet
    // data.
    case 0xFF93: markerFlags |= kMarkerSOD; return;
    case 0xFFD9: throw Tier2Exception("EOC found in tile-part header");
    default:
      key = "UNKNOWN";
      if (Verbose()) {
        char text[255];
        std::snprintf(text, sizeof text, "Warning: Not recognized marker segment (0x%X) in tile-part header of tile %d",
                      marker, tile);
        trace.Line(text);
      }
      break;
  }
  // T.800 A.1.4: 0xFF30 to 0xFF3F are markers without a segment; they are skipped alone.
  if (key == "UNKNOWN" && marker >= 0xFF30 && marker <= 0xFF3F) return;
  // Unknown segments are stored too, which takes the reader past their bodies to the next marker.
  StoreSegment(r, key, marker);
}

// Parses in a fixed order. COD goes before COC and QCD before QCC, so that component values win
// over tile defaults, and coding style goes before quantisation, which needs the level counts.
void HeaderDecoder::ParseTilePartHeader(int32_t tile, int32_t tilePart) {
  CodestreamInfo& ci = *codestreamInfo;
  if (tile < 0 || tile >= ci.tileCount) throw Tier2Exception("Tile index too high in tile-part.");
  ci.tiles[tile]->markerFlags = markerFlags;
  // Widens the minimum lengths below with the index size. A COC needs 8 + 1 = 9 bytes for up to
  // 256 components: length 2, index 1, Scoc 1 and five SPcoc bytes.
  const int32_t componentBytes = ci.componentCount < 257 ? 1 : 2;
  if (markerFlags & kMarkerCOD)
    ParseStoredWith("COD", "COD marker", 12, [&](BinaryReader& s) { ParseCOD(s, false, tile); });
  for (int32_t i = 0; i < cocCount; ++i)
    ParseStoredWith("COC" + std::to_string(i), "COC marker", 8 + componentBytes,
                    [&](BinaryReader& s) { ParseCOC(s, false, tile); });
  for (int32_t i = 0; i < rgnCount; ++i)
    ParseStoredWith("RGN" + std::to_string(i), "RGN marker", 4 + componentBytes,
                    [&](BinaryReader& s) { ParseRGN(s, false, tile); });
  if (markerFlags & kMarkerQCD)
    ParseStoredWith("QCD", "QCD marker", 4, [&](BinaryReader& s) { ParseQCD(s, false, tile); });
  for (int32_t i = 0; i < qccCount; ++i)
    ParseStoredWith("QCC" + std::to_string(i), "QCC marker", 4 + componentBytes,
                    [&](BinaryReader& s) { ParseQCC(s, false, tile); });
  if (markerFlags & kMarkerPOC)
    ParseStoredWith("POC", "POC marker", 2 + 5 + 2 * componentBytes,
                    [&](BinaryReader& s) { ParsePOC(s, false, tile, tilePart); });
  for (int32_t i = 0; i < comCount; ++i) ParseStored("COM" + std::to_string(i), "COM marker", 4, &HeaderDecoder::ParseCOM);
  // pptCounts stays empty until a first PPT is seen, and a tile's list may end before this
  // tile-part; both cases mean no PPT bodies.
  const int32_t ppt = tile < static_cast<int32_t>(pptCounts.size()) &&
                              tilePart < static_cast<int32_t>(pptCounts[tile].size())
                          ? pptCounts[tile][tilePart]
                          : 0;
  for (int32_t i = 0; i < ppt; ++i)
    ParseStoredWith("PPT" + std::to_string(i), "PPT marker", 3, [&](BinaryReader& s) { ParsePPT(s, tile, tilePart); });
}

// Files a body under tile, tile-part and its own index byte, not by arrival, so that the later
// join follows the index order. The scan must have counted the tile-part's PPT segments first.
void HeaderDecoder::ParsePPT(BinaryReader& s, int32_t tile, int32_t tilePart) {
  CodestreamInfo& ci = *codestreamInfo;
  if (pptData.empty()) pptData.resize(static_cast<size_t>(ci.tileCount));
  auto& parts = pptData[tile];
  const size_t count = pptCounts[tile].size();
  if (parts.size() < count) parts.resize(count);
  auto& segmentsOfPart = parts[tilePart];
  const int32_t n = pptCounts[tile][tilePart];
  if (segmentsOfPart.size() < static_cast<size_t>(n)) segmentsOfPart.resize(static_cast<size_t>(n));
  const uint16_t length = s.ReadUInt16();
  const uint8_t index = s.ReadByte();
  // With n segments the valid indices are 0 to n - 1, which also keeps the access below within
  // segmentsOfPart.
  if (index >= n) throw Tier2Exception("Invalid index " + std::to_string(index) + " in PPT marker segment");
  // The length covers its own two bytes and the index byte. ParseTilePartHeader asks for at least
  // 3 bytes, so an empty payload is possible.
  s.ReadBytes(segmentsOfPart[index], length - 3);
  CheckSegmentEnd(s, "PPT marker");
  ci.tiles[tile]->packedHeaders = 1;
}

// The first call builds the streams of all tiles under the lock; later calls just copy. Tile-parts
// parsed after that first call are not picked up, so it has to come after the headers are read. A
// tile index out of range yields an empty stream.
std::unique_ptr<ManagedMemoryStream> HeaderDecoder::GetPackedPacketHeaders(int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  std::lock_guard<std::mutex> lock(packedMutex_);
  if (!packedBuilt_) {
    packedHeaderStreams.assign(static_cast<size_t>(ci.tileCount), {});
    if (ppmCount > 0) {
      // T.800 A.7.4: the Ippm bytes are a sequence of (Nppm, packet headers of one tile-part)
      // in tile-part order.
      std::vector<uint8_t> all;
      // Joined before parsing because a length field or its data may run across the border between
      // two PPM segments.
      for (const auto& part : ppmData) all.insert(all.end(), part.begin(), part.end());
      size_t cursor = 0;
      for (int32_t t : tilePartTiles) {
        if (t < 0 || t >= ci.tileCount) continue;
        if (all.size() - cursor < 4) throw Tier2Exception("Not enough data in PPM marker segments");
        // The length is big-endian: 00 00 01 2C is 300 bytes. Several tile-parts of one tile
        // append to the same stream in codestream order.
        const uint32_t n = (uint32_t(all[cursor]) << 24) | (uint32_t(all[cursor + 1]) << 16) |
                           (uint32_t(all[cursor + 2]) << 8) | uint32_t(all[cursor + 3]);
        cursor += 4;
        // Compared by subtraction, since cursor never passes all.size(), whereas cursor + n could
        // wrap with a 32-bit size_t.
        if (n > all.size() - cursor) throw Tier2Exception("Not enough data in PPM marker segments");
        auto& out = packedHeaderStreams[t];
        out.insert(out.end(), all.begin() + static_cast<std::ptrdiff_t>(cursor),
                   all.begin() + static_cast<std::ptrdiff_t>(cursor + n));
        cursor += n;
      }
    } else {
      for (size_t t = 0; t < pptData.size() && t < packedHeaderStreams.size(); ++t)
        for (const auto& part : pptData[t])
          for (const auto& bytes : part) packedHeaderStreams[t].insert(packedHeaderStreams[t].end(), bytes.begin(), bytes.end());
    }
    // Set last: if the build throws, the next call starts again from cleared streams.
    packedBuilt_ = true;
  }
  auto stream = std::make_unique<ManagedMemoryStream>();
  if (tile >= 0 && tile < static_cast<int32_t>(packedHeaderStreams.size())) stream->Write(packedHeaderStreams[tile]);
  // Writing leaves the position at the end, so rewind for the caller to read from the first byte.
  stream->Seek(0, 0);
  return stream;
}
