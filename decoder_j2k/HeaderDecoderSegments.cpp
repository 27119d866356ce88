// The coding-style, quantisation, region and progression segments (COD, COC, QCD, QCC, RGN,
// POC; ITU-T T.800 A.6), shared by the main header and the tile-part headers.
#include <cstdio>

#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"

namespace {

// Turns one stored segment body at a time into image model fields: codestream-wide or
// per-component records when mainHeader is set, the records of the given tile otherwise. Values
// are checked while they are read, and CheckSegmentEnd runs before the decoded settings are
// stored. kFlagCoc and kFlagQcc mark components with their own settings, which a tile's COD or QCD
// then leaves alone. The number of quantisation values depends on the decomposition levels, so the
// COD and COC of a header have to be parsed before its QCD and QCC.
std::string Hex2(uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

// Code-block size exponents: xcb, ycb <= 8 and xcb + ycb <= 8 (T.800 A.6.1), checked before
// any shift so that no exponent byte can overflow it.
void ReadCodeblockSize(BinaryReader& s, const char* marker, std::vector<int32_t>& size) {
  const uint8_t xcb = s.ReadByte();
  if (xcb > 8) throw Tier2Exception(std::string("Invalid codeblock width in SPcod field, ") + marker + " marker");
  const uint8_t ycb = s.ReadByte();
  if (ycb > 8) throw Tier2Exception(std::string("Invalid codeblock height in SPcod field, ") + marker + " marker");
  if (xcb + ycb > 8) throw Tier2Exception(std::string("Invalid codeblock area in SPcod field, ") + marker + " marker");
  // The stored exponents are offset by 2: bytes 4 and 4 give 1 << 6 twice, a 64 x 64 block. With
  // the sum limit of 8 the area is at most 1 << 12 = 4096 samples. Width comes first, height
  // second.
  size = {1 << (xcb + 2), 1 << (ycb + 2)};
}

}  // namespace

// The index takes one byte up to 256 components and two bytes from 257 on. ParseTilePartHeader
// derives its minimum segment lengths from the same limit, so both have to change together. The
// result is not range-checked here; callers compare it with componentCount before using it as an
// index.
int32_t HeaderDecoder::ReadComponentIndex(BinaryReader& s) {
  return codestreamInfo->componentCount < 257 ? s.ReadByte() : s.ReadUInt16();
}

// Fills precincts[0] with widths and precincts[1] with heights. It relies on precinctsDefined,
// which the calling parser must have set from its own coding-style byte just before.
void HeaderDecoder::ReadPrecincts(BinaryReader& s, int32_t levels, std::vector<std::vector<int32_t>>& precincts) {
  precincts.assign(2, {});
  if (precinctsDefined) {
    for (int32_t r = 0; r <= levels; ++r) {
      const uint8_t b = s.ReadByte();
      // The bytes arrive lowest resolution first, and inserting at the front reverses them, so
      // index 0 is the highest resolution. With levels = 1, bytes 0x77 and 0x88 give widths {256,
      // 128}.
      precincts[0].insert(precincts[0].begin(), 1 << (b & 0xF));
      precincts[1].insert(precincts[1].begin(), 1 << (b >> 4));
    }
  } else {
    // Without explicit precincts there is a single entry of 1 << 15 per direction, whatever the
    // level count, so code using the lists can't count on levels + 1 entries.
    precincts[0].push_back(32768);
    precincts[1].push_back(32768);
  }
}

// Finds the decomposition levels that apply to a component, most specific source first. In a
// tile-part header these are the tile's COC, the COD of this header, the value already resolved
// for the tile component, an earlier tile-level COD, and last the main header's COC or COD. The
// component index must already be checked, as ParseQCC does.
int32_t HeaderDecoder::LevelsInEffect(bool mainHeader, int32_t tile, int32_t component) const {
  const CodestreamInfo& ci = *codestreamInfo;
  const ComponentInfo& comp = *ci.components[component];
  if (mainHeader) return comp.flags & kFlagCoc ? comp.levels : ci.levels;
  const TileComponentInfo& tc = *ci.tileComponents[tile][component];
  if (tc.flags & kFlagCoc) return tc.levels;
  const TileInfo& t = *ci.tiles[tile];
  if (markerFlags & kMarkerCOD) return t.levels;  // this tile-part header's COD
  if (tc.levels >= 0) return tc.levels;           // resolved by InitTiles
  // A filled codeblockSize serves as the sign that the tile has coding-style values; ParseCOD
  // writes it together with levels.
  if (!t.codeblockSize.empty()) return t.levels;
  return comp.flags & kFlagCoc ? comp.levels : ci.levels;
}

// Reads exponents, and step sizes for styles 1 and 2, into lists indexed [resolution][band].
// Resolution 0 has one band in slot 0; higher resolutions use slots 1 to 3 and leave slot 0 at
// zero. With 5 levels, styles 0 and 2 read 1 + 3 * 5 = 16 values.
std::shared_ptr<QuantizationParameters> HeaderDecoder::ReadQuantization(BinaryReader& s, int32_t style, int32_t levels) {
  auto q = std::make_shared<QuantizationParameters>();
  // Style 1 transmits one value, for the lowest band, so a single resolution is read whatever the
  // level count; steps for the other bands have to be derived from it.
  const int32_t n = style == 1 ? 0 : std::max(levels, 0);
  q->exponents.resize(static_cast<size_t>(n) + 1);
  if (style != 0) q->steps.resize(static_cast<size_t>(n) + 1);
  for (int32_t r = 0; r <= n; ++r) {
    const int bands = r == 0 ? 1 : 4;
    q->exponents[r].assign(bands, 0);
    if (style != 0) q->steps[r].assign(bands, 0.0f);
    for (int b = r == 0 ? 0 : 1; b < bands; ++b) {
      if (style == 0) {
        // Without quantisation the exponent sits in the upper five bits of one byte: 0x48 gives 9.
        // The steps list stays empty for this style.
        q->exponents[r][b] = s.ReadByte() >> 3;
      } else {
        const uint16_t v = s.ReadUInt16();
        const int32_t exponent = v >> 11, mantissa = v & 0x7FF;
        q->exponents[r][b] = exponent;
        // For v = 0x4C00 the exponent is 9 and the mantissa 1024, so the step is 1.5 / 512, about
        // 0.00293. No factor for the band's dynamic range is applied here. The exponent has five
        // bits, so the shift is at most 31.
        q->steps[r][b] = (1.0f + static_cast<float>(mantissa) / 2048.0f) / static_cast<float>(1u << exponent);
      }
    }
  }
  return q;
}

// Decodes into locals and stores after the last check, so a rejected body leaves the codestream
// and tile records as they were. For a tile, the values also go down to its components.
void HeaderDecoder::ParseCOD(BinaryReader& s, bool mainHeader, int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  s.ReadUInt16();  // Lcod
  const uint8_t scod = s.ReadByte();
  // Must be set before ReadPrecincts runs. An Scod of 0x05 means explicit precincts and EPH
  // markers, but no SOP markers.
  precinctsDefined = scod & 1;
  const uint8_t sop = (scod >> 1) & 1, eph = (scod >> 2) & 1;
  const uint8_t progression = s.ReadByte();
  const uint16_t layers = s.ReadUInt16();
  if (layers == 0) throw Tier2Exception("Number of layers out of range: 1-65535");
  const uint8_t mctByte = s.ReadByte();
  if (mctByte > 1) throw Tier2Exception("Invalid value for \"MCT used\" field in COD marker segment");
  const uint8_t levels = s.ReadByte();
  if (levels > 32) throw Tier2Exception("Number of decomposition levels out of range: 0-32");
  std::vector<int32_t> codeblock;
  ReadCodeblockSize(s, "COD", codeblock);
  const uint8_t style = s.ReadByte();
  if (style > 63)
    throw Tier2Exception("Unknown \"codeblock coding style\" in SPcod field, COD marker: 0x" + Hex2(style));
  const uint8_t wavelet = s.ReadByte();
  if (wavelet > 1) throw Tier2Exception("The specified wavelet filter is not supported");
  std::vector<std::vector<int32_t>> precincts;
  ReadPrecincts(s, levels, precincts);
  CheckSegmentEnd(s, "COD marker");

  auto store = [&](auto& d) {
    d.sop = sop;
    d.eph = eph;
    d.codeblockSize = codeblock;
    d.precincts = precincts;
    d.wavelet = wavelet;
    d.filter = CreateSynthesisFilter(wavelet);
    d.levels = levels;
    d.codeblockStyle = style;
    d.mct = mctByte == 1;
    d.layers = layers;
    d.progressionOrder = progression;
  };
  if (mainHeader) {
    store(ci);
    return;
  }
  TileInfo& t = *ci.tiles[tile];
  store(t);
  // Wavelet 1 is the reversible 5/3 filter and pairs with the reversible component transform (1);
  // wavelet 0, the irreversible 9/7 filter, pairs with the irreversible one (2). 0 means no
  // transform.
  t.mctType = t.mct ? (wavelet == 1 ? 1 : 2) : 0;
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    TileComponentInfo& tc = *ci.tileComponents[tile][c];
    // A component with its own COC keeps it, also when the COD comes in a later tile-part.
    if (tc.flags & kFlagCoc) continue;
    tc.codeblockSize = t.codeblockSize;
    tc.precincts = t.precincts;
    tc.wavelet = t.wavelet;
    tc.filter = t.filter;
    tc.levels = t.levels;
    tc.codeblockStyle = t.codeblockStyle;
  }
}

