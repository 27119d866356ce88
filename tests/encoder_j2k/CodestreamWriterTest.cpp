// Main header, tile-parts, TLM, COM, the JP2 wrapper and the output step; codestreams of
// empty code-blocks checked with the independent decoders (a flat image of the DC value).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "Tier2Fixture.h"
#include "core/vexaException.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/CodestreamWriter.h"
#include "encoder_j2k/Quantization.h"

namespace {

using tier2test::Geometry;
using tier2test::Image;

// Turns pairs of hex digits into bytes. Blanks and commas may stand between bytes but not inside a
// pair, so "FF4F 00" gives three bytes.
std::vector<uint8_t> Hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; *p;) {
    if (*p == ' ' || *p == ',') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    p += 2;
  }
  return out;
}

// Reads n bytes, at most 4, as a big-endian number, the byte order of codestream and JP2 fields.
// The caller makes sure that they exist.
uint32_t Be(const std::vector<uint8_t>& b, size_t at, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | b[at + i];
  return v;
}

// Plain byte search that does not step over segments, so it returns the first matching pair even
// inside a payload. Gives npos when there is none.
size_t Find(const std::vector<uint8_t>& b, uint16_t marker, size_t from = 0) {
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == marker >> 8 && b[i + 1] == (marker & 0xFF)) return i;
  }
  return std::string::npos;
}

// Five levels make six resolutions, which with three components give the 18 packets counted in the
// lossless header test. Exponent 6 means code-blocks of 64 x 64.
Geometry Example512() {
  Geometry g;
  g.width = g.height = 512;
  g.components = 3;
  g.levels = 5;
  g.cbwExponent = g.cbhExponent = 6;
  return g;
}

// Walks the tile-parts of a bare codestream: Isot, Psot and where each starts.
struct TilePart {
  uint32_t index, psot;
  size_t at;
};
std::vector<TilePart> TileParts(const std::vector<uint8_t>& b) {
  std::vector<TilePart> out;
  size_t at = Find(b, 0xFF90);
  // Psot counts from the first byte of the SOT marker, so adding it lands on the next tile-part.
  // The walk ends at the first position without a SOT, normally the EOC, and the + 12 keeps the
  // whole SOT segment inside the buffer.
  while (at != std::string::npos && at + 12 <= b.size() && Be(b, at, 2) == 0xFF90) {
    out.push_back({Be(b, at + 4, 2), Be(b, at + 6, 4), at});
    at += Be(b, at + 6, 4);
  }
  return out;
}

TEST(CodestreamWriterTest, LosslessMainHeaderOfTheExample) {
  Image image(Example512());
  const auto bytes = tier2test::Encode(image, true, false);
  // SIZ, COD, QCD and the start of TLM, byte for byte. Lengths leave out the marker: SIZ is 38 + 3
  // * 3 = 47 (002F), QCD is 2 + 1 + 16 = 19 (0013) for the 3 * 5 + 1 subbands. Each QCD byte is an
  // exponent shifted left by 3: 40 is 8 for LL, 48 is 9 for HL and LH, 50 is 10 for HH.
  const auto head = Hex(
      "FF4F FF51 002F 0000 00000200 00000200 00000000 00000000 00000200 00000200 00000000 00000000 0003"
      " 070101 070101 070101"
      " FF52 000C 04 00 0001 01 05 04 04 00 01"
      " FF5C 0013 40 40 48 48 50 48 48 50 48 48 50 48 48 50 48 48 50"
      // One tile: 32-bit entries, so the segment is 8 bytes long (see WriteTlm).
      " FF55 0008 00 40");
  // The 4 bytes after the fixed part are the only TLM entry; it depends on the packet data and is
  // compared with Psot instead of a constant.
  ASSERT_GT(bytes.size(), head.size() + 4);
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + head.size()), head);
  const uint32_t psot = Be(bytes, head.size(), 4);
  const size_t sot = head.size() + 4;
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + sot, bytes.begin() + sot + 6), Hex("FF90 000A 0000"));
  EXPECT_EQ(Be(bytes, sot + 6, 4), psot);
  // Tile-part 0 of 1, followed directly by SOD. The SOT segment and SOD make up the 14 bytes in
  // the Psot sum below.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + sot + 10, bytes.begin() + sot + 14), Hex("00 01 FF93"));
  // 18 packets of empty code-blocks: each 1 bit + padding, then EPH.
  EXPECT_EQ(psot, 14u + 18u * 3u);
  // The 2 extra bytes are the EOC marker, which Psot does not cover.
  EXPECT_EQ(sot + psot + 2, bytes.size());
  EXPECT_EQ(Be(bytes, bytes.size() - 2, 2), 0xFFD9u);

  // Single-buffer layout writes the same stream.
  Image again(Example512());
  EXPECT_EQ(tier2test::Encode(again, false, false), bytes);
}

