// Helpers of the reader tests: a small codestream and JP2 box builder, and a driver that runs
// the whole reading chain (box reader, header decoder, image model, tile-part index) on bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2kParameters.h"
#include "decoder_j2k/FormatJP2/FileFormatJP2_Reader.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace readertest {

using Bytes = std::vector<uint8_t>;

struct Writer {
  Bytes b;
  Writer& u8(uint32_t v) { b.push_back(static_cast<uint8_t>(v)); return *this; }
  Writer& u16(uint32_t v) { return u8(v >> 8).u8(v); }
  Writer& u32(uint32_t v) { return u16(v >> 16).u16(v); }
  Writer& u64(uint64_t v) { return u32(static_cast<uint32_t>(v >> 32)).u32(static_cast<uint32_t>(v)); }
  Writer& raw(const Bytes& v) { b.insert(b.end(), v.begin(), v.end()); return *this; }
  Writer& raw(Bytes::const_iterator first, Bytes::const_iterator last) { b.insert(b.end(), first, last); return *this; }
  Writer& str(const std::string& s) {
    for (char ch : s) b.push_back(static_cast<uint8_t>(ch));  // (insert trips a false GCC 12 warning)
    return *this;
  }
};

inline uint32_t Type(const char* s) {
  return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) | (uint32_t(uint8_t(s[2])) << 8) | uint8_t(s[3]);
}

// A marker segment: marker, length (body + 2), body.
inline Bytes Segment(uint16_t marker, const Bytes& body) {
  return Writer().u16(marker).u16(static_cast<uint32_t>(body.size() + 2)).raw(body).b;
}

struct Siz {
  uint32_t width = 64, height = 64, x0 = 0, y0 = 0;
  uint32_t tileWidth = 64, tileHeight = 64, tx0 = 0, ty0 = 0;
  uint16_t rsiz = 0;
  std::vector<uint8_t> depths = {7};  // Ssiz per component
  std::vector<uint8_t> dx, dy;        // default 1
};

inline Bytes SizSegment(const Siz& s) {
  Writer w;
  w.u16(s.rsiz).u32(s.width + s.x0).u32(s.height + s.y0).u32(s.x0).u32(s.y0);
  w.u32(s.tileWidth).u32(s.tileHeight).u32(s.tx0).u32(s.ty0).u16(static_cast<uint32_t>(s.depths.size()));
  for (size_t i = 0; i < s.depths.size(); ++i)
    w.u8(s.depths[i]).u8(i < s.dx.size() ? s.dx[i] : 1).u8(i < s.dy.size() ? s.dy[i] : 1);
  return Segment(0xFF51, w.b);
}

struct Cod {
  uint8_t scod = 0, progression = 0, mct = 0, levels = 5, xcb = 4, ycb = 4, style = 0, wavelet = 1;
  uint16_t layers = 1;
  std::vector<uint8_t> precincts;  // used when scod bit 0 is set
};

inline Bytes CodSegment(const Cod& c) {
  Writer w;
  w.u8(c.scod).u8(c.progression).u16(c.layers).u8(c.mct).u8(c.levels).u8(c.xcb).u8(c.ycb).u8(c.style).u8(c.wavelet);
  if (c.scod & 1) w.raw(c.precincts);
  return Segment(0xFF52, w.b);
}

// A no-quantisation QCD for the given levels (style 0, exponents 8, 9, 9, 10, ...).
inline Bytes QcdSegment(int levels, uint8_t guard = 2) {
  Writer w;
  w.u8(guard << 5);
  for (int i = 0; i < 1 + 3 * levels; ++i) w.u8((8 + (i + 2) / 3) << 3);
  return Segment(0xFF5C, w.b);
}

inline Bytes SotSegment(uint16_t tile, uint32_t psot, uint8_t tpsot = 0, uint8_t tnsot = 1) {
  return Writer().u16(0xFF90).u16(10).u16(tile).u32(psot).u8(tpsot).u8(tnsot).b;
}

// A tile-part: SOT, extra header segments, SOD and packet bytes, with a correct Psot.
inline Bytes TilePart(uint16_t tile, const Bytes& header, const Bytes& data, uint8_t tpsot = 0, uint8_t tnsot = 1) {
  const uint32_t psot = static_cast<uint32_t>(12 + header.size() + 2 + data.size());
  return Writer().raw(SotSegment(tile, psot, tpsot, tnsot)).raw(header).u16(0xFF93).raw(data).b;
}

inline Bytes MainHeader(const Siz& s = Siz(), const Cod& c = Cod(), const Bytes& extra = {}) {
  return Writer().u16(0xFF4F).raw(SizSegment(s)).raw(CodSegment(c)).raw(QcdSegment(c.levels)).raw(extra).b;
}

