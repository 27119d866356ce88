// Decode options through the entry points: windows, reduced resolution, pass truncation and byte
// budgets; and the parallel tile loop giving the same bits with any thread count and tiles in
// flight, also under deferred streams and shuffled lane order; tiles in groups as one at a time.
#include <gtest/gtest.h>

#include <cmath>

#include "DecoderJ2kFixture.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

using namespace dectest;

// A crop of an image.
Image Crop(const Image& im, int x0, int y0, int w, int h) {
  // Starting from a copy keeps the component count and the other fields, so only the size and the
  // planes are replaced. Nothing is clamped here: the caller must keep x0 + w within im.width and
  // y0 + h within im.height.
  Image out = im;
  out.width = w;
  out.height = h;
  for (int c = 0; c < im.components; ++c) {
    out.planes[c].assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
      // Each side has its own row stride, w for the crop and im.width for the source. For a crop
      // at (5, 7) of a 130 wide image the first sample comes from index 7 * 130 + 5 = 915.
      for (int x = 0; x < w; ++x) out.planes[c][static_cast<size_t>(y) * w + x] = im.planes[c][static_cast<size_t>(y + y0) * im.width + x + x0];
    }
  }
  return out;
}

// One figure over the samples of all components together, with a peak of 255, so it suits 8-bit
// images. Every sample off by one gives 10 * log10(65025), about 48.1 dB. Identical images would
// divide by zero and get 99 instead. The loops follow a, so b must have at least as many
// components and samples.
double Psnr(const Image& a, const Image& b) {
  double squares = 0;
  size_t n = 0;
  for (int c = 0; c < a.components; ++c) {
    for (size_t i = 0; i < a.planes[c].size(); ++i, ++n) squares += std::pow(a.planes[c][i] - b.planes[c][i], 2.0);
  }
  return squares == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 * n / squares);
}

struct DecodeOptionsTest : testing::Test {
  // A skip or a failed assertion here keeps the test body from running, so the tests can use both
  // streams without checking them again.
  void SetUp() override {
    if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
    source = MakeImage(130, 90, 3, 8, 3);
    // 5 x 3 tiles with tile-parts, 4 layers.
    stream = EncodeWithTool("opj_compress", source, "-t 32,32 -TP R -n 4 -r 8,4,2,1");
    // With no -r the coding is lossless, which lets tests compare with the source itself. Tiles of
    // 48 x 40 make a 3 x 3 grid with borders at x = 48 and 96 and at y = 40 and 80.
    lossless = EncodeWithTool("opj_compress", source, "-t 48,40 -n 4");
    ASSERT_FALSE(stream.empty());
    ASSERT_FALSE(lossless.empty());
  }
  // Takes a plain function pointer, so the lambdas passed in must not capture anything.
  static DecodeOptions With(void (*set)(vexaDecoderJ2kDynamicParameters_t&)) {
    DecodeOptions o;
    o.useDynamic = true;
    set(o.dynamic);
    return o;
  }
  Image source;
  std::vector<uint8_t> stream, lossless;
};

