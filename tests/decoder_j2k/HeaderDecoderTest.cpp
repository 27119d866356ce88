/*
 * Feeds hand-built JPEG 2000 codestreams and JP2 wrappers to the reader and checks what the header
 * stage makes of them. Streams are put together marker by marker, then go either through ErrorOf,
 * which yields the error text, or through a Chain, whose parsed image, header and box record are
 * inspected after RunChain. Trace captures are created before the run whose warnings they check.
 * Tests that read the parsed image first assert an empty error, since the image is dereferenced
 * right after.
 */
#include <gtest/gtest.h>

#include "ReaderTestUtil.h"
#include "decoder_j2k/ReaderTrace.h"

namespace {

using namespace readertest;

// Builds a COC segment with no precinct list. The caller must pick the index size that fits the
// stream: one byte below 257 components, two bytes from there on. The two 4s are code-block
// exponents stored minus 2, giving 64 x 64; wavelet 1 is the 5/3 filter and 0 the 9/7.
Bytes Coc(uint16_t component, uint8_t levels, bool wide = false, uint8_t wavelet = 1) {
  Writer w;
  if (wide) w.u16(component); else w.u8(component);
  w.u8(0).u8(levels).u8(4).u8(4).u8(0).u8(wavelet);
  return Segment(0xFF53, w.b);
}

// Main-header refusals: each codestream ends in exactly this error.
struct HeaderCase {
  const char* name;
  Bytes stream;
  // The full text is compared, so rewording a decoder message breaks its case. An empty string
  // means that the stream must be accepted.
  const char* error;
};

std::vector<HeaderCase> HeaderCases() {
  const Siz s;
  const Bytes siz = SizSegment(s);
  const Bytes cod = CodSegment(Cod());
  const Bytes qcd = QcdSegment(5);
  // Wraps the given segments between SOC and one tile-part with EOC, so that the main header is
  // the only part that varies.
  auto main = [&](const Bytes& middle) {
    return Writer().u16(0xFF4F).raw(middle).raw(TilePart(0, {}, {0})).u16(0xFFD9).b;
  };
  // This helper and the next replace a single segment and keep the other two valid, which leaves
  // the changed field as the only reason for a refusal.
  auto withCod = [&](const Cod& c) { return main(Writer().raw(siz).raw(CodSegment(c)).raw(qcd).b); };
  auto withSiz = [&](const Siz& z) { return main(Writer().raw(SizSegment(z)).raw(cod).raw(qcd).b); };
  Cod layers0; layers0.layers = 0;
  Cod levels33; levels33.levels = 33;
  // Exponents are stored minus 2, so this is 2^6 x 2^7 = 8192 samples, above the limit of 4096,
  // while each side alone is allowed.
  Cod area; area.xcb = 4; area.ycb = 5;
  // The width is 2^11 = 2048, above 1024. With a height of 4 the area of 8192 is too large as
  // well, so the expected width message also fixes that the width is tested before the area.
  Cod wide; wide.xcb = 9; wide.ycb = 0;
  // An exponent this large must be refused before it is used as a shift count.
  Cod huge; huge.xcb = 200;
  // The defined style flags end at 0x20, so 0x40 is the first unknown bit.
  Cod style; style.style = 0x40;
  Cod mct; mct.mct = 2;
  Cod wavelet; wavelet.wavelet = 2;
  Siz zeroTile; zeroTile.tileWidth = 0;
  Siz zeroWidth; zeroWidth.width = 0;
  Siz subsampling0; subsampling0.dx = {0};
  // Bit 7 is the sign flag and the low seven bits hold the depth minus 1: 0xA6 is 0x80 + 38, one
  // bit more than the 38 allowed.
  Siz depth39; depth39.depths = {0xA6};  // signed 39 bits
  // The tile grid starts at 11, to the right of the image start at 10, which breaks the left half
  // of the rule.
  Siz offsets; offsets.x0 = 10; offsets.tx0 = 11;
  // The first tile covers 10 to 60 and ends before the image begins at 100, which breaks the right
  // half of the same rule.
  Siz farTile; farTile.x0 = 100; farTile.tx0 = 10; farTile.tileWidth = 50;
  // Tiles of 1 x 1 over 65536 x 2 samples give 131072 tiles, the number that the message reports.
  Siz manyTiles; manyTiles.width = 65536; manyTiles.height = 2; manyTiles.tileWidth = 1; manyTiles.tileHeight = 1;
  Bytes noComponents = siz;  // Csiz 0, still 41 bytes long
  // Csiz follows the marker, the length, the capabilities and eight 32-bit fields: 2 + 2 + 2 + 32
  // = 38.
  noComponents[38] = noComponents[39] = 0;
  Bytes sizCut = siz;
  // The length field still says 41, so the segment claims two bytes more than the stream holds.
  sizCut.resize(sizCut.size() - 2);
  // The expected texts also pin the order of checks. A SIZ whose length runs past the end gives no
  // error of its own: alone after SOC it still counts as present, so the missing COD is reported.
  // Short segments are sized just under the need: 38 payload bytes plus the length field make 40
  // where SIZ needs 41, and 9 plus 2 make 11 where COD needs 12. A COD with the precinct flag and
  // 5 levels needs six more bytes.
  std::vector<HeaderCase> cases = {
      {"empty", {}, "File is neither valid JP2 file nor valid JPEG 2000 codestream"},
      {"JP2 without SOC", Jp2(Bytes{0xFF, 0x51, 0, 0}, 64, 64, 1, 7), "SOC marker segment is not present at the beginning of the codestream"},
      {"FF 4F alone", Bytes{0xFF, 0x4F}, "SIZ marker segment is missing in main header"},
      {"COD first", main(Writer().raw(cod).raw(siz).raw(qcd).b), "First marker after SOC must be SIZ FF52"},
      {"no COD", main(Writer().raw(siz).raw(qcd).b), "COD marker segment is missing in main header"},
      {"no QCD", main(Writer().raw(siz).raw(cod).b), "QCD marker segment is missing in main header"},
      {"two SIZ", main(Writer().raw(siz).raw(siz).raw(cod).raw(qcd).b), "More than one SIZ flag found in main header"},
      {"two COD", main(Writer().raw(siz).raw(cod).raw(cod).raw(qcd).b), "More than one COD marker found in main header"},
      {"two QCD", main(Writer().raw(siz).raw(cod).raw(qcd).raw(qcd).b), "More than one QCD marker found in main header"},
      {"PPT in main", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF61, {0})).b), "Unexpected PPT marker found in main header"},
      {"PLT in main", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF58, {0})).b), "Unexpected PLT marker found in main header"},
      {"EOC in main", Writer().u16(0xFF4F).raw(siz).raw(cod).raw(qcd).u16(0xFFD9).b, "EOC found in main header"},
      {"SOD in main", Writer().u16(0xFF4F).raw(siz).raw(cod).raw(qcd).u16(0xFF93).b, "SOD found in main header"},
      {"length 1", Writer().u16(0xFF4F).raw(siz).u16(0xFF52).u16(1).b,
       "Invalid length of marker segment FF52: it cannot hold its own length"},
      {"SIZ cut by the end", Writer().u16(0xFF4F).raw(sizCut).b, "COD marker segment is missing in main header"},
      {"SIZ cut by the end after COD, QCD", Writer().u16(0xFF4F).raw(cod).raw(qcd).raw(sizCut).b, "First marker after SOC must be SIZ FF52"},
      {"SIZ cut inside a full header", Writer().u16(0xFF4F).raw(siz.begin(), siz.begin() + 2).u16(static_cast<uint32_t>(siz.size() + 10))
                                          .raw(Bytes(siz.begin() + 4, siz.end())).raw(cod).raw(qcd).b, "COD marker segment is missing in main header"},
      {"SIZ length 40", main(Writer().raw(Segment(0xFF51, Bytes(38, 0))).raw(cod).raw(qcd).b), "SIZ marker segment too short"},
      {"SIZ components beyond length", main(Writer().raw(Segment(0xFF51, Writer().raw(Bytes(siz.begin() + 4, siz.end() - 3)).b))
                                             .raw(cod).raw(qcd).b), "SIZ marker segment too short"},
      {"zero tile size", withSiz(zeroTile), "Non-positive tile size"},
      {"zero image size", withSiz(zeroWidth), "Non-positive size of the image"},
      {"subsampling 0", withSiz(subsampling0), "Invalid subsampling factor of component 0"},
      {"depth 39", withSiz(depth39), "The bit depth exceeds 38 for component 0"},
      {"tile offset above image offset", withSiz(offsets), "Tile offset does not satisfy XTOsiz <= XOsiz < XTOsiz + XTsiz"},
      {"first tile misses the image", withSiz(farTile), "Tile offset does not satisfy XTOsiz <= XOsiz < XTOsiz + XTsiz"},
      {"65536 tiles", withSiz(manyTiles), "Too many tiles: 131072"},
      {"no components", main(Writer().raw(noComponents).raw(cod).raw(qcd).b), "Number of components should be in range 1-16384: 0"},
      {"COD layers 0", withCod(layers0), "Number of layers out of range: 1-65535"},
      {"COD 33 levels", withCod(levels33), "Number of decomposition levels out of range: 0-32"},
      {"COD area", withCod(area), "Invalid codeblock area in SPcod field, COD marker"},
      {"COD width exponent 9", withCod(wide), "Invalid codeblock width in SPcod field, COD marker"},
      {"COD width exponent 200", withCod(huge), "Invalid codeblock width in SPcod field, COD marker"},
      {"COD style 0x40", withCod(style), "Unknown \"codeblock coding style\" in SPcod field, COD marker: 0x40"},
      {"COD MCT 2", withCod(mct), "Invalid value for \"MCT used\" field in COD marker segment"},
      {"COD wavelet 2", withCod(wavelet), "The specified wavelet filter is not supported"},
      {"COD too short", main(Writer().raw(siz).raw(Segment(0xFF52, Bytes(9, 0))).raw(qcd).b), "COD marker segment too short"},
      {"COD precincts missing", main(Writer().raw(siz).raw(Segment(0xFF52, {1, 0, 0, 1, 0, 5, 4, 4, 0, 1})).raw(qcd).b),
       "COD marker segment too short"},
      {"COC component 1 of 1", main(Writer().raw(siz).raw(cod).raw(Coc(1, 5)).raw(qcd).b), "Invalid component index in COC marker: 1"},
      {"COC 33 levels", main(Writer().raw(siz).raw(cod).raw(Coc(0, 33)).raw(qcd).b), "Number of decomposition levels out of range: 0-32"},
      {"QCD style 3", main(Writer().raw(siz).raw(cod).raw(Segment(0xFF5C, {3, 0})).b),
       "Unknown or unsupported quantization style in Sqcd field, QCD marker, main header"},
      {"QCD values missing", main(Writer().raw(siz).raw(cod).raw(Segment(0xFF5C, {0x40, 0x40})).b), "QCD marker segment too short"},
      {"QCC component 3", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5D, {3, 1, 0, 0})).b),
       "Invalid component index in QCC marker"},
      {"RGN component 2", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5E, {2, 0, 3})).b),
       "Invalid component index in RGN marker: 2"},
      {"RGN Srgn 1", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5E, {0, 1, 3})).b),
       "Unknown or unsupported Srgn parameter in ROI marker"},
      {"POC LYEpoc 0", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5F, {0, 0, 0, 0, 1, 1, 0})).b),
       "LYEpoc value must be greater than 1 in POC marker segment of tile 0, tile - part 0"},
      {"POC REpoc = RSpoc", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5F, {1, 0, 0, 1, 1, 1, 0})).b),
       "REpoc value must be greater than RSpoc in POC marker segment of tile 0, tile - part 0"},
      {"POC CEpoc = CSpoc", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5F, {0, 0, 0, 1, 1, 0, 0})).b),
       "CEpoc value must be greater than CSpoc in POC marker segment of tile 0, tile - part 0"},
      {"two POC", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF5F, {0, 0, 0, 1, 1, 1, 0})).raw(Segment(0xFF5F, {0, 0, 0, 1, 1, 1, 0})).b),
       "More than one POC marker segment found in main header"},
      {"COM of length 3", main(Writer().raw(siz).raw(cod).raw(qcd).u16(0xFF64).u16(3).u8(0).b), "COM marker segment too short"},
      {"PPM index 1 of 1", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF60, {1, 0, 0, 0, 0})).b),
       "Invalid index 1 in PPM marker segment"},
      {"two PLM are legal", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF57, {0})).raw(Segment(0xFF57, {1})).b), ""},
      {"two CRG", main(Writer().raw(siz).raw(cod).raw(qcd).raw(Segment(0xFF63, {0, 0, 0, 0})).raw(Segment(0xFF63, {0, 0, 0, 0})).b),
       "More than one CRG marker found in main header"},
      {"EPH in main", main(Writer().raw(siz).raw(cod).raw(qcd).u16(0xFF92).b), "Unexpected EPH marker found in main header"},
  };
  // Built in a loop and without a tile-part or EOC: the count itself must stop the reader while it
  // is still in the main header. Each segment is valid, with registration 1 and no text.
  Writer many;
  many.raw(siz).raw(cod).raw(qcd);
  for (int i = 0; i < 1025; ++i) many.raw(Segment(0xFF64, {0, 1}));
  cases.push_back({"1025 COM segments", main(many.b), "Too many COM marker segments in one header"});
  return cases;
}