TEST(CodestreamWriterTest, LossyQuantisationAndComponentTransformFlags) {
  Geometry g = Example512();
  g.lossless = false;
  g.quality = 30.0f;
  Image image(g);
  const auto b = tier2test::Encode(image, true, false);
  const size_t cod = Find(b, 0xFF52), qcd = Find(b, 0xFF5C);
  // Marker, length, Scod, progression order and layer count fill the first 8 bytes, so the
  // component transform flag is at 8 and the wavelet kind at 13.
  EXPECT_EQ(b[cod + 8], 1);   // RCT/ICT on for 3 components
  EXPECT_EQ(b[cod + 13], 0);  // 9/7
  // 2 + 1 + 2 * 16 = 35: lossy steps take two bytes per subband, where the reversible path takes
  // one.
  EXPECT_EQ(Be(b, qcd + 2, 2), 0x23u);
  // Two guard bits in the top three bits (0x40) plus style 2, a step of its own for each subband.
  EXPECT_EQ(b[qcd + 4], 0x42);
  // The array belongs to the caller and is released with std::free.
  uint16_t* steps = GetQuantizationSteps(5, 30.0f, 8);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(Be(b, qcd + 5 + 2 * i, 2), steps[i]) << i;
  std::free(steps);

  // The colour space goes with the component layout: 16 is sRGB, 17 greyscale, 18 sYCC. Subsampled
  // components switch the transform off by themselves, while noMCT switches it off and leaves the
  // image sRGB.
  const struct {
    int components;
    std::vector<int> xr, yr;
    bool noMCT;
    int mct;
    uint32_t enumCS;
  } cases[] = {
      {3, {}, {}, false, 1, 16}, {3, {}, {}, true, 0, 16}, {1, {}, {}, false, 0, 17},
      {3, {1, 2, 2}, {1, 2, 2}, false, 0, 18},  // 4:2:0
  };
  for (const auto& c : cases) {
    Geometry s;
    s.width = 33;
    s.height = 35;
    s.components = c.components;
    s.xrsiz = c.xr;
    s.yrsiz = c.yr;
    s.noMCT = c.noMCT;
    Image img(s);
    const auto jp2 = tier2test::Encode(img, true, true);
    ASSERT_GE(jp2.size(), 85u);
    // Signature box 12, file type box 20, header box 45 and the 8-byte head of the codestream box
    // add up to 85. The colour space number is the last field before that head, so it starts at 85
    // - 8 - 4 = 73.
    const size_t at = 85;  // codestream start
    const std::vector<uint8_t> cs(jp2.begin() + at, jp2.end());
    EXPECT_EQ(cs[Find(cs, 0xFF52) + 8], c.mct) << c.components;
    EXPECT_EQ(Be(jp2, 73, 4), c.enumCS) << c.components;
    for (int k = 0; k < c.components; ++k) {
      // SOC and the SIZ marker take 4 bytes, the fields up to the component count 38, then each
      // component has depth, XRsiz and YRsiz. For k = 1 the two factors are at 46 and 47.
      EXPECT_EQ(cs[4 + 38 + 3 * k + 1], c.xr.empty() ? 1 : c.xr[k]);
      EXPECT_EQ(cs[4 + 38 + 3 * k + 2], c.yr.empty() ? 1 : c.yr[k]);
    }
  }
}

