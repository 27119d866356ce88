/*
 * Reads the main header of a JPEG 2000 codestream in two passes. The first walks the markers up to
 * the first SOT, checks which may occur and how often, and stores the segment bodies under text
 * keys. The second parses the stored bodies in a fixed order that does not depend on their order
 * in the stream, beginning with SIZ because its component count sizes the later segments. Where
 * SIZ and the JP2 header boxes disagree, one side is chosen and the codestream record is filled
 * from it. Malformed input ends in a Tier2Exception.
 */
#include "decoder_j2k/HeaderDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/JP2Exception.h"

namespace {

std::string HexCode(uint32_t code) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", code);
  return text;
}

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// The reader must stand on the SOC marker. Running out of bytes before an SOT is no error here as
// long as the required segments were found; the main header length then runs to wherever reading
// stopped.
HeaderDecoder::HeaderDecoder(JP2FileInfo& jp2Info, BinaryReader& reader, DecoderJ2kParameters& parameters)
    : jp2Info(&jp2Info), reader(&reader), parameters(&parameters) {
  codestreamStart = reader.Position();
  codestreamInfo = std::make_unique<CodestreamInfo>(&jp2Info);
  reader.ClearOverrun();
  if (reader.ReadUInt16() != 0xFF4F || reader.Overrun())
    throw Tier2Exception("SOC marker segment is not present at the beginning of the codestream");
  while (reader.Remaining() >= 2) {
    ScanMainHeaderMarker(reader.ReadUInt16());
    if (markerFlags & kMarkerSOT) break;
  }
  // Steps back over the two marker bytes, so the next reader meets the SOT marker itself and the
  // main header length excludes it.
  if (markerFlags & kMarkerSOT) reader.Seek(-2, 1);
  // T.800 Table A.2: SIZ, COD and QCD are required in the main header.
  if (!(markerFlags & kMarkerSIZ)) throw Tier2Exception("SIZ marker segment is missing in main header");
  if (!(markerFlags & kMarkerCOD)) throw Tier2Exception("COD marker segment is missing in main header");
  if (!(markerFlags & kMarkerQCD)) throw Tier2Exception("QCD marker segment is missing in main header");
  ParseMainHeader();
  mainHeaderLength = static_cast<int32_t>(std::min<int64_t>(reader.Position() - codestreamStart, INT32_MAX));
  reader.ClearOverrun();
}

HeaderDecoder::~HeaderDecoder() = default;

// The cap is tested before the increment, so a count never exceeds its cap and the number of
// stored segments stays bounded whatever the stream holds.
void HeaderDecoder::CountSegment(int32_t& count, int32_t cap, const char* kind) {
  if (count >= cap) throw Tier2Exception(std::string("Too many ") + kind + " marker segments in one header");
  ++count;
}

std::string HeaderDecoder::ClaimOnce(uint32_t bit, const char* name, const char* duplicate) {
  if (markerFlags & bit) throw Tier2Exception(duplicate);
  markerFlags |= bit;
  return name;
}

// The key takes the count before it is raised: the first COC is stored as COC0, the second as
// COC1. ParseMainHeader rebuilds the same keys by looping from 0 to count - 1, so both places must
// number alike.
std::string HeaderDecoder::ClaimRepeated(uint32_t bit, const char* name, int32_t& count, int32_t cap) {
  markerFlags |= bit;
  std::string key(name);
  key.append(std::to_string(count));
  CountSegment(count, cap, name);
  return key;
}