TEST(HeaderDecoder, MainHeaderRefusals) {
  for (const HeaderCase& k : HeaderCases()) {
    // The name is added to a failure message, as all cases share the one comparison below. EXPECT
    // rather than ASSERT lets the remaining cases run.
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ErrorOf(k.stream, 2), k.error);
  }
}

TEST(HeaderDecoder, MainHeaderValues) {
  Siz s;
  s.width = 100;
  s.height = 60;
  s.tileWidth = 128;
  s.depths = {7, 7, 7};
  s.dx = {1, 2, 1};
  Cod c;
  c.scod = 0x7;  // precincts, SOP, EPH
  c.levels = 2;
  // One byte per resolution, lowest first, with the width exponent in the low nibble and the
  // height exponent in the high one: 128, 256 and 512. Two levels need exactly three bytes.
  c.precincts = {0x77, 0x88, 0x99};
  c.progression = 2;
  c.layers = 3;
  // Each override targets a different component, so component 0 keeps the COD values, 1 gets its
  // own quantisation and 2 its own level count.
  const Bytes extra = Writer().raw(Coc(2, 1)).raw(Segment(0xFF64, Writer().u16(1).str("first").b))
                          .raw(Segment(0xFF64, Writer().u16(1).str("last").u8(0).str("tail").b))
                          .raw(Segment(0xFF5D, {1, 0x41, 0x48, 0x00})).b;  // derived QCC of component 1
  Chain chain(Codestream(s, c, extra));
  RunChain(chain);
  ASSERT_EQ(chain.parsed.error, "");
  const CodestreamInfo& ci = *chain.parsed.image();
  EXPECT_EQ(ci.sop, 1);
  EXPECT_EQ(ci.eph, 1);
  // The parsed lists run the other way from the segment, highest resolution first; entry 0 holds
  // widths and entry 1 heights.
  EXPECT_EQ(ci.precincts[0], (std::vector<int32_t>{512, 256, 128}));
  EXPECT_EQ(ci.precincts[1], (std::vector<int32_t>{512, 256, 128}));
  EXPECT_EQ(ci.components[2]->levels, 1);
  EXPECT_TRUE(ci.components[2]->filter);  // a COC has its own filter object
  EXPECT_EQ(ci.components[0]->levels, 2);
  // The later COM replaces the earlier one, and its text ends at the zero byte, so "tail" is
  // dropped.
  EXPECT_EQ(chain.parsed.header->comment, "last");
  // Main QCC of component 1: scalar derived, exponent 9 and step 1/512 from 0x4800.
  const ComponentInfo& c1 = *ci.components[1];
  // 0x41 splits into style 1 in the low five bits and 2 guard bits in the top three.
  EXPECT_EQ(c1.quantizationStyle, 1);
  EXPECT_EQ(c1.guardBits, 2);
  // Derived style transmits a single value, so there is one entry whatever the number of levels.
  // In 0x4800 the top five bits are 9 and the mantissa is 0, which gives a step of 2^-9.
  ASSERT_EQ(c1.quantization->exponents.size(), 1u);
  EXPECT_EQ(c1.quantization->exponents[0][0], 9);
  EXPECT_FLOAT_EQ(c1.quantization->steps[0][0], 1.0f / 512);
  // No tile header overrides it, so the tile-component ends up with the quantisation of its
  // component in the main header.
  EXPECT_EQ(ci.TileComponent(0, 1).quantization, c1.quantization);
  // Main QCD (no quantisation) with 2 levels: 1 + 3 x 2 exponents.
  EXPECT_EQ(ci.quantization->exponents.size(), 3u);
  EXPECT_TRUE(ci.quantization->steps.empty());
  // Image 100 x 60, one tile; component 1 has XRsiz 2.
  EXPECT_EQ(ci.maxComponentWidth, 100);
  EXPECT_EQ(ci.TileComponent(0, 1).width, 50);
  EXPECT_EQ(ci.subsampled, 1);
  // The last argument counts resolutions upwards while the list runs downwards: with 2 levels,
  // resolution 2 reads entry 0 and resolution 0 reads entry 2.
  EXPECT_EQ(ci.GetPrecinctWidth(0, 0, 2), 512);
  EXPECT_EQ(ci.GetPrecinctWidth(0, 0, 0), 128);
  EXPECT_EQ(ci.GetPrecinctWidth(0, 0, 5), 128);  // above the levels: the last entry
}