TEST(CodestreamWriterTest, JP2BoxesOfAGreyImage) {
  Geometry g;
  g.width = 17;
  g.height = 1;
  g.bitDepth = 12;
  Image image(g);
  const auto bare = tier2test::Encode(image, true, false);
  Image again(g);
  const auto jp2 = tier2test::Encode(again, true, true);
  char lbox[9];
  // The codestream box length includes its own 8-byte head. It is the one value that depends on
  // the encoded data, so it is formatted in and the rest stays literal.
  std::snprintf(lbox, sizeof lbox, "%08X", static_cast<unsigned>(8 + bare.size()));
  // The image header box stores height before width (1, then 0x11 = 17) and the depth less one (0B
  // for 12 bits). The outer 2D = 45 is its own 8 bytes plus 22 and 15 for the two boxes inside.
  const auto head = Hex((std::string("0000000C 6A502020 0D0A870A"
                                     " 00000014 66747970 6A703220 00000000 6A703220"
                                     " 0000002D 6A703268"
                                     " 00000016 69686472 00000001 00000011 0001 0B 07 00 00"
                                     " 0000000F 636F6C72 01 00 00 00000011 ") +
                         lbox + " 6A703263")
                            .c_str());
  ASSERT_EQ(jp2.size(), 85 + bare.size());
  EXPECT_EQ(std::vector<uint8_t>(jp2.begin(), jp2.begin() + 85), head);
  // The wrapper only goes in front; the codestream itself must not change.
  EXPECT_EQ(std::vector<uint8_t>(jp2.begin() + 85, jp2.end()), bare);
}

TEST(CodestreamWriterTest, CommentMarker) {
  const std::string text = "made by the encoder tests";
  vexaEncoderJ2kComment_t comment{reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())};
  Geometry g;
  Image a(g), b(g), c(g);
  const auto with = tier2test::Encode(a, true, false, &comment);
  const auto without = tier2test::Encode(b, true, false);
  const size_t com = Find(with, 0xFF64);
  ASSERT_NE(com, std::string::npos);
  // Lcom counts itself and the two-byte Rcom: the 25 characters give 29. With the marker the
  // segment adds text + 6 bytes to the stream.
  EXPECT_EQ(Be(with, com + 2, 2), text.size() + 4);
  EXPECT_EQ(Be(with, com + 4, 2), 1u);
  EXPECT_EQ(std::string(with.begin() + com + 6, with.begin() + com + 6 + text.size()), text);
  EXPECT_EQ(com + 6 + text.size(), Find(with, 0xFF55));  // COM comes right before TLM
  EXPECT_EQ(with.size(), without.size() + text.size() + 6);

  // A comment of length 0 leaves out the whole marker instead of writing an empty one.
  vexaEncoderJ2kComment_t empty{reinterpret_cast<const uint8_t*>(""), 0};
  EXPECT_EQ(tier2test::Encode(c, true, false, &empty), without);

  // Lcom is 16 bits: 65531 bytes are the most a COM marker takes.
  std::vector<uint8_t> big(65532, 'x');
  vexaEncoderJ2kComment_t tooLong{big.data(), 65532};
  Image d(g);
  // Caught by hand because the status is checked as well as the type. 65532 + 4 = 65536 no longer
  // fits in Lcom.
  try {
    tier2test::Encode(d, true, false, &tooLong);
    ADD_FAILURE() << "a 65532-byte comment was written";
  } catch (const vexaException& e) {
    EXPECT_EQ(e.GetStatus(), VEXA_INVALID_VALUE);
  }
  // One byte less brings Lcom to exactly 65535, the largest value it can hold.
  vexaEncoderJ2kComment_t longest{big.data(), 65531};
  Image e(g);
  const auto ok = tier2test::Encode(e, true, false, &longest);
  EXPECT_EQ(Be(ok, Find(ok, 0xFF64) + 2, 2), 65535u);
  // A null pointer is refused as soon as the length is not 0.
  vexaEncoderJ2kComment_t noText{nullptr, 4};
  EXPECT_THROW(ValidateEncoderComment(&noText), vexaException);
}