// The length field counts its own two bytes but not the marker. These two bytes are kept at the
// front of the body, so a parser reads the length again as its first value; a length of 12 gives a
// 12-byte body with 10 bytes of content.
void HeaderDecoder::StoreSegment(BinaryReader& r, const std::string& key, uint16_t marker) {
  const uint16_t length = r.ReadUInt16();
  if (r.Overrun() || length < 2)
    throw Tier2Exception("Invalid length of marker segment " + HexCode(marker) + ": it cannot hold its own length");
  // Only the bytes present are stored: a body cut off by the end of the stream is then shorter
  // than its length field and its parser refuses it instead of reading invented zeros.
  const int64_t available = std::min<int64_t>(length - 2, r.Remaining());
  // Unrecognised segments are skipped, not stored: they all share this one key, and a second
  // insert under it would throw as a duplicate.
  if (key == "UNKNOWN") {
    r.Seek(length - 2, 1);
    return;
  }
  std::vector<uint8_t> body(static_cast<size_t>(2 + available));
  body[0] = static_cast<uint8_t>(length >> 8);
  body[1] = static_cast<uint8_t>(length);
  if (available > 0) r.GetStream()->Read(body.data(), int64_t{2}, available);
  if (available < length - 2) r.Seek(length - 2 - available, 1);
  segments.Insert(key, std::move(body));
}

void HeaderDecoder::ScanMainHeaderMarker(uint16_t marker) {
  // The flags are zero only until SIZ has been claimed, so this test applies to the first marker
  // after SOC and to no later one.
  if (markerFlags == 0 && marker != 0xFF51)
    throw Tier2Exception("First marker after SOC must be SIZ " + HexCode(marker));
  std::string key;
  auto once = [&](uint32_t bit, const char* name, const char* duplicate) { key = ClaimOnce(bit, name, duplicate); };
  auto repeated = [&](uint32_t bit, const char* name, int32_t& count, int32_t cap) {
    key = ClaimRepeated(bit, name, count, cap);
  };
  switch (marker) {
    case 0xFF51: once(kMarkerSIZ, "SIZ", "More than one SIZ flag found in main header"); break;
    case 0xFF52: once(kMarkerCOD, "COD", "More than one COD marker found in main header"); break;
    case 0xFF53: repeated(kMarkerCOC, "COC", cocCount, kMaxComponentSegments); break;
    case 0xFF55: repeated(kMarkerTLM, "TLM", tlmCount, kMaxIndexedSegments); break;
    case 0xFF57:
      // Several PLM segments are legal (Zplm orders them, T.800 A.7.2); they are stored under
      // running keys and never parsed.
      if (!(markerFlags & kMarkerPLM) && trace.IsOpen()) trace.Line("Warning: PLM marker segment found but not used");
      markerFlags |= kMarkerPLM;
      key = "PLM" + std::to_string(plmCount_);
      CountSegment(plmCount_, kMaxIndexedSegments, "PLM");
      break;
    case 0xFF58: throw Tier2Exception("Unexpected PLT marker found in main header");
    case 0xFF5C: once(kMarkerQCD, "QCD", "More than one QCD marker found in main header"); break;
    case 0xFF5D: repeated(kMarkerQCC, "QCC", qccCount, kMaxComponentSegments); break;
    case 0xFF5E: repeated(kMarkerRGN, "RGN", rgnCount, kMaxComponentSegments); break;
    case 0xFF5F: once(kMarkerPOC, "POC", "More than one POC marker segment found in main header"); break;
    case 0xFF60: repeated(kMarkerPPM, "PPM", ppmCount, kMaxIndexedSegments); break;
    case 0xFF61: throw Tier2Exception("Unexpected PPT marker found in main header");
    case 0xFF63: once(kMarkerCRG, "CRG", "More than one CRG marker found in main header"); break;
    case 0xFF64: repeated(kMarkerCOM, "COM", comCount, kMaxCommentSegments); break;
    // SOT returns without storing anything: its segment belongs to the tile-part that follows, and
    // the constructor's loop stops on this flag.
    case 0xFF90:
      if (markerFlags & kMarkerSOT) throw Tier2Exception("More than one SOT marker found right after main or tile header");
      markerFlags |= kMarkerSOT;
      return;
    case 0xFF92: throw Tier2Exception("Unexpected EPH marker found in main header");
    case 0xFF93: throw Tier2Exception("SOD found in main header");
    case 0xFFD9: throw Tier2Exception("EOC found in main header");
    default:
      key = "UNKNOWN";
      if (Verbose()) {
        char text[255];
        std::snprintf(text, sizeof text, "Warning: Not recognized marker segment (0x%X) in main header!", marker);
        trace.Line(text);
      }
      break;
  }
  // T.800 A.1.4: 0xFF30 to 0xFF3F are markers without a segment; they are skipped alone.
  if (key == "UNKNOWN" && marker >= 0xFF30 && marker <= 0xFF3F) return;
  StoreSegment(*reader, key, marker);
}