// A codestream of the given main header with one small tile-part per tile and EOC.
inline Bytes Codestream(const Siz& s = Siz(), const Cod& c = Cod(), const Bytes& extra = {}) {
  Writer w;
  w.raw(MainHeader(s, c, extra));
  const uint32_t across = (s.width + s.x0 - s.tx0 + s.tileWidth - 1) / s.tileWidth;
  const uint32_t down = (s.height + s.y0 - s.ty0 + s.tileHeight - 1) / s.tileHeight;
  for (uint32_t t = 0; t < across * down; ++t) w.raw(TilePart(static_cast<uint16_t>(t), {}, {0x80, 0x00}));
  return w.u16(0xFFD9).b;
}

// A box: LBox, TBox, contents.
inline Bytes Box(const char* type, const Bytes& contents) {
  return Writer().u32(static_cast<uint32_t>(contents.size() + 8)).u32(Type(type)).raw(contents).b;
}

inline Bytes Ihdr(uint32_t w, uint32_t h, uint16_t nc, uint8_t bpc) {
  return Box("ihdr", Writer().u32(h).u32(w).u16(nc).u8(bpc).u8(7).u8(0).u8(0).b);
}

inline Bytes ColrEnum(uint32_t cs) { return Box("colr", Writer().u8(1).u8(0).u8(0).u32(cs).b); }

inline Bytes Signature() { return Writer().u32(12).u32(Type("jP  ")).u32(0x0D0A870A).b; }
inline Bytes Ftyp() { return Box("ftyp", Writer().u32(Type("jp2 ")).u32(0).u32(Type("jp2 ")).b); }

// A JP2 file around a codestream: signature, ftyp, jp2h(ihdr, colr, extraHeader), extra boxes
// before the codestream, jp2c, trailing boxes.
inline Bytes Jp2(const Bytes& codestream, uint32_t w, uint32_t h, uint16_t nc, uint8_t bpc,
                 const Bytes& extraHeader = {}, const Bytes& before = {}, const Bytes& after = {}) {
  Bytes header = Writer().raw(Ihdr(w, h, nc, bpc)).raw(ColrEnum(nc == 3 ? 16 : 17)).raw(extraHeader).b;
  return Writer().raw(Signature()).raw(Ftyp()).raw(Box("jp2h", header)).raw(before).raw(Box("jp2c", codestream)).raw(after).b;
}

// Everything the reading chain made of one input.
struct Parsed {
  std::string error;  // empty on success
  std::unique_ptr<JP2FileInfo> jp2;
  std::unique_ptr<HeaderDecoder> header;
  std::unique_ptr<BitStreamReader> index;
  CodestreamInfo* image() const { return header ? header->GetCodestreamInfo() : nullptr; }
};

struct Chain {
  explicit Chain(const Bytes& data) : bytes(data), stream(bytes.data(), static_cast<int64_t>(bytes.size())), reader(&stream) {}
  Bytes bytes;  // exact-size copy, so that sanitizers see any read past the end
  UnmanagedMemoryStream stream;
  BinaryReader reader;
  DecoderJ2kParameters parameters;
  Parsed parsed;
};

// Runs the chain; stops after the stage given (1 boxes, 2 main header, 3 tile-part index).
inline void RunChain(Chain& c, int stages = 3, const vexaDecoderJ2kDynamicParameters_t* dyn = nullptr) {
  try {
    FileFormatJP2_Reader jp2(c.reader, c.parameters);
    c.parsed.jp2 = jp2.Read();
    if (stages < 2) return;
    c.parsed.header = std::make_unique<HeaderDecoder>(*c.parsed.jp2, c.reader, c.parameters);
    c.parsed.image()->InitTiles();
    if (stages < 3) return;
    c.parsed.index = std::make_unique<BitStreamReader>();
    c.parsed.index->Init(c.parsed.header.get(), &c.reader, c.parsed.image(), &c.parameters, dyn);
  } catch (const JP2Exception& e) {
    c.parsed.error = e.Message();
  } catch (const char* text) {
    c.parsed.error = text;
  }
}

inline std::string ErrorOf(const Bytes& data, int stages = 3, const vexaDecoderJ2kDynamicParameters_t* dyn = nullptr) {
  Chain c(data);
  RunChain(c, stages, dyn);
  return c.parsed.error;
}

inline std::filesystem::path SharedDir() { return VEXA_SHARED_DIR; }

// The standard output of a shell command (the independent tools are run as black boxes).
inline std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  pclose(p);
  return out;
}

inline bool HaveTool(const char* tool) {
  return !RunCommand(std::string("command -v ") + tool + " 2>/dev/null").empty();
}

inline Bytes ReadFile(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

}  // namespace readertest