TEST(CodestreamWriterTest, TlmSwitchesToWideEntriesForLongTileParts) {
  Geometry g;
  g.width = 64;
  g.height = 32;
  g.tileWidth = g.tileHeight = 32;
  g.levels = 0;
  Image image(g);
  // One code-block of tile 1 with 70000 bytes (content irrelevant here).
  image.gathered.assign(70001, 0x11);
  // Taken by reference so that the changes reach the encoder. The data pointer set below refers to
  // image.gathered, which must therefore not be resized before Encode.
  Codeblock& cb = image.codeblocks[image.grid.tiles[1].codeblockOffset];
  cb.passes = 1;
  cb.length = 70000;
  cb.gathered = image.gathered.data();
  const auto b = tier2test::Encode(image, true, false);
  const size_t tlm = Find(b, 0xFF55);
  // Two tiles at 4 bytes each. A single Psot above 65535 widens the entries of every tile, not
  // just its own.
  EXPECT_EQ(Be(b, tlm + 2, 2), 4u + 2 * 4u);
  // Byte 4 is the marker's index and byte 5 the entry size; 0x40 stands for 32-bit lengths without
  // tile numbers.
  EXPECT_EQ(b[tlm + 5], 0x40);
  const auto parts = TileParts(b);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(Be(b, tlm + 6, 4), parts[0].psot);
  EXPECT_EQ(Be(b, tlm + 10, 4), parts[1].psot);
  // Strictly greater, since the tile-part headers and packet header come on top of the 70000
  // bytes.
  EXPECT_GT(parts[1].psot, 70000u);
}

// 16-bit entries: at most 32765 per marker, so 32800 tiles take a full marker and one of 35.
TEST(CodestreamWriterTest, TlmSplitsIntoNumberedMarkers) {
  // Tiles of 1 x 1 on a 32800 x 1 image give one tile per sample.
  Geometry g = tier2test::MakeGeometry(32800, 1, 1, 8, 1, 1, 0, 3, 3);
  Image image(g);
  const auto b = tier2test::Encode(image, false, false);
  const size_t first = Find(b, 0xFF55);
  ASSERT_NE(first, std::string::npos);
  // 4 + 65530 = 65534 still fits in the 16-bit length; one more entry would make it 65536.
  EXPECT_EQ(Be(b, first + 2, 2), 4u + 2u * 32765u);
  EXPECT_EQ(b[first + 4], 0);
  EXPECT_EQ(b[first + 5], 0x00);
  // The length field does not count the 2 marker bytes, hence the extra 2. The same step from the
  // second TLM must land on the first SOT.
  const size_t second = first + 2 + Be(b, first + 2, 2);
  EXPECT_EQ(Be(b, second, 2), 0xFF55u);
  EXPECT_EQ(Be(b, second + 2, 2), 4u + 2u * 35u);
  // Ztlm counts up from 0 over the markers, so a reader can put them in order.
  EXPECT_EQ(b[second + 4], 1);
  const size_t tiles = second + 2 + Be(b, second + 2, 2);
  EXPECT_EQ(Be(b, tiles, 2), 0xFF90u);
  const auto parts = TileParts(b);
  ASSERT_EQ(parts.size(), 32800u);
  EXPECT_EQ(parts.back().index, 32799u);
  // Entries start 6 bytes into the segment, so the last of the 35 is at index 34. It must belong
  // to tile 32799, which shows that the numbering carries over the split.
  EXPECT_EQ(Be(b, second + 6 + 2 * 34, 2), parts.back().psot);
}