// Both the declared length and minLength include the two length bytes, so a minimum of 12 means 10
// bytes of content. A body that holds fewer bytes than it declares, say 12 of 20, was cut off by
// the end of the stream and is refused before its parser runs. The parser starts at the length
// field and must read past it.
void HeaderDecoder::ParseStoredWith(const std::string& key, const char* name, int32_t minLength,
                                    const std::function<void(BinaryReader&)>& parse) {
  ManagedMemoryStream stream(segments.Find(key));
  const std::vector<uint8_t>& body = stream.Bytes();
  const int32_t declared = body.size() >= 2 ? (body[0] << 8) | body[1] : 0;
  if (static_cast<int64_t>(body.size()) < declared || declared < minLength)
    throw Tier2Exception(std::string(name) + " segment too short");
  BinaryReader segment(&stream);
  parse(segment);
}

void HeaderDecoder::ParseStored(const std::string& key, const char* name, int32_t minLength,
                                void (HeaderDecoder::*parse)(BinaryReader&)) {
  ParseStoredWith(key, name, minLength, [&](BinaryReader& s) { (this->*parse)(s); });
}

// SIZ has to come first: it sets the component count and allocates the records that the other
// parsers fill. COD goes before COC and QCD before QCC because in JPEG 2000 the per-component
// segments take precedence over the defaults.
void HeaderDecoder::ParseMainHeader() {
  CodestreamInfo& ci = *codestreamInfo;
  ci.markerFlags = markerFlags;
  ParseStored("SIZ", "SIZ marker", 41, &HeaderDecoder::ParseSIZ);
  for (int32_t i = 0; i < comCount; ++i) ParseStored("COM" + std::to_string(i), "COM marker", 4, &HeaderDecoder::ParseCOM);
  if (markerFlags & kMarkerCRG) {
    // The minimum covers the length field and four bytes for each component, 14 for three
    // components. The content is only stepped over.
    ParseStoredWith("CRG", "CRG marker", 2 + 4 * ci.componentCount, [&](BinaryReader& s) {
      const uint16_t length = s.ReadUInt16();
      if (trace.IsOpen())
        trace.Line("Information in CRG marker segment not taken into account. This may affect the display of the decoded image");
      s.Seek(length, 0);
      CheckSegmentEnd(s, "CRG marker");
    });
  }
  // A component index takes one byte below 257 components and two from there on, which shifts the
  // minimum lengths below: a COC needs at least 9 bytes in the first case and 10 in the second.
  const int32_t componentBytes = ci.componentCount < 257 ? 1 : 2;
  ParseStoredWith("COD", "COD marker", 12, [&](BinaryReader& s) { ParseCOD(s, true, 0); });
  for (int32_t i = 0; i < cocCount; ++i)
    ParseStoredWith("COC" + std::to_string(i), "COC marker", 8 + componentBytes,
                    [&](BinaryReader& s) { ParseCOC(s, true, 0); });
  for (int32_t i = 0; i < rgnCount; ++i)
    ParseStoredWith("RGN" + std::to_string(i), "RGN marker", 4 + componentBytes,
                    [&](BinaryReader& s) { ParseRGN(s, true, 0); });
  ParseStoredWith("QCD", "QCD marker", 4, [&](BinaryReader& s) { ParseQCD(s, true, 0); });
  for (int32_t i = 0; i < qccCount; ++i)
    ParseStoredWith("QCC" + std::to_string(i), "QCC marker", 4 + componentBytes,
                    [&](BinaryReader& s) { ParseQCC(s, true, 0); });
  if (markerFlags & kMarkerPOC)
    ParseStoredWith("POC", "POC marker", 2 + 5 + 2 * componentBytes, [&](BinaryReader& s) { ParsePOC(s, true, 0, 0); });
  // The slots are created up front because each body goes to the slot named by its own index byte,
  // not by its order of arrival. With three PPM segments only the indices 0 to 2 are accepted.
  if (ppmCount > 0) ppmData.assign(static_cast<size_t>(ppmCount), {});
  for (int32_t i = 0; i < ppmCount; ++i) {
    ParseStoredWith("PPM" + std::to_string(i), "PPM marker", 3, [&](BinaryReader& s) {
      ci.packedHeaders = 1;
      const uint16_t length = s.ReadUInt16();
      const uint8_t index = s.ReadByte();
      if (index >= ppmCount) throw Tier2Exception("Invalid index " + std::to_string(index) + " in PPM marker segment");
      s.ReadBytes(ppmData[index], length - 3);
      CheckSegmentEnd(s, "PPM marker");
    });
  }
  for (int32_t i = 0; i < tlmCount; ++i) ParseStored("TLM" + std::to_string(i), "TLM marker", 4, &HeaderDecoder::ParseTLM);
}