// Sets the coding style of one component. Layers, progression order and the component transform
// are not part of it and stay with the COD. The kFlagCoc bit set here makes ParseCOD skip the tile
// component and LevelsInEffect prefer its levels.
void HeaderDecoder::ParseCOC(BinaryReader& s, bool mainHeader, int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  s.ReadUInt16();  // Lcoc
  const int32_t component = ReadComponentIndex(s);
  if (component >= ci.componentCount)
    throw Tier2Exception("Invalid component index in COC marker: " + std::to_string(component));
  // Replaces the value left by the previous COD or COC, so a component can have default precincts
  // although the COD lists explicit ones.
  precinctsDefined = s.ReadByte() & 1;
  const uint8_t levels = s.ReadByte();
  if (levels > 32) throw Tier2Exception("Number of decomposition levels out of range: 0-32");
  std::vector<int32_t> codeblock;
  ReadCodeblockSize(s, "COC", codeblock);
  const uint8_t style = s.ReadByte();
  if (style > 63)
    throw Tier2Exception("Unknown \"codeblock coding style\" in SPcoc field, COC marker: 0x" + Hex2(style));
  const uint8_t wavelet = s.ReadByte();
  if (wavelet > 1) throw Tier2Exception("The specified wavelet filter is not supported");
  std::vector<std::vector<int32_t>> precincts;
  ReadPrecincts(s, levels, precincts);
  CheckSegmentEnd(s, "COC marker");
  auto store = [&](auto& d) {
    d.codeblockSize = codeblock;
    d.flags |= kFlagCoc;
    d.precincts = precincts;
    d.wavelet = wavelet;
    d.filter = CreateSynthesisFilter(wavelet);
    d.levels = levels;
    d.codeblockStyle = style;
  };
  if (mainHeader)
    store(*ci.components[component]);
  else
    store(*ci.tileComponents[tile][component]);
}