TEST(CodestreamWriterTest, OutputOverflowFlag) {
  for (bool jp2 : {false, true}) {
    Geometry g;
    Image image(g);
    const auto expected = tier2test::Encode(image, true, jp2);
    // An exact fit, one byte too few, and 84, which is one byte short of the JP2 header part.
    for (uint64_t capacity : {expected.size(), expected.size() - 1, uint64_t{84}}) {
      Image img(g);
      const int count = 2 + (g.levels + 1);
      std::unique_ptr<CodestreamBuffer[]> buffers(new CodestreamBuffer[count]);
      Tier2Encode(buffers.get(), count, img.grid, g.levels, 1, 1.0f, 1, 8, nullptr);
      // What fits: the header part (JP2), then whole buffers in order up to the first that
      // does not.
      uint64_t written = jp2 ? 85 : 0;
      // Has to run before WriteEncoderOutput, which resets the lengths. The sum stops at the first
      // buffer that does not fit, even if a later, smaller one would.
      for (int i = 0; i < count && written + buffers[i].Length() <= capacity; ++i) written += buffers[i].Length();
      // If even the header part does not fit, nothing at all is written.
      if (jp2 && capacity < 85) written = 0;
      // The spare byte makes out[written] readable even when written equals the capacity, and the
      // 0xEE filling shows any write past the expected end.
      std::vector<uint8_t> out(capacity + 1, 0xEE);
      vexaEncoderJ2kOutput_t output{out.data(), capacity, 0, jp2 ? uint8_t{0} : uint8_t{1}};
      WriteEncoderOutput(buffers.get(), count, img.grid, 8, jp2, &output);
      for (int i = 0; i < count; ++i) EXPECT_EQ(buffers[i].Length(), 0);  // reset either way
      if (capacity == expected.size()) {
        EXPECT_EQ(output.overflow, 0);
        EXPECT_EQ(output.size, expected.size());
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + expected.size()), expected);
      } else {
        EXPECT_EQ(output.overflow, 1) << capacity;
        // On overflow the size is what was really written, not what would have been needed.
        EXPECT_EQ(output.size, written) << capacity;
        EXPECT_EQ(out[written], 0xEE);  // nothing of the buffer that did not fit
      }
    }
  }
}

// Edge tiles whose tile-component is too small for some resolutions: those packets are
// not written, and Psot and the TLM count only what was.
TEST(CodestreamWriterTest, EmptyResolutionsHaveNoPackets) {
  Geometry g;
  g.width = 34;  // last tile of each row 1 wide at x = 33
  g.height = 9;
  g.tileWidth = 11;
  g.tileHeight = 8;
  g.levels = 5;
  Image image(g);
  int expected = 0;
  // Each present resolution of the single component has one packet, so the sum is the number of
  // EPH markers to look for.
  for (int t = 0; t < image.grid.tileCount; ++t) {
    for (int r = 0; r <= g.levels; ++r) expected += IsResolutionPresent(image.grid, t, 0, g.levels, r);
  }
  // Makes sure that the geometry really has empty resolutions: 4 x 2 tiles with 6 resolutions
  // would give 48 packets if none were missing.
  EXPECT_LT(expected, image.grid.tileCount * (g.levels + 1));
  // Tile 3 is the column x = 33: ceil(33 / 2^s) < ceil(34 / 2^s) only for s = 0.
  EXPECT_TRUE(IsResolutionPresent(image.grid, 3, 0, 5, 5));
  // Resolution 4 has s = 1: ceil(33 / 2) and ceil(34 / 2) are both 17, so no column is left.
  EXPECT_FALSE(IsResolutionPresent(image.grid, 3, 0, 5, 4));
  EXPECT_FALSE(IsResolutionPresent(image.grid, 3, 0, 5, 0));
  // Tile 2 spans x = 22 to 33 and survives even s = 5: ceil(22 / 32) = 1 is below ceil(33 / 32) =
  // 2.
  EXPECT_TRUE(IsResolutionPresent(image.grid, 2, 0, 5, 0));
  for (bool perPacket : {true, false}) {
    Image img(g);
    const auto b = tier2test::Encode(img, perPacket, false);
    int eph = 0;
    // Every packet ends in an EPH marker (FF92), and empty code-blocks add no data that could hold
    // the same pair.
    for (size_t i = 0; i + 1 < b.size(); ++i) eph += b[i] == 0xFF && b[i + 1] == 0x92;
    EXPECT_EQ(eph, expected);
    const auto parts = TileParts(b);
    ASSERT_EQ(parts.size(), static_cast<size_t>(img.grid.tileCount));
    const size_t tlm = Find(b, 0xFF55);
    // The tile-parts are short, so the TLM has 16-bit entries, in tile order.
    for (size_t t = 0; t < parts.size(); ++t) EXPECT_EQ(Be(b, tlm + 6 + 2 * t, 2), parts[t].psot);
    EXPECT_EQ(parts.back().at + parts.back().psot + 2, b.size());
  }
}