TEST(HeaderDecoder, ScalarExpoundedQcdAndShortLengthWarning) {
  ReaderTraceCapture capture;
  Writer q;
  // Style 2 (scalar expounded) with 1 guard bit. This style carries a value for each subband: 1 +
  // 3 x 5 = 16 for five levels.
  q.u8(0x22);
  for (int i = 0; i < 16; ++i) q.u16(0x4800);
  q.u8(0);  // one byte more than the fields
  Bytes stream = Writer().u16(0xFF4F).raw(SizSegment(Siz())).raw(CodSegment(Cod())).raw(Segment(0xFF5C, q.b))
                     .raw(TilePart(0, {}, {0})).u16(0xFFD9).b;
  Chain c(stream);
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  const QuantizationParameters& qp = *c.parsed.image()->quantization;
  ASSERT_EQ(qp.exponents.size(), 6u);
  // Entries above the lowest resolution leave slot 0 at zero and hold the three high-pass bands in
  // slots 1 to 3.
  EXPECT_EQ(qp.exponents[5], (std::vector<int32_t>{0, 9, 9, 9}));
  // A length that disagrees with the fields is only traced; the values read before it stay in use.
  EXPECT_TRUE(capture.Contains("Warning: QCD marker length is short. Trying to continue"));
}

TEST(HeaderDecoder, WideComponentIndices) {
  Siz s;
  // 257 components is the smallest count at which component indices take two bytes, and index 256
  // cannot be written in one.
  s.depths.assign(257, 7);
  Writer extra;
  // Both segments start with 0x0100, component 256. RGN goes on with style 0 and shift 4, QCC with
  // style 1 and one 16-bit step. Reading a single index byte would pick component 1 and shift the
  // fields after it.
  extra.raw(Coc(256, 3, true)).raw(Segment(0xFF5E, {0x01, 0x00, 0, 4})).raw(Segment(0xFF5D, {0x01, 0x00, 0x01, 0x48, 0x00}));
  // With wide indices the fields are RSpoc 0, CSpoc 0x0000, LYEpoc 0x0001, REpoc 1, CEpoc 0x0101 =
  // 257 and progression 1, nine bytes instead of seven.
  extra.raw(Segment(0xFF5F, {0, 0, 0, 0, 1, 1, 0x01, 0x01, 1}));
  Chain c(Codestream(s, Cod(), extra.b));
  RunChain(c, 2);
  ASSERT_EQ(c.parsed.error, "");
  const CodestreamInfo& ci = *c.parsed.image();
  EXPECT_EQ(ci.components[256]->levels, 3);
  EXPECT_EQ(ci.components[256]->roiShift, 4);
  EXPECT_EQ(ci.components[256]->quantizationStyle, 1);
  ASSERT_EQ(ci.poc.size(), 1u);
  EXPECT_EQ(ci.poc[0].componentEnd, 257);
  EXPECT_EQ(ci.poc[0].layerEnd, 1);
}