// Reading past the end of a segment is fatal, while unread bytes at its end are only traced, so a
// segment with extra content still decodes.
void HeaderDecoder::CheckSegmentEnd(BinaryReader& segment, const char* name) {
  if (segment.Overrun()) throw Tier2Exception(std::string(name) + " segment too short");
  if (segment.Position() < segment.Length() && trace.IsOpen())
    trace.Line(std::string("Warning: ") + name + " length is short. Trying to continue");
}

// Besides filling the codestream record, this writes the chosen size, component count and depth
// back into the JP2 record when SIZ wins, so that both agree afterwards. For a bare codestream
// there are no boxes to compare with, hence the warnings about differences are suppressed.
void HeaderDecoder::ParseSIZ(BinaryReader& s) {
  CodestreamInfo& ci = *codestreamInfo;
  JP2FileInfo& box = *jp2Info;
  const bool bare = box.isRawCodestream != 0;
  s.ReadUInt16();  // Lsiz
  const uint16_t rsiz = s.ReadUInt16();
  ci.capabilities = rsiz;
  if (rsiz != 0 && rsiz != 3 && rsiz != 4 && trace.IsOpen())
    trace.Line("Codestream capabilities (" + std::to_string(rsiz) + " ) are not compliant with JPEG 2000 Part I\n");
  if (rsiz >= 0x0101 && rsiz <= 0x09FF && box.isElementaryStream) box.enumeratedColourspace = 18;

  // The fields are unsigned in the stream but read as signed, so a value from 0x80000000 up turns
  // negative and is refused by the sign checks.
  const int32_t xsiz = static_cast<int32_t>(s.ReadUInt32());
  const int32_t ysiz = static_cast<int32_t>(s.ReadUInt32());
  if (xsiz <= 0 || ysiz <= 0) throw Tier2Exception("Non-positive size of the image");
  const int32_t xosiz = static_cast<int32_t>(s.ReadUInt32());
  const int32_t yosiz = static_cast<int32_t>(s.ReadUInt32());
  if (xosiz < 0 || yosiz < 0) throw Tier2Exception("Negative offset of the image");
  // Both terms are non-negative 32-bit values, so the differences fit.
  int32_t width = xsiz - xosiz;
  int32_t height = ysiz - yosiz;
  if (box.width != static_cast<uint32_t>(width) || box.height != static_cast<uint32_t>(height)) {
    if (!bare && trace.IsOpen()) trace.Line("Warning: Image size is different in Image Header box and in SIZ marker segment");
    const double l = box.codestreams.empty() ? 1.0 : static_cast<double>(box.codestreams[0].length);
    const double n = box.componentCount;
    const bool boxInvalid = box.width == 0 || box.height == 0;
    const bool sizInvalid = width <= 0 || height <= 0;
    // Estimates samples per codestream byte for the box size (g) and the SIZ size (sz). If they
    // differ more than tenfold, the size further from 10 is suspected. With 3 components and
    // 100000 bytes, a box of 1000 x 500 gives 15 and a SIZ of 100 x 100 gives 0.3; the ratio is
    // 50, and 0.3 lies further from 10, so the box size is used. The floor of 0.0001 keeps the
    // ratio finite when an area or the component count is zero.
    const double g = std::max(static_cast<uint32_t>(box.width * box.height) * n / l, 0.0001);
    const double sz = std::max(static_cast<uint32_t>(static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) * n / l, 0.0001);
    const double ratio = std::max(g / sz, sz / g);
    bool sizSuspect = false, boxSuspect = false;
    if (bare)
      boxSuspect = true;
    else if (ratio > 10) {
      if (std::fabs(sz - 10) > std::fabs(g - 10))
        sizSuspect = true;
      else
        boxSuspect = true;
    }
    // A size that is zero or negative loses to a valid one before the estimate counts. If nothing
    // decides the matter, SIZ is kept and the box overwritten; the check after this block catches
    // the case where both are invalid.
    if ((sizInvalid && !boxInvalid) || sizSuspect) {
      if (Verbose()) trace.Line("Image size from SIZ marker segment is recognized as invalid");
      width = static_cast<int32_t>(box.width);
      height = static_cast<int32_t>(box.height);
    } else if ((boxInvalid && !sizInvalid) || boxSuspect) {
      if (!bare && Verbose()) trace.Line("Image size from JP2 Header box is recognized as invalid");
      box.width = static_cast<uint32_t>(width);
      box.height = static_cast<uint32_t>(height);
    } else {
      if (trace.IsOpen()) trace.Line("Warning: Cannot determine which size is invalid: using size from SIZ marker segment");
      box.width = static_cast<uint32_t>(width);
      box.height = static_cast<uint32_t>(height);
    }
  }
  // The box may have supplied the size; it must still be a positive image.
  if (width <= 0 || height <= 0) throw Tier2Exception("Non-positive size of the image");
  ci.width = width;
  ci.height = height;
  ci.imageOffsetX = xosiz;
  ci.imageOffsetY = yosiz;

  const int32_t xtsiz = static_cast<int32_t>(s.ReadUInt32());
  const int32_t ytsiz = static_cast<int32_t>(s.ReadUInt32());
  if (xtsiz <= 0 || ytsiz <= 0) throw Tier2Exception("Non-positive tile size");
  const int32_t xtosiz = static_cast<int32_t>(s.ReadUInt32());
  const int32_t ytosiz = static_cast<int32_t>(s.ReadUInt32());
  if (xtosiz < 0 || ytosiz < 0) throw Tier2Exception("Negative offset of tiles");
  // T.800 A.5.1: the first tile must contain the image origin.
  if (xtosiz > xosiz || yosiz < ytosiz || static_cast<int64_t>(xtosiz) + xtsiz <= xosiz ||
      static_cast<int64_t>(ytosiz) + ytsiz <= yosiz)
    throw Tier2Exception("Tile offset does not satisfy XTOsiz <= XOsiz < XTOsiz + XTsiz");
  ci.tileWidth = xtsiz;
  ci.tileHeight = ytsiz;
  ci.tileOffsetX = ci.sizTileOffsetX = xtosiz;
  ci.tileOffsetY = ci.sizTileOffsetY = ytosiz;

  uint32_t csiz = s.ReadUInt16();
  if (s.Overrun()) throw Tier2Exception("SIZ marker segment too short");
  if (csiz < 1 || csiz > 16384) throw Tier2Exception("Number of components should be in range 1-16384: " + std::to_string(csiz));
  // Counts of 1 and 3 are taken as plausible. Box 3 against SIZ 7 keeps 3, box 4 against SIZ 3
  // takes 3, and when both or neither are plausible SIZ wins.
  if (csiz != box.componentCount) {
    if (!bare && trace.IsOpen()) trace.Line("Warning: Number of components is different in Image Header box and in SIZ marker segment");
    const bool boxPlausible = !bare && (box.componentCount == 1 || box.componentCount == 3);
    const bool sizPlausible = csiz == 1 || csiz == 3;
    if (boxPlausible && !sizPlausible) {
      if (Verbose()) trace.Line("Number of color components from SIZ marker segment is recognized as invalid");
      csiz = box.componentCount;
    } else if (sizPlausible && !boxPlausible) {
      if (!bare && Verbose()) trace.Line("Number of color components from JP2 Header box is recognized as invalid");
      box.componentCount = csiz;
    } else {
      if (trace.IsOpen()) trace.Line("Warning: Cannot determine which number of components is invalid: using value from SIZ marker segment");
      box.componentCount = csiz;
    }
  }
  // A palette turns the single index component into one output component per column, so one coded
  // component with a three-column palette yields three. The depth list must match the column count
  // because it is indexed by column below.
  const bool palette = box.componentCount == 1 && box.hasPalette && box.paletteColumns > 0 &&
                       box.paletteColumnDepths.size() == box.paletteColumns;
  ci.componentCount = palette ? static_cast<int32_t>(box.paletteColumns) : static_cast<int32_t>(csiz);
  ci.paletteIndexDepth = 0;

  // Tiles across and down: ceil((Xsiz - XTOsiz) / XTsiz), in 64 bits.
  const int64_t across = (static_cast<int64_t>(xosiz) - xtosiz - 1 + width + xtsiz) / xtsiz;
  // Adding the tile size minus one rounds the division up: with zero offsets, a height of 1000 and
  // tiles of 256, 1255 / 256 gives 4 rows.
  const int64_t down = (static_cast<int64_t>(yosiz) - ytosiz - 1 + height + ytsiz) / ytsiz;
  const int64_t count = across * down;
  if (count > 0x100000 && trace.IsOpen()) trace.Line("Warning: Too many tiles");
  // The limit is tested on the 64-bit product, before the counts are narrowed to 32 bits and
  // records are allocated from them.
  if (across <= 0 || down <= 0 || count > kMaxTileCount)
    throw Tier2Exception("Too many tiles: " + std::to_string(count));
  ci.tilesX = static_cast<int32_t>(across);
  ci.tilesY = static_cast<int32_t>(down);
  ci.tileCount = static_cast<int32_t>(count);
  ci.AllocateRecords();
  ci.maxBitDepth = 0;

  // A zero factor is reported only while the segment has not run out; a truncated segment is left
  // to CheckSegmentEnd, which throws before the factors are used as divisors further down.
  auto readSubsampling = [&](int32_t i, int32_t& dx, int32_t& dy) {
    dx = s.ReadByte();
    dy = s.ReadByte();
    if (!s.Overrun() && (dx == 0 || dy == 0))
      throw Tier2Exception("Invalid subsampling factor of component " + std::to_string(i));
  };
  // SIZ describes only the palette index here. Its sign and subsampling are copied to every output
  // component, while the depth comes from the palette column; the index keeps its own depth
  // separately.
  if (palette) {
    const uint8_t ssiz = s.ReadByte();
    const int32_t sign = ssiz >> 7, depth = (ssiz & 0x7F) + 1;
    if (sign + depth > 38) throw Tier2Exception("The bit depth exceeds 38 for every component");
    ci.paletteIndexDepth = depth;
    int32_t dx, dy;
    readSubsampling(0, dx, dy);
    for (int32_t i = 0; i < ci.componentCount; ++i) {
      ComponentInfo& c = *ci.components[i];
      c.isSigned = static_cast<uint8_t>(sign);
      c.bitDepth = (box.paletteColumnDepths[i] & 0x7F) + 1;
      c.subsamplingX = dx;
      c.subsamplingY = dy;
      c.flags |= kFlagSiz;
    }
  } else {
    for (int32_t i = 0; i < ci.componentCount; ++i) {
      ComponentInfo& c = *ci.components[i];
      const uint8_t ssiz = s.ReadByte();
      c.isSigned = ssiz >> 7;
      c.bitDepth = (ssiz & 0x7F) + 1;
      // The sign counts as one more bit, so an unsigned component may have 38 bits and a signed
      // one 37. An Ssiz of 0x87 reads as signed with a depth of 8.
      if (c.isSigned + c.bitDepth > 38)
        throw Tier2Exception("The bit depth exceeds 38 for component " + std::to_string(i));
      readSubsampling(i, c.subsamplingX, c.subsamplingY);
      c.flags |= kFlagSiz;
    }
  }
  int32_t d = 0;
  for (const auto& c : ci.components) d = std::max(d, c->bitDepth);
  // The box value is the depth minus one, so 7 agrees with a depth of 8; 255 marks varying depths
  // and leaves nothing to compare.
  if (box.bitsPerComponent != 255 && static_cast<uint32_t>(d) != box.bitsPerComponent + 1) {
    const uint32_t p = box.bitsPerComponent + 1;
    if (!bare && trace.IsOpen())
      trace.Line("Warning: Bit depth is different in Image Header box (" + std::to_string(p) + ") and in SIZ marker segment (" +
                 std::to_string(d) + ")");
    // The box wins if it claims more bits than SIZ, or if SIZ exceeds 16 bits and the box does
    // not. SIZ 8 against box 12 gives every component 12, SIZ 24 against box 8 gives 8, but SIZ 12
    // against box 8 keeps 12 and corrects the box.
    if (!bare && ((d > 16 && p <= 16) || static_cast<int64_t>(p) > d)) {
      if (Verbose()) trace.Line("Bit depth from SIZ marker segment is recognized as invalid");
      for (auto& c : ci.components) c->bitDepth = static_cast<int32_t>(p);
      d = static_cast<int32_t>(p);
    } else {
      if (!bare && Verbose()) trace.Line("Bit depth from JP2 Header box is recognized as invalid");
      box.bitsPerComponent = static_cast<uint32_t>(d - 1);
    }
  }
  ci.maxBitDepth = d;
  CheckSegmentEnd(s, "SIZ marker");

  // The far edge is rebuilt from the chosen size, which may have come from the box, and in 64 bits
  // because that sum may not fit in 32. A component's extent is the difference of two rounded-up
  // edges: an image from 1 to 101 with a subsampling of 2 gives 51 - 1 = 50 samples.
  const int64_t fullX = static_cast<int64_t>(width) + xosiz, fullY = static_cast<int64_t>(height) + yosiz;
  int64_t maxW = 0, maxH = 0;
  for (const auto& c : ci.components) {
    if (c->subsamplingX > 1 || c->subsamplingY > 1) ci.subsampled = 1;
    maxW = std::max(maxW, CeilDiv(fullX, c->subsamplingX) - CeilDiv(xosiz, c->subsamplingX));
    maxH = std::max(maxH, CeilDiv(fullY, c->subsamplingY) - CeilDiv(yosiz, c->subsamplingY));
  }
  ci.maxComponentWidth = static_cast<int32_t>(maxW);
  ci.maxComponentHeight = static_cast<int32_t>(maxH);
}