TEST_F(DecodeOptionsTest, WindowsAreCropsOfTheWholeImage) {
  const Decoded whole = Decode(lossless);
  ASSERT_EQ(whole.status, VEXA_OK);
  // The later crops are cut from the source and not from this decoding, which is only valid once
  // the two are known to be equal.
  ASSERT_EQ(MaxDifference(whole.image, source), 0);
  struct Window {
    uint32_t x, y, w, h;
    int cx, cy, cw, ch;  // the crop expected (cw 0: refused)
  };
  // A window with a zero width or height counts as no window, so 7 x 0 gives the whole image. (47,
  // 39) with 3 x 3 samples touches the four tiles that meet at (48, 40). The 500 x 500 window is
  // clamped to 130 - 100 by 90 - 60, which is 30 x 30. A window starting at column 130 is already
  // past the last one, 129, and is refused.
  for (const Window& w : {Window{0, 0, 0, 0, 0, 0, 130, 90}, Window{0, 0, 130, 90, 0, 0, 130, 90},
                          Window{5, 7, 40, 30, 5, 7, 40, 30}, Window{47, 39, 3, 3, 47, 39, 3, 3},
                          Window{100, 60, 500, 500, 100, 60, 30, 30}, Window{0, 0, 7, 0, 0, 0, 130, 90},
                          Window{130, 0, 10, 10, 0, 0, 0, 0}, Window{4000, 4000, 10, 10, 0, 0, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << w.x << "," << w.y << " " << w.w << "x" << w.h);
    DecodeOptions o;
    o.useDynamic = true;
    o.dynamic.windowX0 = w.x;
    o.dynamic.windowY0 = w.y;
    o.dynamic.windowWidth = w.w;
    o.dynamic.windowHeight = w.h;
    const Decoded d = Decode(lossless, o);
    if (w.cw == 0) {
      EXPECT_EQ(d.status, VEXA_INVALID_VALUE);
      continue;
    }
    ASSERT_EQ(d.status, VEXA_OK);
    EXPECT_EQ(d.report.width, static_cast<uint32_t>(w.cw));
    EXPECT_EQ(d.report.height, static_cast<uint32_t>(w.ch));
    EXPECT_EQ(MaxDifference(d.image, Crop(source, w.cx, w.cy, w.cw, w.ch)), 0);
  }
}

TEST_F(DecodeOptionsTest, ReducedResolutionAgreesWithOpjDecompress) {
  if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
  for (int discard = 1; discard <= 3; ++discard) {  // of the stream's 3 levels
    SCOPED_TRACE(discard);
    DecodeOptions o;
    o.useDynamic = true;
    // This parameter counts the resolutions kept, while -r of opj_decompress counts those
    // discarded. The stream has 4 resolutions, so discarding 1 keeps 3, and discarding 3 keeps
    // only the lowest.
    o.dynamic.resolutionLevels = static_cast<uint32_t>(4 - discard);
    const Decoded d = Decode(lossless, o);
    ASSERT_EQ(d.status, VEXA_OK);
    Image reference;
    ASSERT_TRUE(DecodeWithTool("opj_decompress", lossless, ".j2k", "-r " + std::to_string(discard), &reference));
    EXPECT_EQ(MaxDifference(d.image, reference), 0) << d.image.width << "x" << d.image.height << " vs " << reference.width << "x" << reference.height;
  }
  // The window of two discarded levels is halved twice, rounding up: (101, 33, 50, 50) shows
  // (26, 9, 13, 13) of the reduced image.
  DecodeOptions reduced;
  reduced.useDynamic = true;
  reduced.dynamic.resolutionLevels = 2;
  const Decoded full = Decode(lossless, reduced);
  // The same options go on with a window added, so the full reduced image has to be decoded before
  // this point to serve as the source of the crop.
  reduced.dynamic.windowX0 = 101;
  reduced.dynamic.windowY0 = 33;
  reduced.dynamic.windowWidth = 50;
  reduced.dynamic.windowHeight = 50;
  const Decoded window = Decode(lossless, reduced);
  ASSERT_EQ(window.status, VEXA_OK);
  // 130 columns halve to 65 and then, rounding up, to 33. The clamped width expected below depends
  // on this.
  ASSERT_EQ(full.image.width, 33);
  EXPECT_EQ(window.report.width, 7u);  // 13 wide, clamped at the reduced image's edge (33 - 26)
  // The size is halved by itself, 50 to 25 to 13. Taking it from the rounded end row instead, 83 /
  // 4 up to 21, would give 21 - 9 = 12.
  EXPECT_EQ(window.report.height, 13u);
  EXPECT_EQ(MaxDifference(window.image, Crop(full.image, 26, 9, 7, 13)), 0);
}

TEST_F(DecodeOptionsTest, PassesAndByteBudgetsTruncate) {
  const Decoded full = Decode(stream);
  ASSERT_EQ(full.status, VEXA_OK);
  const double fullPsnr = Psnr(full.image, source);
  // The unary plus turns each lambda into a plain function pointer. Without it the elements would
  // have different types and the list could not be deduced. Eight bit-planes take 1 + 3 * 7 = 22
  // passes, as the first has a cleanup pass only; 30 is a limit beyond that.
  for (auto set : {+[](vexaDecoderJ2kDynamicParameters_t& p) { p.decodePasses = 22; },
                   +[](vexaDecoderJ2kDynamicParameters_t& p) { p.decodePasses = 30; }}) {
    const Decoded d = Decode(stream, With(set));
    ASSERT_EQ(d.status, VEXA_OK);
    EXPECT_EQ(MaxDifference(d.image, full.image), 0) << "every pass of an 8-bit image";
  }
  const Decoded few = Decode(stream, With([](vexaDecoderJ2kDynamicParameters_t& p) { p.decodePasses = 10; }));
  ASSERT_EQ(few.status, VEXA_OK);
  // The upper bound shows that the limit took effect, and the lower one that the shortened
  // decoding still resembles the source.
  EXPECT_LT(Psnr(few.image, source), fullPsnr);
  EXPECT_GT(Psnr(few.image, source), 12.0);

  const uint64_t budget = stream.size() / 3;
  DecodeOptions o;
  o.useDynamic = true;
  o.dynamic.truncationLength = budget;
  const Decoded cut = Decode(stream, o);
  ASSERT_EQ(cut.status, VEXA_OK);
  EXPECT_LE(cut.report.codestreamBytes, budget);
  EXPECT_LT(Psnr(cut.image, source), fullPsnr);
  EXPECT_GT(Psnr(cut.image, source), 15.0);
  // The length budget is cleared so that the rate alone limits the next decoding.
  o.dynamic.truncationLength = 0;
  o.dynamic.truncationRate = 2.0f;  // bits per sample of the largest depth
  const Decoded rate = Decode(stream, o);
  ASSERT_EQ(rate.status, VEXA_OK);
  // 130 * 90 pixels at 2 bits are 23400 bits or 2925 bytes, with 2 bytes of slack. The three
  // components do not multiply the budget.
  EXPECT_LE(rate.report.codestreamBytes, 130u * 90 * 2 / 8 + 2);
}

TEST_F(DecodeOptionsTest, ThreadsAndTilesInFlightGiveTheSameBits) {
  struct Variant {
    uint32_t threads;
    uint8_t sequential;
    bool deferred, shuffled;
  };
  // No limits, a pass limit, a byte budget, and a reduced window: each set changes which data the
  // tile loop has to handle.
  for (auto set : {+[](vexaDecoderJ2kDynamicParameters_t&) {},
                   +[](vexaDecoderJ2kDynamicParameters_t& p) { p.decodePasses = 7; },
                   +[](vexaDecoderJ2kDynamicParameters_t& p) { p.truncationLength = 3000; },
                   +[](vexaDecoderJ2kDynamicParameters_t& p) {
                     p.resolutionLevels = 3;
                     p.windowX0 = 9;
                     p.windowY0 = 17;
                     p.windowWidth = 61;
                     p.windowHeight = 40;
                   }}) {
    DecodeOptions o = With(set);
    o.dynamic.tier2Threads = 1;
    // One thread with the other settings at their defaults is the reference for every variant of
    // this option set.
    const Decoded one = Decode(stream, o);
    ASSERT_EQ(one.status, VEXA_OK);
    // A thread count of 0 leaves the choice to the decoder's default.
    for (const Variant v : {Variant{2, 0, false, false}, Variant{3, 0, false, false}, Variant{0, 0, false, false},
                            Variant{3, 1, false, false}, Variant{3, 0, true, false}, Variant{1, 0, false, true},
                            Variant{3, 0, true, true}}) {
      SCOPED_TRACE(testing::Message() << v.threads << " threads, sequential " << int(v.sequential) << ", deferred "
                                      << v.deferred << ", shuffled " << v.shuffled);
#if defined(VEXA_USE_CUDA)
      // The stream and lane controls come from the CPU test aids, which are included only in
      // builds without CUDA, so variants that need them are passed over here.
      if (v.deferred || v.shuffled) continue;
#else
      vexa::cpu::test::SetDeferredStreams(v.deferred);
      vexa::cpu::test::SetLaneOrder(v.shuffled ? vexa::cpu::test::LaneOrder::Shuffled
                                               : vexa::cpu::test::LaneOrder::Forward, 11);
#endif
      // Copied from o so that the option set under test stays in force and only the scheduling
      // differs.
      DecodeOptions variant = o;
      variant.dynamic.tier2Threads = v.threads;
      variant.sequentialTiles = v.sequential;
      const Decoded d = Decode(stream, variant);
#if !defined(VEXA_USE_CUDA)
      // This has to come before the assertions: a failed ASSERT_EQ leaves the test at once, and
      // the deferred or shuffled mode would then carry over into later tests.
      vexa::cpu::test::Reset();
#endif
      ASSERT_EQ(d.status, VEXA_OK);
      EXPECT_EQ(MaxDifference(d.image, one.image), 0);
      EXPECT_EQ(d.report.codeblocks, one.report.codeblocks);
    }
  }
}

// Tiles one at a time (one tile in flight: its own wavelet and post-processing launches) and
// groups of tiles (the wavelet of a group's tiles and their post-processing each in one call)
// give the same bits, over odd tile sizes, image and tile offsets, subsampling, both filters and
// several levels, with one thread and with the default three.
TEST(TileGroups, DecodeLikeTilesOneAtATime) {
  struct Case {
    const char* tool;
    int width, height, components;
    const char* options;
  };
  const Case cases[] = {
      {"opj_compress", 130, 90, 3, "-t 33,21 -d 1,1 -T 0,1 -n 3"},
      {"opj_compress", 100, 80, 3, "-I -t 48,40 -d 7,5 -T 3,2 -n 4"},
      {"opj_compress", 64, 48, 3, "-s 2,2 -t 24,20 -n 3"},
      {"opj_compress", 65, 47, 3, "-I -s 2,2 -t 17,13 -d 1,0 -T 1,0 -n 2"},
      {"opj_compress", 41, 37, 1, "-t 9,7 -n 3"},
      {"vexa_j2k", 30, 28, 1, "-a irrev -tileWidth 5 -tileHeight 7 -l 5"},  // levels beyond the tiles
      {"vexa_j2k", 150, 70, 3, "-a irrev -tileWidth 40 -tileHeight 24 -l 6"},
      {"vexa_j2k", 130, 96, 3, "-a rev -tileWidth 64 -tileHeight 48 -c 16 -l 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tool << " " << c.width << "x" << c.height << " '" << c.options << "'");
    if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
    const std::vector<uint8_t> stream = EncodeWithTool(c.tool, MakeImage(c.width, c.height, c.components, 8, 5), c.options);
    ASSERT_FALSE(stream.empty());
    DecodeOptions alone;
    alone.sequentialTiles = 1;
    const Decoded one = Decode(stream, alone);
    ASSERT_EQ(one.status, VEXA_OK);
    // The comparison needs enough tiles to form groups. The smallest grid in the table is 3 x 2 =
    // 6 tiles, from 130 x 96 in tiles of 64 x 48.
    ASSERT_GT(one.report.tiles, 4u);
    for (uint32_t threads : {1u, 0u}) {
      DecodeOptions grouped;
      grouped.useDynamic = true;
      grouped.dynamic.tier2Threads = threads;
      const Decoded d = Decode(stream, grouped);
      ASSERT_EQ(d.status, VEXA_OK);
      EXPECT_EQ(MaxDifference(d.image, one.image), 0) << threads << " threads";
    }
  }
}

}  // namespace

namespace {

// The verbose switch has every stage of every tile timed (and the bytes uploaded counted), with
// one thread or several; without it only the total is measured.
TEST_F(DecodeOptionsTest, StageTimesAreMeasuredOnlyWhenVerbose) {
  for (const uint32_t threads : {1u, 3u}) {
    DecodeOptions o;
    o.useDynamic = true;
    o.dynamic.tier2Threads = threads;
    o.verbose = 1;
    const Decoded timed = Decode(lossless, o);
    ASSERT_EQ(timed.status, VEXA_OK);
    EXPECT_GT(timed.report.tier1Time, 0.0) << threads;
    EXPECT_GT(timed.report.dwtTime, 0.0) << threads;
    EXPECT_GT(timed.report.postProcessingTime, 0.0) << threads;
    EXPECT_GT(timed.report.copiedBytes, 0) << threads;
    // Nothing but the switch changes between the two decodings, so the differences below come from
    // it alone.
    o.verbose = 0;
    const Decoded quiet = Decode(lossless, o);
    ASSERT_EQ(quiet.status, VEXA_OK);
    // Compared with exactly zero, since a stage that is not timed must leave its field untouched.
    EXPECT_EQ(quiet.report.tier1Time, 0.0);
    EXPECT_EQ(quiet.report.dwtTime, 0.0);
    EXPECT_GT(quiet.report.totalTime, 0.0);
    // Timing the stages must not change the pixels.
    EXPECT_EQ(quiet.image.planes, timed.image.planes);
  }
}

}  // namespace
