/*
 * Builds small JPEG 2000 codestreams in memory, parses them and checks the tile-part index, the
 * byte budgets, the settings each tile ends up with and the exact error texts. Most tests assemble
 * the bytes with Writer and the segment helpers, wrap them in a Chain, call RunChain and read the
 * outcome from its parsed member, asserting an empty error before they touch index, header or
 * image. Refusals go through ErrorOf, which takes the same bytes and parameters and gives the
 * error text. Tests that look for warnings create their ReaderTraceCapture before the parse, since
 * it is searched afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ReaderTestUtil.h"
#include "decoder_j2k/ReaderTrace.h"

namespace {

using namespace readertest;

// Only the image size is set. Square(128) describes the same image as FourTiles, so the size of
// its main header is the offset of the first SOT in a FourTiles stream.
Siz Square(uint32_t size) {
  Siz s;
  s.width = s.height = size;
  return s;
}

// The arguments are narrowed to the field widths without a check. Precinct bytes belong with bit 0
// of scod, which announces them in the COD segment.
Cod CodWith(int levels, int layers = 1, int style = 0, int scod = 0, Bytes precincts = {}) {
  Cod c;
  c.levels = static_cast<uint8_t>(levels);
  c.layers = static_cast<uint16_t>(layers);
  c.style = static_cast<uint8_t>(style);
  c.scod = static_cast<uint8_t>(scod);
  c.precincts = std::move(precincts);
  return c;
}

// Value-initialised, so rate, length and mode start at 0 and a test sets just the fields it is
// about.
vexaDecoderJ2kDynamicParameters_t Dyn() {
  vexaDecoderJ2kDynamicParameters_t d{};
  return d;
}

// A 2 x 2-tile codestream with tile-parts of the given packet-data sizes.
Bytes FourTiles(const std::vector<size_t>& sizes) {
  // Needs at least four entries in sizes, which are read unchecked. Each tile-part is a 14-byte
  // header (12 for SOT, 2 for SOD) plus its data, and a 2-byte EOC ends the stream.
  Siz s;
  s.width = s.height = 128;
  Writer w;
  w.raw(MainHeader(s));
  for (uint16_t t = 0; t < 4; ++t) w.raw(TilePart(t, {}, Bytes(sizes[t], 0x11)));
  return w.u16(0xFFD9).b;
}

TEST(BitStreamReader, IndexOfTilePartsInOrder) {
  Chain c(FourTiles({10, 20, 30, 40}));
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  const BitStreamReader& x = *c.parsed.index;
  const int64_t main = c.parsed.header->mainHeaderLength;
  EXPECT_EQ(x.mainHeaderLength, main);
  // Walks the SOT positions. Tile 0 starts at the end of the main header and takes 14 + 10 bytes,
  // so tile 1 starts 24 bytes later and its packet data 14 bytes after that.
  int64_t p = main;
  for (int t = 0; t < 4; ++t) {
    ASSERT_EQ(x.tilePartsRead[t], 1);
    EXPECT_EQ(x.tilePartOffsets[t][0], p + 14);
    EXPECT_EQ(x.tilePartHeaderLengths[t][0], 14);
    EXPECT_EQ(x.tilePartLengths[t][0], 14 + 10 * (t + 1));
    EXPECT_EQ(x.tilePartSequence[t][0], t);
    p += 14 + 10 * (t + 1);
  }
  EXPECT_EQ(x.totalTilePartBytes, 4 * 14 + 100);
  EXPECT_EQ(x.budget, BitStreamReader::kNoBudgetLimit);
  EXPECT_EQ(x.tileBudgets[2], BitStreamReader::kNoBudgetLimit);
  // Accepted bytes are the main header, the four tile-part headers and the EOC; the 100 bytes of
  // packet data are not among them.
  EXPECT_EQ(x.acceptedBytes.load(), main + 4 * 14 + 2);
  EXPECT_EQ(x.resolution, 5);
  EXPECT_EQ(c.parsed.image()->outputWidth, 128);
}

TEST(BitStreamReader, BudgetFromRateAndLength) {
  Siz s;
  s.width = s.height = 512;
  s.tileWidth = s.tileHeight = 512;
  auto d = Dyn();
  // The rate is in bits per pixel: 1000 x 512 x 512 / 8 = 32768000 bytes.
  d.truncationRate = 1000.0f;
  Chain c(Codestream(s));
  RunChain(c, 3, &d);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.index->budget, 32768000u);

  // By the same formula this is about 3.3 bytes, yet the expected budget is 146: a tiny rate is
  // raised to a lower bound, while a tiny length is refused (see BudgetRefusals).
  d.truncationRate = 0.0001f;
  Chain small(Codestream(s));
  RunChain(small, 3, &d);
  ASSERT_EQ(small.parsed.error, "");
  EXPECT_EQ(small.parsed.index->budget, 146u);

  // The rate has to go back to 0 first, because a rate and a length together are refused. The
  // length is also reported as a rate, 8 x 5000 / 262144, about 0.153 bits per pixel.
  d.truncationRate = 0.0f;
  d.truncationLength = 5000;
  Chain length(Codestream(s));
  RunChain(length, 3, &d);
  ASSERT_EQ(length.parsed.error, "");
  EXPECT_EQ(length.parsed.index->budget, 5000u);
  EXPECT_FLOAT_EQ(length.parsed.index->truncationRate, 8.0f * 5000 / (512.0f * 512));
}

TEST(BitStreamReader, BudgetRefusals) {
  auto both = Dyn();
  both.truncationRate = 1.0f;
  both.truncationLength = 10;
  EXPECT_EQ(ErrorOf(Codestream(), 3, &both), "Cannot use 'truncationLength' and 'truncationRate' parameters at the same time.");
  // NaN compares unequal to 0, so it counts as a given rate, and the clash with the length is
  // reported ahead of the invalid value.
  both.truncationRate = std::nanf("");
  EXPECT_EQ(ErrorOf(Codestream(), 3, &both), "Cannot use 'truncationLength' and 'truncationRate' parameters at the same time.");
  for (float rate : {std::nanf(""), -1.0f, INFINITY}) {
    auto d = Dyn();
    d.truncationRate = rate;
    EXPECT_EQ(ErrorOf(Codestream(), 3, &d), "Invalid truncation rate");
  }
  auto tiny = Dyn();
  tiny.truncationLength = 20;
  EXPECT_EQ(ErrorOf(Codestream(), 3, &tiny), "Requested bitrate is too small.");
  auto parsing = Dyn();
  // One byte less than the main header, one 14-byte tile-part header and the 2-byte EOC need
  // together. It gets past the refusal above and meets a different one.
  parsing.truncationLength = static_cast<uint64_t>(MainHeader().size() + 15);
  EXPECT_EQ(ErrorOf(Codestream(), 3, &parsing), "Requested bitrate is too small for parsing");
}

TEST(BitStreamReader, BudgetsSplitByTileBytes) {
  // Tile bytes 100, 200, 300, 400 (14-byte headers included); the rest after the headers is
  // shared in proportion, computed from the last tile down, the remainder going to tile 0.
  Chain c(FourTiles({86, 186, 286, 386}));
  auto d = Dyn();
  // The stream is the main header + 1000 + 2 bytes and 58 of those after the main header are
  // accepted, so the rest to share is 1002 + 1000 - 58 = 1944.
  d.truncationLength = static_cast<uint64_t>(c.bytes.size()) + 1000;
  RunChain(c, 3, &d);
  ASSERT_EQ(c.parsed.error, "");
  const BitStreamReader& x = *c.parsed.index;
  const uint64_t rest = d.truncationLength - static_cast<uint64_t>(x.acceptedBytes.load());
  uint64_t left = rest;
  // The divisor stays 1000 while the amount left shrinks: tile 3 gets 0.4 x 1944 = 777, tile 2
  // gets 0.3 x 1167 = 350, tile 1 gets 0.2 x 817 = 163, and tile 0 keeps 654. The order matters,
  // as another one would round and share differently.
  for (int t = 3; t >= 1; --t) {
    const uint64_t expected = static_cast<uint64_t>(static_cast<double>(100 * (t + 1)) / 1000.0 * static_cast<double>(left));
    EXPECT_EQ(x.tileBudgets[t], expected) << t;
    left -= expected;
  }
  EXPECT_EQ(x.tileBudgets[0], left);
  EXPECT_EQ(x.initialTileBudgets, x.tileBudgets);
}

TEST(BitStreamReader, TruncationModeStopsAtTheBudget) {
  Chain c(FourTiles({100, 100, 100, 100}));
  auto d = Dyn();
  // Mode 1 spends the budget in stream order, where mode 0 in the test above indexes all
  // tile-parts and shares it out.
  d.truncationMode = 1;
  // Budget: the main header and 60 bytes. Tile 0 (14 + 100 bytes) does not fit: it gets what is
  // left after its header and the index stops there.
  d.truncationLength = static_cast<uint64_t>(MainHeader(Square(128)).size() + 60);
  RunChain(c, 3, &d);
  ASSERT_EQ(c.parsed.error, "");
  const BitStreamReader& x = *c.parsed.index;
  EXPECT_EQ(x.tileBudgets[0], 46u);
  // The tile-part that is cut short still counts as read; the one after it is not indexed.
  EXPECT_EQ(x.tilePartsRead[0], 1);
  EXPECT_EQ(x.tilePartsRead[1], 0);
}

TEST(BitStreamReader, WrongPsotFindsTheNextTilePart) {
  ReaderTraceCapture capture;
  Bytes stream = FourTiles({10, 10, 10, 10});
  // Tile-part 0 claims 5 bytes less than it has.
  const size_t sot = MainHeader(Square(128)).size();
  // Psot is a big-endian 32-bit field at bytes 6 to 9 of the SOT segment, so this is its lowest
  // byte, going from 24 to 19.
  stream[sot + 9] = static_cast<uint8_t>(stream[sot + 9] - 5);
  Chain c(stream);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_TRUE(capture.Contains("Warning: Invalid length of tile. Found the next tile"));
  for (int t = 0; t < 4; ++t) EXPECT_EQ(c.parsed.index->tilePartsRead[t], 1) << t;
}

TEST(BitStreamReader, PsotVariants) {
  ReaderTraceCapture capture;
  const size_t sot = MainHeader(Square(128)).size();
  // 0 means the tile-part runs to the end of the stream, 1 and 13 are shorter than the header
  // itself, and 14 is a header without data. The true value is 24, so changing the low byte alone
  // sets the whole field.
  for (uint8_t psot : {0, 1, 13, 14}) {
    SCOPED_TRACE(static_cast<int>(psot));
    Bytes stream = FourTiles({10, 10, 10, 10});
    stream[sot + 9] = psot;
    Chain c(stream);
    RunChain(c);
    ASSERT_EQ(c.parsed.error, "");
    const BitStreamReader& x = *c.parsed.index;
    if (psot == 0) {
      // The last tile-part: runs to 2 bytes before the end; no EOC check, the index stops.
      EXPECT_EQ(x.lastTilePart, 1);
      // All four tile-parts, 4 x 24 = 96 bytes, are taken as tile 0's, which is why tile 1 is
      // never seen.
      EXPECT_EQ(x.tilePartLengths[0][0], static_cast<int64_t>(stream.size() - sot - 2));
      EXPECT_EQ(x.tilePartsRead[1], 0);
    } else {
      EXPECT_EQ(x.tilePartLengths[0][0], 14);  // clamped to its header
      // A length that is too short does not lose the others: the remaining tile-parts are still
      // found.
      EXPECT_EQ(x.tilePartsRead[3], 1);
    }
  }
  // Psot far beyond the stream is clamped to it.
  Bytes stream = FourTiles({10, 10, 10, 10});
  // Sets the highest byte, giving 0x7F000018, which is still positive as a signed 32-bit value;
  // 0x80000000 is refused in TilePartRefusals. The clamped length is 98 here, since it includes
  // the EOC.
  stream[sot + 6] = 0x7F;
  Chain c(stream);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.index->tilePartLengths[0][0], static_cast<int64_t>(stream.size() - sot));
}

TEST(BitStreamReader, ResolutionLevels) {
  ReaderTraceCapture capture;
  Siz s;
  s.width = 100;
  // 33 shows the rounding: 33 / 32 must give 2 rows, where truncation would give 1.
  s.height = 33;
  s.tileWidth = s.tileHeight = 128;
  auto d = Dyn();
  // A count of levels, while the index holds the highest resolution number, one less. One level
  // leaves resolution 0, reduced by 2 to the power 5 = 32 in each direction.
  d.resolutionLevels = 1;
  Chain c(Codestream(s));
  RunChain(c, 3, &d);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.index->resolution, 0);
  EXPECT_EQ(c.parsed.image()->outputWidth, 4);  // ceil(100 / 32)
  EXPECT_EQ(c.parsed.image()->outputHeight, 2);
  d.resolutionLevels = 9;
  Chain e(Codestream(s));
  RunChain(e, 3, &d);
  ASSERT_EQ(e.parsed.error, "");
  EXPECT_EQ(e.parsed.index->resolution, 5);
  EXPECT_TRUE(capture.Contains(
      "Warning: Specified resolution level (8) is larger than the maximum possible. Setting it to 5 (maximum possible)"));
}

TEST(BitStreamReader, UnknownTilePartCountsRunToEoc) {
  ReaderTraceCapture capture;
  Writer w;
  w.raw(MainHeader());
  // The last two arguments are the tile-part's own index and the declared count. A count of 0
  // leaves the total open, so the reader can stop only at the EOC.
  for (uint8_t i = 0; i < 5; ++i) w.raw(TilePart(0, {}, {1, 2, 3}, i, 0));
  Chain c(w.u16(0xFFD9).b);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.index->tilePartsRead[0], 5);
  EXPECT_EQ(c.parsed.index->eocFound, 1);
  EXPECT_EQ(c.parsed.index->tilePartSequence[0][4], 4);
}

TEST(BitStreamReader, OutOfOrderTilePartsStoredAtArrival) {
  ReaderTraceCapture capture;
  Writer w;
  w.raw(MainHeader());
  // The parts claim index 1 and index 255 of 2. Neither fits its place, and both are stored in
  // slots 0 and 1 as they arrive, with lengths 14 + 1 and 14 + 2.
  w.raw(TilePart(0, {}, {1}, 1, 2)).raw(TilePart(0, {}, {1, 2}, 255, 2));
  Chain c(w.u16(0xFFD9).b);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  const BitStreamReader& x = *c.parsed.index;
  ASSERT_EQ(x.tilePartsRead[0], 2);
  EXPECT_EQ(x.tilePartLengths[0][0], 15);
  EXPECT_EQ(x.tilePartLengths[0][1], 16);
  EXPECT_TRUE(capture.Contains("Warning: Out of order tile-part 1 of tile 0. Assuming that there are 0 tile-parts for this tile."));
}

// Tile-part header refusals: each ends in exactly this error.
TEST(BitStreamReader, TilePartRefusals) {
  // Puts the given segments into the header of the only tile-part of a one-tile stream.
  auto one = [](const Bytes& header) { return Writer().raw(MainHeader()).raw(TilePart(0, header, {0})).u16(0xFFD9).b; };
  Cod layers0;
  layers0.layers = 0;
  // Serves two cases: refused itself in a tile-part header, and placed in the main header, where
  // it makes a later PLT an error.
  const Bytes plm = Segment(0xFF57, {0});
  // Rows that cannot use the lambda spell out the stream. In the row with 6 levels, the tile needs
  // 3 x 6 + 1 = 19 quantization values, while a QCD for 5 levels carries 16.
  struct Case {
    const char* name;
    Bytes stream;
    const char* error;
  } cases[] = {
      {"Lsot 11", Writer().raw(MainHeader()).u16(0xFF90).u16(11).u16(0).u32(20).u8(0).u8(1).u8(0).u16(0xFF93).u16(0xFFD9).b,
       "Wrong length for SOT marker segment: 11"},
      {"tile 1 of 1", Writer().raw(MainHeader()).raw(TilePart(1, {}, {0})).u16(0xFFD9).b, "Tile index too high in tile-part."},
      {"tile 65535", Writer().raw(MainHeader()).raw(TilePart(65535, {}, {0})).u16(0xFFD9).b, "Tile index too high in tile-part."},
      {"negative Psot", Writer().raw(MainHeader()).raw(SotSegment(0, 0x80000000u)).u16(0xFF93).u16(0xFFD9).b,
       "Tile length larger than maximum supported"},
      {"SIZ", one(SizSegment(Siz())), "SIZ found in tile-part header"},
      {"PPM", one(Segment(0xFF60, {0})), "PPM found in tile-part header"},
      {"TLM", one(Segment(0xFF55, {0, 0})), "TLM found in tile-part header"},
      {"PLM", one(plm), "PLM found in tile-part header"},
      {"CRG", one(Segment(0xFF63, {0, 0, 0, 0})), "CRG marker found in tile-part header"},
      {"SOT", one(SotSegment(0, 0)), "New SOT found in tile-part header"},
      {"EOC", Writer().raw(MainHeader()).raw(SotSegment(0, 0)).u16(0xFFD9).b, "EOC found in tile-part header"},
      {"two COD", one(Writer().raw(CodSegment(Cod())).raw(CodSegment(Cod())).b), "More than one COD marker found in tile-part header"},
      {"two QCD", one(Writer().raw(QcdSegment(5)).raw(QcdSegment(5)).b), "More than one QCD marker found in tile-part header"},
      {"COD layers 0", one(CodSegment(layers0)), "Number of layers out of range: 1-65535"},
      {"QCD style 3", one(Segment(0xFF5C, {3, 0})), "Unknown or unsupported quantization style in Sqcd field, QCD marker, tile header"},
      {"QCD too few values for the tile's levels", one(QcdSegment(3)), "QCD marker segment too short"},
      {"POC REpoc", one(Segment(0xFF5F, {1, 0, 0, 1, 1, 1, 0})),
       "REpoc value must be greater than RSpoc in POC marker segment of tile 0, tile - part 0"},
      {"PLT with PLM", Writer().raw(MainHeader(Siz(), Cod(), plm)).raw(TilePart(0, Segment(0xFF58, {0}), {0})).u16(0xFFD9).b,
       "PLT marker found even though PLM marker found in main header"},
      {"PPT index 1 of 1", one(Segment(0xFF61, {1, 9})), "Invalid index 1 in PPT marker segment"},
      {"tile COD with more levels than the main QCD", one(CodSegment(CodWith(6))),
       "Not enough quantization values in tile 0, component 0"},
      {"precinct exponent 0 above resolution 0", one(CodSegment(CodWith(1, 1, 0, 1, {0x00, 0x00}))),
       "Invalid precinct size in tile 0, component 0"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ErrorOf(k.stream), k.error);
  }
}

TEST(BitStreamReader, TilePartHeadersOverrideTheMainHeader) {
  ReaderTraceCapture capture;
  Siz s;
  s.width = 128;
  // Two components, so that a setting for component 1 can be told from the default that component
  // 0 takes.
  s.depths = {7, 7};
  const Bytes mainExtra = Writer().raw(Segment(0xFF5D, {1, 0x41, 0x48, 0x00}))   // QCC of component 1
                              .raw(Segment(0xFF5F, {0, 0, 0, 1, 6, 2, 1})).b;   // main POC
  Writer w;
  w.raw(MainHeader(s, Cod(), mainExtra));
  Cod tileCod;
  tileCod.levels = 3;
  tileCod.layers = 4;
  // Tile 0, part 0: COD with 3 levels and a QCD for them, a POC, two PLT and an EPH.
  w.raw(TilePart(0, Writer().raw(CodSegment(tileCod)).raw(QcdSegment(3)).raw(Segment(0xFF5F, {0, 0, 0, 1, 2, 1, 2}))
                        .raw(Segment(0xFF58, {0, 1})).raw(Segment(0xFF58, {1, 1})).u16(0xFF92).u16(4).u16(0).b,
                 {0}, 0, 2));
  // Tile 1: a QCC of component 1 for the main levels.
  Writer qcc;
  // Component 1, then the style byte: its low five bits are 2, the style with one 16-bit value for
  // each subband. Five levels have 3 x 5 + 1 = 16 subbands.
  qcc.u8(1).u8(0x22);
  for (int i = 0; i < 16; ++i) qcc.u16(0x4000);
  w.raw(TilePart(1, Segment(0xFF5D, qcc.b), {0}));
  // Tile 0, part 1: a second POC appends.
  w.raw(TilePart(0, Segment(0xFF5F, {0, 0, 0, 1, 3, 2, 3}), {0}, 1, 2));
  Chain c(w.u16(0xFFD9).b);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  const CodestreamInfo& ci = *c.parsed.image();
  // A warning, not an error: the segments of this tile-part still take effect, as the checks below
  // show.
  EXPECT_TRUE(capture.Contains("Warning: tile-part corrupted (tile 0 part 0)"));
  const TileInfo& t0 = *ci.tiles[0];
  EXPECT_EQ(t0.levels, 3);
  EXPECT_EQ(t0.layers, 4);
  EXPECT_EQ(ci.TileComponent(0, 0).levels, 3);
  EXPECT_EQ(ci.TileComponent(0, 1).levels, 3);
  // The tile QCD overrides the main QCC for this tile.
  EXPECT_EQ(ci.TileComponent(0, 1).quantizationStyle, 0);
  // Three levels make four resolutions, 0 to 3, with one entry each.
  EXPECT_EQ(ci.TileComponent(0, 1).quantization->exponents.size(), 4u);
  // The tile's POC replaced the main one; the second tile-part appended.
  ASSERT_EQ(t0.poc.size(), 2u);
  EXPECT_EQ(t0.poc[0].progressionOrder, 2);
  EXPECT_EQ(t0.poc[1].progressionOrder, 3);
  // Tile 1 keeps the main values, with its own QCC for component 1.
  EXPECT_EQ(ci.tiles[1]->levels, 5);
  ASSERT_EQ(ci.tiles[1]->poc.size(), 1u);
  EXPECT_EQ(ci.tiles[1]->poc[0].progressionOrder, 1);
  EXPECT_EQ(ci.TileComponent(1, 1).quantizationStyle, 2);
  EXPECT_EQ(ci.TileComponent(1, 0).quantizationStyle, 0);
  // The exponent is the top five bits of the value: 0x4000 >> 11 = 8. The indices are the
  // resolution, then the band.
  EXPECT_EQ(ci.TileComponent(1, 1).quantization->exponents[5][3], 8);
}

TEST(HeaderDecoder, PackedPacketHeaders) {
  // PPT: two segments of tile 0 part 0 are joined in Zppt order.
  Writer w;
  w.raw(MainHeader());
  w.raw(TilePart(0, Writer().raw(Segment(0xFF61, {0, 1, 2})).raw(Segment(0xFF61, {1, 3})).b, {0}));
  Chain c(w.u16(0xFFD9).b);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.image()->tiles[0]->packedHeaders, 1);
  // The first byte of each PPT segment is its index and is dropped, so {0, 1, 2} and {1, 3} join
  // to 1, 2, 3.
  EXPECT_EQ(c.parsed.header->GetPackedPacketHeaders(0)->Bytes(), (Bytes{1, 2, 3}));
  // Such a stream parses without error; the lack of support shows up only when asked for here.
  EXPECT_STREQ(c.parsed.image()->FindUnsupportedFeature(0), "Packed packet headers (PPM, PPT) are not supported");

  // PPM: Nppm 5 then Nppm 3 for tiles 0 and 1.
  Siz s;
  s.width = 128;
  // After the index byte, each 32-bit count says how many bytes belong to the next tile-part, so a
  // single segment serves both tiles.
  const Bytes ppm = Segment(0xFF60, Writer().u8(0).u32(5).raw({1, 2, 3, 4, 5}).u32(3).raw({6, 7, 8}).b);
  Writer m;
  m.raw(MainHeader(s, Cod(), ppm)).raw(TilePart(0, {}, {0})).raw(TilePart(1, {}, {0}));
  Chain d(m.u16(0xFFD9).b);
  RunChain(d);
  ASSERT_EQ(d.parsed.error, "");
  EXPECT_EQ(d.parsed.header->GetPackedPacketHeaders(0)->Bytes(), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(d.parsed.header->GetPackedPacketHeaders(1)->Bytes(), (Bytes{6, 7, 8}));

  // Nppm larger than the PPM bytes left.
  const Bytes bad = Segment(0xFF60, Writer().u8(0).u32(50).raw({1, 2}).b);
  Chain e(Writer().raw(MainHeader(Siz(), Cod(), bad)).raw(TilePart(0, {}, {0})).u16(0xFFD9).b);
  RunChain(e);
  // The count of 50 with 2 bytes behind it passes the parse. It is noticed only when the packed
  // headers are requested, which throws.
  ASSERT_EQ(e.parsed.error, "");
  try {
    e.parsed.header->GetPackedPacketHeaders(0);
    ADD_FAILURE();
  } catch (const Tier2Exception& x) {
    EXPECT_STREQ(x.Message(), "Not enough data in PPM marker segments");
  }
}

// The limits sit next to what is accepted: style 0x20 (segmentation symbols) passes while 0x01
// does not, and 9 layers is one too many.
TEST(CodestreamInfo, UnsupportedFeatures) {
  struct Case {
    Cod cod;
    Bytes extra;
    const char* text;
  } cases[] = {
      {Cod{}, {}, nullptr},
      {CodWith(5, 1, 0x20), {}, nullptr},
      {CodWith(5, 1, 0x01), {}, "Code-block coding styles other than segmentation symbols are not supported"},
      {CodWith(5, 9), {}, "More than 8 quality layers are not supported"},
      {Cod{}, Segment(0xFF5E, {0, 0, 2}), "Region of interest shift (RGN) is not supported"},
  };
  for (const Case& k : cases) {
    Chain c(Codestream(Siz(), k.cod, k.extra));
    RunChain(c);
    ASSERT_EQ(c.parsed.error, "");
    const char* text = c.parsed.image()->FindUnsupportedFeature(0);
    // EXPECT_STREQ accepts null on both sides, which is how the supported rows say that nothing
    // was found.
    EXPECT_STREQ(text, k.text);
  }
}

}  // namespace