TEST(HeaderDecoder, ReservedAndUnknownMarkersAreSkipped) {
  ReaderTraceCapture capture;
  // 0xFF30 is a bare marker without a length field, so the reader must go straight on to the next
  // marker. 0xFF70 does carry a length and is skipped by it.
  Chain c(Codestream(Siz(), Cod(), Writer().u16(0xFF30).raw(Segment(0xFF70, {1, 2, 3})).b));
  c.parameters.traceWarnings = 1;
  RunChain(c);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_TRUE(capture.Contains("Warning: Not recognized marker segment (0xFF70) in main header!"));
  // The skipped segment is reported but leaves no record among the header segments.
  EXPECT_FALSE(c.parsed.header->segments.Contains("UNKNOWN"));
}

TEST(HeaderDecoder, SizReconciliationWithImageHeader) {
  ReaderTraceCapture capture;
  Siz s;
  s.depths = {7, 7, 7, 7};
  // The image header box announces 3 components while SIZ lists 4. The box wins, and the mismatch
  // is traced rather than refused.
  Chain c(Jp2(Codestream(s), 64, 64, 3, 7));
  c.parameters.traceWarnings = 1;
  RunChain(c, 2);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.image()->componentCount, 3);
  EXPECT_TRUE(capture.Contains("Warning: Number of components is different in Image Header box and in SIZ marker segment"));
  EXPECT_TRUE(capture.Contains("Number of color components from SIZ marker segment is recognized as invalid"));

  // BPC 255: depths as SIZ gives them, no warning.
  ReaderTraceCapture quiet;
  s.depths = {7, 7, 9};
  // A BPC of 255 in the box means that depths vary by component, so the stored 9 in SIZ counts as
  // it stands and becomes 10 bits.
  Chain d(Jp2(Codestream(s), 64, 64, 3, 255));
  RunChain(d, 2);
  ASSERT_EQ(d.parsed.error, "");
  EXPECT_EQ(d.parsed.image()->components[2]->bitDepth, 10);
  EXPECT_TRUE(quiet.Lines().empty());

  // A bare codestream corrects the (empty) box record silently, also above 16 bits.
  ReaderTraceCapture bare;
  Siz big;
  big.width = 640;
  big.height = 480;
  big.depths = {19};
  Chain e(Codestream(big));
  RunChain(e, 2);
  ASSERT_EQ(e.parsed.error, "");
  // With no box to supply them, the width and height of the record are filled from SIZ.
  EXPECT_EQ(e.parsed.jp2->width, 640u);
  EXPECT_EQ(e.parsed.jp2->height, 480u);
  EXPECT_EQ(e.parsed.image()->maxBitDepth, 20);
  EXPECT_TRUE(bare.Lines().empty());
}