// ---- Independent decoders -------------------------------------------------------------

struct DecodeCase {
  const char* name;
  Geometry g;
};

std::vector<DecodeCase> DecodeCases() {
  std::vector<DecodeCase> cases;
  // Sizes come first, then components, depth, tile size, levels and one exponent for both
  // code-block sides. Tile size 0 is used for the cases without tiling.
  auto add = [&](const char* name, int w, int h, int c, int depth, int tw, int th, int levels, int cb,
                 std::vector<int> xr = {}, std::vector<int> yr = {}, bool lossless = true) {
    Geometry g = tier2test::MakeGeometry(w, h, c, depth, tw, th, levels, cb, cb, xr, yr);
    g.lossless = lossless;
    cases.push_back({name, g});
  };
  add("1x1 grey", 1, 1, 1, 8, 0, 0, 0, 3);
  add("1x17 grey 12-bit", 1, 17, 1, 12, 0, 0, 1, 4);
  add("17x1 RGB", 17, 1, 3, 8, 0, 0, 5, 5);
  add("33x35 RGB 16-bit", 33, 35, 3, 16, 0, 0, 5, 6);
  add("65x63 tiles 17x16, 5 levels", 65, 63, 1, 8, 17, 16, 5, 3);
  add("34x9 1-wide last tiles, 5 levels", 34, 9, 3, 8, 11, 8, 5, 4);
  // Odd sizes force rounding in the subsampled planes: 35 x 33 gives chroma of 18 x 17.
  add("35x33 4:2:0 odd", 35, 33, 3, 8, 0, 0, 3, 4, {1, 2, 2}, {1, 2, 2});
  add("35x33 4:2:2 tiled", 35, 33, 3, 8, 16, 16, 2, 4, {1, 2, 2}, {1, 1, 1});
  add("40x24 lossy RGB", 40, 24, 3, 8, 0, 0, 3, 4, {}, {}, false);
  return cases;
}

// Decoded samples of the raw (little-endian, planar) output must all be the DC value. A
// decoder may turn sYCC components back into full-size RGB (JP2 colour box 18).
void ExpectFlat(const std::vector<uint8_t>& raw, const Geometry& g, const std::string& what) {
  size_t samples = 0;
  for (int c = 0; c < g.components; ++c) {
    const int dx = g.xrsiz.empty() ? 1 : g.xrsiz[c], dy = g.yrsiz.empty() ? 1 : g.yrsiz[c];
    // Subsampled planes round up. For 35 x 33 in 4:2:0 that is 1155 + 2 * 306 = 1767 samples.
    samples += static_cast<size_t>((g.width + dx - 1) / dx) * ((g.height + dy - 1) / dy);
  }
  const int bytes = g.bitDepth > 8 ? 2 : 1;
  const size_t full = static_cast<size_t>(g.width) * g.height * g.components;
  // The larger size is accepted only when it matches exactly, 3465 samples in the same example;
  // any other size fails the check below.
  if (raw.size() == full * bytes) samples = full;
  ASSERT_EQ(raw.size(), samples * bytes) << what;
  // With no coefficients the level shift alone remains, which is half the range: 128 at 8 bits,
  // 2048 at 12.
  const uint32_t dc = 1u << (g.bitDepth - 1);
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t v = bytes == 2 ? (raw[2 * i + 1] << 8 | raw[2 * i]) : raw[i];
    ASSERT_EQ(v, dc) << what << " sample " << i;
  }
}