void HeaderDecoder::ParseRGN(BinaryReader& s, bool mainHeader, int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  s.ReadUInt16();  // Lrgn
  const int32_t component = ReadComponentIndex(s);
  if (component >= ci.componentCount)
    throw Tier2Exception("Invalid component index in RGN marker: " + std::to_string(component));
  // Srgn 0 is the implicit region of interest, where coefficients are shifted up by the byte that
  // follows; other styles are refused.
  if (s.ReadByte() != 0) throw Tier2Exception("Unknown or unsupported Srgn parameter in ROI marker");
  const uint8_t shift = s.ReadByte();
  CheckSegmentEnd(s, "RGN marker");
  auto store = [&](auto& d) {
    d.roiShift = shift;
    d.flags |= kFlagRgn;
  };
  if (mainHeader)
    store(*ci.components[component]);
  else
    store(*ci.tileComponents[tile][component]);
}

void HeaderDecoder::ParseQCD(BinaryReader& s, bool mainHeader, int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  s.ReadUInt16();  // Lqcd
  const uint8_t sqcd = s.ReadByte();
  // The upper three bits are guard bits and the lower five the style: 0x42 means 2 guard bits and
  // style 2.
  const int32_t guard = sqcd >> 5, style = sqcd & 0x1F;
  if (mainHeader)
    ci.quantizationStyle = style;
  else
    ci.tiles[tile]->quantizationStyle = style;
  if (style > 2)
    throw Tier2Exception(mainHeader ? "Unknown or unsupported quantization style in Sqcd field, QCD marker, main header"
                                    : "Unknown or unsupported quantization style in Sqcd field, QCD marker, tile header");
  int32_t levels;
  if (mainHeader) {
    levels = ci.levels;
  } else {
    const TileInfo& t = *ci.tiles[tile];
    // Uses the tile's own level count if this header or an earlier one supplied a COD, else the
    // main header's. A wrong count would make ReadQuantization read too few or too many values.
    levels = (markerFlags & kMarkerCOD) || !t.codeblockSize.empty() ? t.levels : ci.levels;
  }
  auto q = ReadQuantization(s, style, levels);
  CheckSegmentEnd(s, "QCD marker");
  if (mainHeader) {
    ci.quantization = q;
    ci.guardBits = guard;
    return;
  }
  TileInfo& t = *ci.tiles[tile];
  // The tile and its components without a QCC share one QuantizationParameters object, so changing
  // it through one holder changes it for the others.
  t.quantization = q;
  t.guardBits = guard;
  for (int32_t c = 0; c < ci.componentCount; ++c) {
    TileComponentInfo& tc = *ci.tileComponents[tile][c];
    if (tc.flags & kFlagQcc) continue;
    tc.quantizationStyle = style;
    tc.quantization = q;
    tc.guardBits = guard;
  }
}