TEST(HeaderDecoder, CommentRegistrationZero) {
  ReaderTraceCapture capture;
  // Registration 0 marks binary data, so the payload is not taken as comment text even though it
  // happens to be readable.
  Chain c(Codestream(Siz(), Cod(), Segment(0xFF64, Writer().u16(0).str("bin").b)));
  RunChain(c, 2);
  ASSERT_EQ(c.parsed.error, "");
  EXPECT_EQ(c.parsed.header->comment, "");
  EXPECT_TRUE(capture.Contains("COM marker registered as 0x0 is unknown"));
}

TEST(CodestreamInfo, ColourTransformDepths) {
  Siz s;
  s.depths = {7, 7, 7};
  // With three 8-bit components, the reversible transform (wavelet 1) stores colour differences,
  // which need one bit more: 8, 9, 9. The irreversible one (wavelet 0) keeps 8 bits throughout.
  for (uint8_t wavelet : {1, 0}) {
    Cod c;
    c.mct = 1;
    c.wavelet = wavelet;
    Chain chain(Codestream(s, c));
    RunChain(chain);
    ASSERT_EQ(chain.parsed.error, "");
    EXPECT_EQ(chain.parsed.image()->GetComponentBitDepths(0),
              wavelet ? (std::vector<int32_t>{8, 9, 9}) : (std::vector<int32_t>{8, 8, 8}));
  }
  // Two components with MCT, and mixed wavelets through a COC.
  Cod c;
  c.mct = 1;
  s.depths = {7, 7};
  Chain two(Codestream(s, c));
  RunChain(two);
  // The header itself parses without error; the component count is refused only when the depths
  // are asked for.
  ASSERT_EQ(two.parsed.error, "");
  try {
    two.parsed.image()->GetComponentBitDepths(0);
    // Reached only if nothing was thrown, which would otherwise let the test pass unnoticed.
    ADD_FAILURE();
  } catch (const JP2Exception& e) {
    // Message returns a C string, so the text has to be compared with STREQ; EXPECT_EQ would
    // compare pointers.
    EXPECT_STREQ(e.Message(), "Invalid number of components for MCT");
  }
  s.depths = {7, 7, 7};
  // Component 1 switches to 9/7 while 0 and 2 stay on 5/3. One colour transform cannot serve both,
  // and this too surfaces at the query, not while parsing.
  Chain mixed(Codestream(s, c, Coc(1, 5, false, 0)));
  RunChain(mixed);
  ASSERT_EQ(mixed.parsed.error, "");
  try {
    mixed.parsed.image()->GetMctType(0);
    ADD_FAILURE();
  } catch (const JP2Exception& e) {
    EXPECT_STREQ(e.Message(), "Wavelet transformation and component transformation types are not coherent");
  }
}

