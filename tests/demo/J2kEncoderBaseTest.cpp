// The encoding driver's set-up: options turned into the encoder's parameters, the per-image
// parameters, the output capacity and the images the handles cannot take.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <string>

#include "demo/EncoderReports.h"
#include "demo/J2kEncoderBase.h"
#include "tests/demo/CommandLine.h"
#include "tests/demo/ConsoleCapture.h"
#include "tests/ScratchFolder.h"

namespace {

// Exposes the helpers the loops use; encodes nothing.
class ProbeEncoder : public J2kEncoderBase {
 public:
  vexaStatus_t Encode(std::vector<HostImage>&) override { return VEXA_OK; }
  using J2kEncoderBase::CanEncode;
  using J2kEncoderBase::DynamicParameters;
  using J2kEncoderBase::Finish;
  using J2kEncoderBase::WriteOutput;
};

// The records point into their argument vector, which therefore lives to the end of the tests.
J2kEncoderOptions Parse(std::initializer_list<std::string> args) {
  // emplace_back on a deque leaves earlier elements where they are, so argument pointers held by
  // options parsed before stay valid. A vector would move its elements as it grows.
  static std::deque<CommandLine> lines;
  CommandLine& line = lines.emplace_back(args);
  J2kEncoderOptions options;
  // Capturing keeps parse messages out of the test log. The parse result is dropped, so a failed
  // parse shows only in the expectations of the calling test.
  CaptureConsole([&] { return options.Parse(line.argc(), line.argv()); });
  return options;
}

TEST(J2kEncoderBase, InitParametersMapsEveryOption) {
  J2kEncoderOptions o = Parse({"-i", "in.ppm", "-o", "o.j2k", "-a", "irrev", "-q", "50", "-cr", "10", "-l", "4",
                               "-c", "16", "-t", "3", "-tt", "2", "-tileWidth", "100", "-tileHeight", "60", "-s", "420",
                               "-nomct", "-memoryLimit", "2", "-sequentialTiles", "-dynamicAllocation",
                               "-outputBitdepth", "10", "-overwriteSourceBitdepth", "12", "-b", "3"});
  // Set after the parse, which derives RGB8 from the .ppm extension, so the checks below prove
  // that the later value is the one used.
  o.surfaceFormat = VEXA_RGB16;
  ProbeEncoder e;
  ASSERT_EQ(J2kEncoderBase::InitParameters(e, o), VEXA_OK);
  const vexaEncoderJ2kStaticParameters_t& p = e.staticParameters;
  EXPECT_EQ(p.lossless, 0);
  EXPECT_EQ(p.pcrdEnabled, 1);
  // -l counts resolution levels, one more than the decompositions stored here: 4 gives 3.
  EXPECT_EQ(p.levels, 3);
  EXPECT_EQ(p.codeblockWidth, 16);
  EXPECT_EQ(p.codeblockHeight, 16);
  // -q is a percentage and the encoder takes a fraction: 50 becomes 0.5.
  EXPECT_FLOAT_EQ(p.maxQuality, 0.5f);
  EXPECT_FLOAT_EQ(p.compressionRatio, 10.0f);
  EXPECT_EQ(p.tileWidth, 100);
  EXPECT_EQ(p.tileHeight, 60);
  EXPECT_EQ(p.tileThreads, 3);
  EXPECT_EQ(p.tier2Threads, 2);
  EXPECT_EQ(p.noMCT, 1);
  // -memoryLimit is given in units of 1048576 bytes, so 2 becomes 2097152.
  EXPECT_EQ(p.memoryLimit, 2 * 1048576);
  EXPECT_EQ(p.minDeviceMemory, 0);
  EXPECT_EQ(p.sequentialTiles, 1);
  EXPECT_EQ(p.dynamicAllocation, 1);
  EXPECT_EQ(p.outputBitDepth, 10);
  EXPECT_EQ(p.overwriteSurfaceBitDepth, 12);
  EXPECT_EQ(p.yuvSubsampledFormat, 0);
  EXPECT_EQ(p.info, 0);
  // The factors come in x, y pairs, one pair per component. For 420 the first component keeps full
  // resolution and the other two are halved in both directions.
  const int32_t ss[6] = {p.ss1_x, p.ss1_y, p.ss2_x, p.ss2_y, p.ss3_x, p.ss3_y};
  const int32_t expected[6] = {1, 1, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(ss[i], expected[i]) << i;
  EXPECT_EQ(e.batchSize, 3);
  EXPECT_EQ(e.surfaceFormat, VEXA_RGB16);
  EXPECT_EQ(e.EncoderSurfaceFormat(), VEXA_RGB16);
}

// Each case checks the whole printed text, so an extra or missing line fails too. Without -l the
// count is 7, the 6 default decompositions plus one. Without -c the block prints as 32x32,
// although the parse leaves its width at 0. The ratio line appears only in the case that passes
// -cr.
TEST(J2kEncoderBase, InfoPrintsTheCodingSettings) {
  struct Case {
    // The lists are members of a brace-initialised aggregate, so their backing arrays live as long
    // as cases. Assigning a braced list to this member later would leave it dangling.
    std::initializer_list<std::string> args;
    std::string out;
  } cases[] = {
      {{"-i", "a.pgm", "-o", "o.j2k", "-a", "rev", "-info", "-l", "3"},
       "Reversible (lossless) compression\n3 Resolution levels\nMaximum quality (quantization disabled)\n"
       "32x32 Codeblock size\n"},
      {{"-i", "a.pgm", "-o", "o.j2k", "-info", "-q", "75", "-c", "64"},
       "Irreversible (lossy) compression\n7 Resolution levels\n75.0% Quality\n64x64 Codeblock size\n"},
      {{"-i", "a.pgm", "-o", "o.j2k", "-info", "-q", "0.005", "-cr", "2.5"},
       "Irreversible (lossy) compression\n7 Resolution levels\n0.005% Quality\n2.5:1 Compression ratio\n"
       "32x32 Codeblock size\n"},
  };
  for (const Case& c : cases) {
    J2kEncoderOptions o = Parse(c.args);
    ProbeEncoder e;
    // Only InitParameters runs inside this capture; whatever the parse printed was captured
    // separately and is not compared.
    auto run = CaptureConsole([&] { return J2kEncoderBase::InitParameters(e, o); });
    EXPECT_EQ(run.out, c.out);
  }
}

// Two formats are kept apart: surfaceFormat describes the imported pixels and
// EncoderSurfaceFormat() what the encoder receives. They differ for BGR8 and agree for RGB16 in
// the mapping test above. The caller's options must stay unchanged.
TEST(J2kEncoderBase, BmpIsImportedAsBgrAndEncodedAsRgb) {
  J2kEncoderOptions o = Parse({"-i", "a.bmp", "-o", "o.j2k"});
  o.surfaceFormat = VEXA_BGR8;
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  EXPECT_EQ(e.surfaceFormat, VEXA_BGR8);
  EXPECT_EQ(e.EncoderSurfaceFormat(), VEXA_RGB8);
  EXPECT_EQ(o.surfaceFormat, VEXA_BGR8);
}

TEST(J2kEncoderBase, OutputCapacityCountsTheCommentAndHasAFloor) {
  J2kEncoderOptions o = Parse({"-i", "a.ppm", "-o", "o.j2k"});
  o.surfaceFormat = VEXA_RGB16;
  o.maxWidth = 512;
  o.maxHeight = 512;
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  // RGB16 takes 6 bytes a pixel, so the image is 1572864 bytes; one and a half times that plus 256
  // gives 2359552.
  EXPECT_EQ(e.OutputCapacity(), 512ull * 512 * 6 * 3 / 2 + 256);
  std::string text(40000, 'c');
  // Capacity is computed on each call from the encoder's own copy of the options, so a comment set
  // after InitParameters still counts. It adds its length plus 6 bytes: 40000 gives 40006.
  e.options.comment = text.c_str();
  EXPECT_EQ(e.OutputCapacity(), 512ull * 512 * 6 * 3 / 2 + 256 + 40006);
  // A 4x4 image would need only 96 * 3 / 2 + 256 = 400 bytes, so the floor decides.
  e.maxWidth = e.maxHeight = 4;
  e.options.comment = nullptr;
  EXPECT_EQ(e.OutputCapacity(), 32768u);
}

TEST(J2kEncoderBase, TargetSizeFollowsEachImagesOwnSize) {
  J2kEncoderOptions o = Parse({"-i", "a.ppm", "-o", "o.j2k", "-cr", "10", "-comment", "hello", "-noHeader"});
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  // The caller owns this storage. The returned parameters only point to it, so it must outlive
  // them.
  vexaEncoderJ2kComment_t comment{};
  vexaEncoderJ2kDynamicParameters_t d = e.DynamicParameters(786447, comment);
  // 786447 / 10 is 78644.7, and the fraction is dropped so that the target never exceeds the
  // requested ratio.
  EXPECT_EQ(d.targetStreamSize, 78644);
  EXPECT_EQ(d.writeHeader, 0);
  EXPECT_FLOAT_EQ(d.quality, 1.0f);
  ASSERT_EQ(d.comment, &comment);
  EXPECT_EQ(comment.length, 5u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(comment.text), comment.length), "hello");
  // The same encoder gives another target for another size, so nothing is carried over from the
  // previous image.
  EXPECT_EQ(e.DynamicParameters(1000000, comment).targetStreamSize, 100000);

  J2kEncoderOptions plain = Parse({"-i", "a.ppm", "-o", "o.jp2"});
  ProbeEncoder p;
  J2kEncoderBase::InitParameters(p, plain);
  // comment still holds "hello" from the calls above; the null pointer below shows that the
  // encoder's options decide, not what the struct contains.
  d = p.DynamicParameters(786447, comment);
  EXPECT_EQ(d.targetStreamSize, 0);
  EXPECT_EQ(d.writeHeader, 1);
  EXPECT_EQ(d.comment, nullptr);
}

TEST(J2kEncoderBase, ImagesTheHandlesCannotTakeAreRefused) {
  J2kEncoderOptions o = Parse({"-i", "a.ppm", "-o", "o.j2k"});
  o.surfaceFormat = VEXA_RGB8;
  o.maxWidth = 64;
  o.maxHeight = 32;
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  HostImage image;
  image.surfaceFormat = VEXA_RGB8;
  image.width = 64;
  image.height = 32;
  image.pitch = 192;
  image.AllocateBuffer();
  // An image of exactly the maximum size is accepted; the limits are inclusive.
  EXPECT_TRUE(e.CanEncode(image));
  image.width = 65;
  auto big = CaptureConsole([&] { return e.CanEncode(image); });
  EXPECT_FALSE(big.result);
  EXPECT_EQ(big.err, "ERROR: Image size exceeds the specified maximum size\n");
  // The width goes back under the limit so that the format is the only reason left for refusal.
  image.width = 10;
  image.surfaceFormat = VEXA_I8;
  auto other = CaptureConsole([&] { return e.CanEncode(image); });
  EXPECT_FALSE(other.result);
  EXPECT_NE(other.err.find("format differs"), std::string::npos);
}

TEST(J2kEncoderBase, OverflowedOutputIsNeverWritten) {
  J2kEncoderOptions o = Parse({"-i", "a.ppm", "-o", "o.j2k"});
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  uint8_t bytes[8] = {};
  const std::string path = ScratchPath("vexa_overflow.j2k");
  // A file left by an earlier run would make the check for a missing file fail.
  std::remove(path.c_str());
  vexaEncoderJ2kOutput_t output{bytes, 8, 8, 1};
  auto run = CaptureConsole([&] { return e.WriteOutput(output, path); });
  EXPECT_EQ(run.result, VEXA_INSUFFICIENT_HOST_MEMORY);
  EXPECT_NE(run.err.find("does not fit"), std::string::npos);
  // Not even an empty file may appear, so the overflow must be checked before the file is opened.
  EXPECT_FALSE(std::ifstream(path).good());
  // Nothing but the flag changes, so it alone decides between refusal and a written file.
  output.overflow = 0;
  EXPECT_EQ(e.WriteOutput(output, path), VEXA_OK);
  EXPECT_TRUE(std::ifstream(path).good());
  std::remove(path.c_str());
}

TEST(J2kEncoderBase, TotalsNeverDivideByZeroAndASkippedImageFailsTheRun) {
  J2kEncoderOptions o = Parse({"-i", "a.ppm", "-o", "o.j2k"});
  ProbeEncoder e;
  J2kEncoderBase::InitParameters(e, o);
  // With no images and no elapsed time both rates print as 0. The run still fails, even though the
  // totals carry no error status.
  auto none = CaptureConsole([&] { return e.Finish(EncodeTotals{}); });
  EXPECT_EQ(none.out, "Total encode time excluding host-to-device transfer for 0 images = 0.0 ms; 0 MB/s; 0.0 FPS;\n");
  EXPECT_EQ(none.result, VEXA_INVALID_SIZE);
  EXPECT_EQ(none.err, "ERROR: No image was encoded\n");
  e.timing = 1;
  // 4 images and 4 MB in 0.5 s give 8 MB/s and 8 FPS. With timing set, the text no longer says
  // that the host-to-device transfer is excluded.
  auto some = CaptureConsole([&] { return e.Finish(EncodeTotals{4, 4.0 * 1048576, 0.5}); });
  EXPECT_EQ(some.out, "Total encode time for 4 images = 500.0 ms; 8 MB/s; 8.0 FPS;\n");
  EXPECT_EQ(some.result, VEXA_OK);
  EXPECT_EQ(some.err, "");
  // The others were encoded; the run still fails for the one that was not.
  auto skipped = CaptureConsole([&] { return e.Finish(EncodeTotals{2, 2.0, 0.5, VEXA_UNSUPPORTED_FORMAT}); });
  EXPECT_EQ(skipped.result, VEXA_UNSUPPORTED_FORMAT);
}

TEST(EncoderReports, StageReportSizesAndGuards) {
  vexaEncoderJ2kReport_t r{};
  r.preprocessing = 0.001;
  // A negative time marks the stage as not run, which prints a "disabled" line instead of a
  // duration.
  r.pcrd = -1;
  r.total = 0.004;
  r.codeblocks = 12;
  r.copiedBytes = 1048576;
  // Times are in seconds and print as milliseconds. 1023 bytes is still shown in bytes, and 2046 /
  // 1023 gives the 2.0:1 ratio. 2046 bytes in 4 ms is about 0.49 MB/s, which rounds to 0.
  auto small = CaptureConsole([&] { PrintStageReport(r, 1, 1023, 2046, true, 1); return 0; });
  EXPECT_NE(small.out.find("   1.00 ms 1) Preprocessing time (byte->int, DC-shift)\n"), std::string::npos);
  EXPECT_NE(small.out.find("   0.00 ms 3) Tier-1 time (12 codeblocks)\n"), std::string::npos);
  EXPECT_NE(small.out.find("           4) PCRD is disabled\n"), std::string::npos);
  // No copy time measured: the rate is 0, not infinite.
  EXPECT_NE(small.out.find("6) GPU->CPU copy time (1.00 MB, 0.00 MB/s)\n"), std::string::npos);
  EXPECT_NE(small.out.find("(excluded) 8) Buffer write disabled; size = 1023 bytes (2.0:1)\n"), std::string::npos);
  EXPECT_NE(small.out.find("   4.00 ms Total time\nEncode time =   4.00 ms (0 MB/s)\n"), std::string::npos);

  r.pcrd = 0.002;
  r.write = 0.0005;
  // 2048 bytes now prints as 2 KB, and 20480 / 2048 gives 10.0:1.
  auto large = CaptureConsole([&] { PrintStageReport(r, 3, 2048, 20480, false, 1); return 0; });
  EXPECT_NE(large.out.find("MCT)\n"), std::string::npos);
  EXPECT_NE(large.out.find("   2.00 ms 4) PCRD time\n"), std::string::npos);
  EXPECT_NE(large.out.find("(excluded) 8) Buffer write time = 0.50 ms; size = 2 KB (10.0:1)\n"), std::string::npos);

  // A zero total time and a zero output size are both divisors, for the rate and for the ratio;
  // each must print 0.
  r.total = 0;
  auto zero = CaptureConsole([&] { PrintStageReport(r, 3, 0, 100, false, 1); return 0; });
  EXPECT_NE(zero.out.find("size = 0 bytes (0.0:1)\n"), std::string::npos);
  EXPECT_NE(zero.out.find("(0 MB/s)"), std::string::npos);
}

}  // namespace