void HeaderDecoder::ParseCOM(BinaryReader& s) {
  const uint16_t length = s.ReadUInt16();
  const uint16_t registration = s.ReadUInt16();
  // The declared length also covers the length field and the registration value, two bytes each;
  // the minimum of 4 checked earlier keeps this from going negative.
  const int32_t textLength = length - 4;
  if (registration == 1) {
    std::vector<uint8_t> bytes;
    s.ReadBytes(bytes, textLength);
    if (s.Overrun()) throw Tier2Exception("COM marker segment too short");
    // The text ends at the first zero byte, or at the end of the segment if there is none. Each
    // text comment replaces the previous one, so the last in the header remains.
    const auto zero = std::find(bytes.begin(), bytes.end(), uint8_t{0});
    comment.assign(bytes.begin(), zero);
  } else {
    if (trace.IsOpen()) {
      char text[255];
      std::snprintf(text, sizeof text, "COM marker registered as 0x%X is unknown", registration);
      trace.Line(text);
    }
    s.Seek(textLength, 1);
  }
  CheckSegmentEnd(s, "COM marker");
}

// Jumps to the end without reading an entry; TLM segments are only counted and checked for length,
// and nothing from them reaches the codestream record.
void HeaderDecoder::ParseTLM(BinaryReader& s) { s.Seek(0, 2); }