TEST(CodestreamInfo, TileGridAndInheritance) {
  Siz s;
  s.width = 100;
  s.height = 60;
  s.tileWidth = 64;
  s.tileHeight = 32;
  s.depths = {7, 7, 7};
  s.dx = {1, 2, 1};
  Cod c;
  c.mct = 1;
  Chain chain(Codestream(s, c));
  RunChain(chain);
  ASSERT_EQ(chain.parsed.error, "");
  const CodestreamInfo& ci = *chain.parsed.image();
  // 100 / 64 and 60 / 32 both round up to 2, giving a 2 x 2 grid numbered row by row.
  ASSERT_EQ(ci.tileCount, 4);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(ci.tiles[t]->mctType, 1) << t;
  EXPECT_EQ(ci.tiles[1]->tileX, 1);
  EXPECT_EQ(ci.TileComponent(1, 1).width, 18);  // ceil(100/2) - ceil(64/2)
  // Tile 3 lies in the second row and is cut by the image edge: 60 - 32 = 28.
  EXPECT_EQ(ci.TileComponent(3, 0).height, 28);
  EXPECT_EQ(ci.GetMinDecompositionLevels(), 5);
  EXPECT_EQ(ci.tileOffsetX, 0);
  // A capability value without a name of its own yields a fallback text instead of an error.
  EXPECT_STREQ(GetCapabilitiesName(7), "Other");
  EXPECT_STREQ(GetCapabilitiesName(3), "2K Digital Cinema Profile");

  // Offsets: tile-component bounds follow T.800 B-12.
  Siz o;
  o.x0 = 5;
  // The width is counted from x0, so the image ends at 5 + 95 = 100 on the reference grid.
  o.width = 95;
  o.tx0 = 3;
  o.tileWidth = 40;
  o.dx = {2};
  Chain off(Codestream(o));
  RunChain(off);
  ASSERT_EQ(off.parsed.error, "");
  const CodestreamInfo& oi = *off.parsed.image();
  ASSERT_EQ(oi.tilesX, 3);  // ceil((100 - 3) / 40)
  // tile 0 spans 5..43: ceil(43/2) - ceil(5/2) = 22 - 3
  EXPECT_EQ(oi.TileComponent(0, 0).width, 22 - 3);
  // Tile 2 starts at 3 + 2 x 40 = 83 and is cut at 100: ceil(100/2) - ceil(83/2) = 8. Both edges
  // are rounded before subtracting; halving the span of 17 would give 9.
  EXPECT_EQ(oi.TileComponent(2, 0).width, 50 - 42);
}

}  // namespace