TEST(CodestreamInteropTest, EmptyCodeblocksDecodeToTheDCValue) {
  const bool opj = tier2test::HaveTool("opj_decompress"), grk = tier2test::HaveTool("grk_decompress");
  if (!opj && !grk) GTEST_SKIP() << "no independent decoder installed";
  for (const DecodeCase& c : DecodeCases()) {
    for (bool jp2 : {false, true}) {
      Image image(c.g);
      // Pairs each container with one buffer layout, so two runs per case cover both without
      // testing all four combinations.
      const auto bytes = tier2test::Encode(image, !jp2, jp2);  // both layouts
      const std::string in = tier2test::TempPath(jp2 ? "in.jp2" : "in.j2k");
      const std::string out = tier2test::TempPath("out.rawl");
      tier2test::WriteFile(in, bytes);
      std::string log;
      if (opj) {
        ASSERT_EQ(tier2test::Run("opj_decompress -i " + in + " -o " + out, &log), 0) << c.name << "\n" << log;
        ExpectFlat(tier2test::ReadFile(out), c.g, std::string("opj ") + c.name);
        // Both tools write to the same path. Removing the file keeps a decoder that wrote nothing
        // from passing on the output of the one before.
        std::remove(out.c_str());
      }
      if (grk) {
        ASSERT_EQ(tier2test::Run("grk_decompress -H 1 -i " + in + " -o " + out, &log), 0) << c.name << "\n" << log;
        ExpectFlat(tier2test::ReadFile(out), c.g, std::string("grk ") + c.name);
        std::remove(out.c_str());
      }
      std::remove(in.c_str());
    }
  }
}

TEST(CodestreamInteropTest, DumpReadsHeaderTlmAndComment) {
  if (!tier2test::HaveTool("opj_dump")) GTEST_SKIP() << "opj_dump not installed";
  Geometry g;
  g.width = 65;
  g.height = 63;
  g.components = 3;
  g.tileWidth = 32;
  g.tileHeight = 32;
  g.levels = 3;
  g.cbwExponent = 4;
  g.cbhExponent = 5;
  const std::string text = "hello";
  vexaEncoderJ2kComment_t comment{reinterpret_cast<const uint8_t*>(text.data()), 5};
  Image image(g);
  const std::string in = tier2test::TempPath("dump.j2k");
  // An exit status of 0 from the dump also shows that the tool accepts the COM and TLM segments,
  // which the strings below do not mention.
  tier2test::WriteFile(in, tier2test::Encode(image, true, false, &comment));
  std::string log;
  ASSERT_EQ(tier2test::Run("opj_dump -i " + in, &log), 0) << log;
  std::remove(in.c_str());
  // Derived values: 65 x 63 in tiles of 32 gives 3 x 2 tiles, and 3 levels give 4 resolutions.
  // csty 0x4 is the EPH flag, qmfbid 1 the reversible wavelet and qntsty 0 no quantisation.
  for (const char* expect : {"x1=65, y1=63", "tdx=32, tdy=32", "tw=3, th=2", "numcomps=3", "csty=0x4",
                             "prg=0", "numlayers=1", "mct=1", "numresolutions=4", "cblkw=2^4", "cblkh=2^5",
                             "qmfbid=1", "qntsty=0", "numgbits=2"}) {
    EXPECT_NE(log.find(expect), std::string::npos) << expect << "\n" << log;
  }
}

}  // namespace