void HeaderDecoder::ParseQCC(BinaryReader& s, bool mainHeader, int32_t tile) {
  CodestreamInfo& ci = *codestreamInfo;
  s.ReadUInt16();  // Lqcc
  const int32_t component = ReadComponentIndex(s);
  if (component >= ci.componentCount) throw Tier2Exception("Invalid component index in QCC marker");
  const uint8_t sqcc = s.ReadByte();
  const int32_t guard = sqcc >> 5, style = sqcc & 0x1F;
  auto store = [&](auto& d) {
    d.quantizationStyle = style;
    if (style > 2) throw Tier2Exception("Unknown or unsupported quantization style in Sqcc field, QCC marker");
    // The count is looked up per component, because a COC may give it a different number of levels
    // from the tile: with 3 levels, style 2 reads 10 two-byte values.
    auto q = ReadQuantization(s, style, LevelsInEffect(mainHeader, tile, component));
    CheckSegmentEnd(s, "QCC marker");
    d.quantization = q;
    d.guardBits = guard;
    d.flags |= kFlagQcc;
  };
  if (mainHeader)
    store(*ci.components[component]);
  else
    store(*ci.tileComponents[tile][component]);
}

void HeaderDecoder::ParsePOC(BinaryReader& s, bool mainHeader, int32_t tile, int32_t tilePart) {
  CodestreamInfo& ci = *codestreamInfo;
  const uint16_t length = s.ReadUInt16();
  if (mainHeader && !ci.poc.empty()) throw Tier2Exception("Main header can contain only one POC marker segment");
  const bool wide = ci.componentCount >= 257;
  // The length counts its own two bytes, and an entry takes 7 bytes, or 9 with two-byte component
  // indices: a length of 16 gives (16 - 2) / 7 = 2 entries.
  const int32_t entries = (length - 2) / (wide ? 9 : 7);
  const std::string where = std::to_string(tile) + ", tile - part " + std::to_string(tilePart);
  std::vector<ProgressionOrderChange> list;
  list.reserve(static_cast<size_t>(std::max(entries, 0)));
  for (int32_t i = 0; i < entries; ++i) {
    ProgressionOrderChange p;
    p.resolutionStart = s.ReadByte();
    p.componentStart = wide ? s.ReadUInt16() : s.ReadByte();
    p.layerEnd = s.ReadUInt16();
    if (p.layerEnd == 0)
      throw Tier2Exception("LYEpoc value must be greater than 1 in POC marker segment of tile " + where);
    p.resolutionEnd = s.ReadByte();
    // Ends are exclusive, so an end equal to its start would describe an empty range.
    if (p.resolutionEnd <= p.resolutionStart)
      throw Tier2Exception("REpoc value must be greater than RSpoc in POC marker segment of tile " + where);
    p.componentEnd = wide ? s.ReadUInt16() : s.ReadByte();
    if (p.componentEnd <= p.componentStart)
      throw Tier2Exception("CEpoc value must be greater than CSpoc in POC marker segment of tile " + where);
    p.progressionOrder = s.ReadByte();
    list.push_back(p);
  }
  CheckSegmentEnd(s, "POC marker");
  if (mainHeader) {
    ci.poc = std::move(list);
    return;
  }
  // A tile's own POC replaces the main header's; later tile-parts of the tile add to it.
  TileInfo& t = *ci.tiles[tile];
  if (!t.ownPoc) {
    t.poc.clear();
    t.ownPoc = 1;
  }
  t.poc.insert(t.poc.end(), list.begin(), list.end());
}
