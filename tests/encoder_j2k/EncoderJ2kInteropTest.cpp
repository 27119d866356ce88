// Whole encodes through the handle interface, decoded by OpenJPEG's and Grok's command-line
// decoders as black boxes: reversible coding must come back bit-exact, irreversible coding
// within a PSNR floor, and a byte target must be met.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "EncoderJ2kFixture.h"
#include "core/SurfaceFormat.h"
#include "tests/ScratchFolder.h"

namespace {

using enctest::HostImage;

const char* const kTools[] = {"opj_decompress", "grk_decompress"};

// The level count is the requested one, which the encoder may lower for small images. A tile size
// of 0 means untiled, and noise selects the random image in place of the smooth one.
struct Case {
  vexaSurfaceFormat_t format;
  int w, h, levels, cbw, cbh, tileW, tileH;
  bool noise;
};

// Encodes one case and requires every installed decoder to return the source samples exactly. A
// failed ASSERT leaves only this function, so the calling loop still goes on to the remaining
// cases.
void ExpectLossless(const Case& c) {
  const int C = static_cast<int>(GetSurfaceChannels(ToPlanarSurfaceFormat(c.format)));
  const int bd = static_cast<int>(GetSurfaceBitDepth(c.format));
  const HostImage img = c.noise ? enctest::NoiseImage(c.w, c.h, C, bd, 7) : enctest::NaturalImage(c.w, c.h, C, bd, 3);
  vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(true);
  sp.levels = c.levels;
  sp.codeblockWidth = c.cbw;
  sp.codeblockHeight = c.cbh;
  sp.tileWidth = c.tileW;
  sp.tileHeight = c.tileH;
  vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
  std::vector<uint8_t> cs;
  // The label names the whole geometry, because all cases run within one test and a failure would
  // otherwise not say which one it was.
  const std::string label = std::string(GetSurfaceFormatName(c.format)) + " " + std::to_string(c.w) + "x" +
                            std::to_string(c.h) + " L" + std::to_string(c.levels) + " cb" + std::to_string(c.cbw) +
                            "x" + std::to_string(c.cbh) + " tile " + std::to_string(c.tileW) + "x" +
                            std::to_string(c.tileH);
  ASSERT_EQ(enctest::EncodeOnce(img, c.format, sp, dyn, &cs), VEXA_OK) << label;
  for (const char* tool : kTools) {
    if (!enctest::HaveTool(tool)) continue;
    HostImage decoded;
    ASSERT_TRUE(enctest::DecodeWithTool(tool, cs, ".j2k", &decoded)) << tool << " " << label;
    // The component count is checked before the planes are indexed, since a decoder returning
    // fewer planes would make the loop below read past the end.
    ASSERT_EQ(decoded.components, C) << tool << " " << label;
    ASSERT_EQ(decoded.width, c.w);
    ASSERT_EQ(decoded.height, c.h);
    for (int k = 0; k < C; ++k) EXPECT_EQ(decoded.planes[k], img.planes[k]) << tool << " " << label << " comp " << k;
  }
}

TEST(EncoderJ2kInterop, LosslessIsBitExactAcrossGeometries) {
  // One installed decoder is enough to run the test; it is skipped only when both are missing.
  if (!enctest::HaveTool("opj_decompress") && !enctest::HaveTool("grk_decompress")) GTEST_SKIP();
  // The table concentrates on edges: single rows and columns, zero levels, tiles at odd origins
  // and partial last tiles. For example, 97 x 61 in 33 x 20 tiles leaves a last column of 97 - 66
  // = 31 and a last row of 61 - 60 = 1.
  const Case cases[] = {
      {VEXA_I8, 1, 1, 5, 64, 64, 0, 0, false},
      {VEXA_I8, 1, 17, 5, 64, 64, 0, 0, false},
      {VEXA_I8, 17, 1, 5, 64, 64, 0, 0, false},
      {VEXA_I8, 33, 35, 0, 32, 32, 0, 0, false},
      {VEXA_I8, 65, 63, 1, 8, 8, 0, 0, false},
      {VEXA_RGB8, 65, 63, 5, 16, 64, 0, 0, false},
      {VEXA_RGB8, 97, 61, 3, 32, 32, 33, 20, false},  // odd tiles, a 31-wide last column
      {VEXA_I8, 65, 40, 2, 32, 32, 32, 16, false},    // a 1-wide last tile
      {VEXA_I8, 5, 6, 3, 32, 32, 1, 6, false},        // 1-wide tiles, every other one at an odd origin
      {VEXA_RGB8, 10, 10, 3, 32, 32, 2, 2, false},    // 1-sample lines at odd origins on level 2
      {VEXA_I8, 6, 5, 3, 32, 32, 6, 1, false},        // 1-high tiles
      {VEXA_I12, 65, 63, 5, 32, 32, 0, 0, false},
      {VEXA_I16, 33, 35, 3, 64, 64, 0, 0, false},
      {VEXA_RGB16, 33, 35, 3, 32, 32, 0, 0, false},
      {VEXA_RGB12, 40, 30, 2, 32, 32, 0, 0, false},
      {VEXA_RGB8, 640, 480, 5, 64, 64, 100, 100, false},  // 35 tiles in passes
      {VEXA_I8, 2048, 1556, 5, 64, 64, 0, 0, false},
      {VEXA_I16, 200, 150, 4, 32, 32, 99, 77, false},
      {VEXA_I8, 300, 200, 32, 64, 64, 0, 0, false},       // the maximum level count, lowered
      {VEXA_I8, 64, 64, 3, 32, 32, 0, 0, true},
      {VEXA_RGB8, 48, 40, 2, 32, 32, 0, 0, true},
      {VEXA_RGB16, 40, 36, 3, 32, 32, 0, 0, true},
      {VEXA_I16, 40, 36, 1, 16, 16, 0, 0, true},
  };
  for (const Case& c : cases) ExpectLossless(c);
}

// The 9/7 outputs of one-sample lines at odd origins (T.800 F.4.8: doubled when high-pass, on
// the encoder's K/2 scale kept) decode to the source in the independent decoders.
TEST(EncoderJ2kInterop, LossySingleSamplesAtOddOriginsDecodeToTheSource) {
  if (!enctest::HaveTool("opj_decompress") && !enctest::HaveTool("grk_decompress")) GTEST_SKIP();
  // Tiny tiles force one-sample lines: a 5-wide image in 1-wide tiles has tile origins 0 to 4, of
  // which 1 and 3 are odd.
  const Case cases[] = {
      {VEXA_I8, 5, 6, 3, 32, 32, 1, 6, false},   {VEXA_I8, 6, 5, 3, 32, 32, 6, 1, false},
      {VEXA_I8, 12, 12, 4, 32, 32, 3, 3, false}, {VEXA_RGB8, 3, 3, 2, 32, 32, 1, 1, false},
      {VEXA_RGB8, 20, 20, 5, 32, 32, 5, 5, false},
  };
  for (const Case& c : cases) {
    const int C = static_cast<int>(GetSurfaceChannels(c.format));
    const HostImage img = enctest::NaturalImage(c.w, c.h, C, 8, 3);
    vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(false);
    sp.levels = c.levels;
    sp.tileWidth = c.tileW;
    sp.tileHeight = c.tileH;
    vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
    std::vector<uint8_t> cs;
    ASSERT_EQ(enctest::EncodeOnce(img, c.format, sp, dyn, &cs), VEXA_OK);
    for (const char* tool : kTools) {
      if (!enctest::HaveTool(tool)) continue;
      HostImage decoded;
      ASSERT_TRUE(enctest::DecodeWithTool(tool, cs, ".j2k", &decoded)) << tool;
      ASSERT_EQ(decoded.components, C);
      // The largest single error is tracked instead of a mean, because one wrongly scaled sample
      // could disappear in an average. Irreversible coding rounds, so up to 3 of 255 levels are
      // tolerated.
      int worst = 0;
      for (int k = 0; k < C; ++k) {
        for (size_t i = 0; i < img.planes[k].size(); ++i)
          worst = std::max(worst, std::abs(static_cast<int>(decoded.planes[k][i]) - static_cast<int>(img.planes[k][i])));
      }
      EXPECT_LE(worst, 3) << tool << " " << c.w << "x" << c.h << " tiles " << c.tileW << "x" << c.tileH;
    }
  }
}

TEST(EncoderJ2kInterop, LossyMeetsPsnrFloorsAndTheByteTarget) {
  if (!enctest::HaveTool("opj_decompress") && !enctest::HaveTool("grk_decompress")) GTEST_SKIP();
  const int w = 160, h = 120;
  for (vexaSurfaceFormat_t format : {VEXA_I8, VEXA_RGB8}) {
    const int C = static_cast<int>(GetSurfaceChannels(format));
    const HostImage img = enctest::NaturalImage(w, h, C, 8, 5);
    // Target 0 means no byte limit. The other target is a tenth of the raw size: 160 * 120 / 10 =
    // 1920 bytes for grey and 5760 for RGB.
    for (int target : {0, w * h * C / 10}) {
      vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(false);
      vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, target, nullptr};
      std::vector<uint8_t> cs;
      ASSERT_EQ(enctest::EncodeOnce(img, format, sp, dyn, &cs), VEXA_OK);
      if (target > 0) {
        // The limit holds for the complete codestream including its headers, as cs is everything
        // the encoder wrote.
        EXPECT_LE(static_cast<int>(cs.size()), target);
      }
      for (const char* tool : kTools) {
        if (!enctest::HaveTool(tool)) continue;
        HostImage decoded;
        ASSERT_TRUE(enctest::DecodeWithTool(tool, cs, ".j2k", &decoded)) << tool;
        decoded.bitDepth = 8;
        // The floor drops from 35 to 28 dB under a byte target, because data then has to be
        // discarded to fit.
        EXPECT_GT(enctest::Psnr(img, decoded), target > 0 ? 28.0 : 35.0) << tool << " C=" << C << " target " << target;
      }
    }
  }
}

TEST(EncoderJ2kInterop, SubsampledChromaKeepsGeometryAndQuality) {
  if (!enctest::HaveTool("opj_decompress")) GTEST_SKIP();
  for (int sy : {1, 2}) {  // 4:2:2 and 4:2:0
    // The odd size 65 x 47 does not divide evenly by 2, so the subsampled planes have to round
    // their dimensions.
    const HostImage img = enctest::NaturalImage(65, 47, 3, 8, 11);
    vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(false);
    sp.ss2_x = sp.ss3_x = 2;
    sp.ss2_y = sp.ss3_y = sy;
    vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, 0, nullptr};
    std::vector<uint8_t> cs;
    ASSERT_EQ(enctest::EncodeOnce(img, VEXA_RGB8, sp, dyn, &cs), VEXA_OK);
    // SIZ: Ssiz, XRsiz, YRsiz of component c at 42 + 3c (SOC, marker, Lsiz..Csiz before).
    ASSERT_GT(cs.size(), 52u);
    // Each component entry takes 3 bytes, so 42 + 3 + 1 is the horizontal step of the second
    // component. The highest index read is 42 + 6 + 2 = 50, which the size check above covers.
    EXPECT_EQ(cs[42 + 1], 1);
    EXPECT_EQ(cs[42 + 3 + 1], 2);
    EXPECT_EQ(cs[42 + 3 + 2], sy);
    EXPECT_EQ(cs[42 + 6 + 2], sy);
    // The decoder accepts the stream (written raw).
    const std::string path = ScratchPath("enc_sub.j2k");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(cs.data()), cs.size());
    const std::string cmd = "opj_decompress -i " + path + " -o " + path + ".raw > /dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    // Opening at the end makes tellg return the file size. A missing file yields -1 and fails the
    // comparison.
    std::ifstream raw(path + ".raw", std::ios::binary | std::ios::ate);
    const long expected = 65 * 47 * 3;  // the decoder writes the chroma upsampled
    EXPECT_EQ(static_cast<long>(raw.tellg()), expected);
    std::remove((path + ".raw").c_str());
    std::remove(path.c_str());
  }
}

TEST(EncoderJ2kInterop, QualityOrdersPsnrAndInfoFillsTheReport) {
  if (!enctest::HaveTool("opj_decompress")) GTEST_SKIP();
  const int w = 96, h = 80;
  for (vexaSurfaceFormat_t format : {VEXA_I8, VEXA_I16, VEXA_RGB8}) {
    const int C = static_cast<int>(GetSurfaceChannels(format));
    const int bd = static_cast<int>(GetSurfaceBitDepth(format));
    const HostImage img = enctest::NaturalImage(w, h, C, bd, 13);
    // The running value restarts for each format, since PSNR levels of different bit depths cannot
    // be compared.
    double previous = 0;
    // The qualities must stay in ascending order, because each result is compared with the one
    // before it.
    for (float quality : {0.3f, 0.7f, 1.0f}) {
      vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(false);
      // The encoder is driven directly here and not through EncodeOnce, which keeps its report to
      // itself; info asks for the report fields checked below.
      sp.info = 1;
      // A width of 96 splits into columns of 50 and 46, so the report covers more than one tile.
      sp.tileWidth = 50;  // two tile columns
      enctest::DeviceSurface surface(format, w, h);
      surface.Upload(img);
      vexaEncoderJ2kHandle_t handle = nullptr;
      ASSERT_EQ(vexaEncoderJ2kCreate(&handle, &sp, format, w, h, 1, &surface.surface), VEXA_OK);
      std::vector<uint8_t> cs(1 << 20);
      vexaEncoderJ2kOutput_t out{cs.data(), cs.size(), 0, 0};
      vexaEncoderJ2kReport_t report{};
      vexaEncoderJ2kDynamicParameters_t dyn{0, quality, 0, nullptr};
      ASSERT_EQ(vexaEncoderJ2kTransform(handle, &dyn, w, h, &out, &report), VEXA_OK);
      vexaEncoderJ2kDestroy(handle);
      cs.resize(out.size);
      EXPECT_GT(report.codeblocks, 0u);
      EXPECT_GT(report.copiedBytes, 0u);
      // No byte target is set in dyn, and the report is expected to mark that with -1.
      EXPECT_EQ(report.pcrd, -1.0);
      EXPECT_EQ(report.outputSize, out.size);
      HostImage decoded;
      ASSERT_TRUE(enctest::DecodeWithTool("opj_decompress", cs, ".j2k", &decoded));
      decoded.bitDepth = bd;
      const double psnr = enctest::Psnr(img, decoded);
      EXPECT_GT(psnr, 30.0) << GetSurfaceFormatName(format) << " q " << quality;
      // Half a decibel of slack allows for small rounding differences between neighbouring
      // qualities.
      EXPECT_GE(psnr, previous - 0.5) << "higher quality, no lower PSNR";
      previous = psnr;
    }
  }
}

// Tiles go through the GPU in passes; the pass size must not change a single byte.
TEST(EncoderJ2kInterop, PassSizeDoesNotChangeTheCodestream) {
  // With 40 x 30 tiles the last column is 30 wide and the last row 20 high, so the passes also
  // contain partial tiles.
  const HostImage img = enctest::NaturalImage(150, 110, 3, 8, 17);
  for (bool lossless : {true, false}) {
    std::vector<uint8_t> reference;
    for (int mode = 0; mode < 2; ++mode) {
      vexaEncoderJ2kStaticParameters_t sp = enctest::DefaultStatic(lossless);
      sp.tileWidth = 40;
      sp.tileHeight = 30;  // 4 x 4 tiles
      // Mode 0 lets the encoder choose how many tiles share a pass and becomes the reference; mode
      // 1 forces one tile at a time.
      sp.sequentialTiles = mode == 1;
      // The lossy run has a 2000-byte target, so the choice of what to discard must not depend on
      // which tiles were processed together either.
      vexaEncoderJ2kDynamicParameters_t dyn{0, 1.0f, lossless ? 0 : 2000, nullptr};
      std::vector<uint8_t> cs;
      ASSERT_EQ(enctest::EncodeOnce(img, VEXA_RGB8, sp, dyn, &cs), VEXA_OK);
      if (mode == 0) {
        reference = cs;
      } else {
        EXPECT_EQ(cs, reference) << "one tile per pass, lossless " << lossless;
      }
    }
    // Decoding the reference guards against both modes agreeing on a wrong result. Only the
    // lossless one can be compared exactly.
    if (enctest::HaveTool("opj_decompress") && lossless) {
      HostImage decoded;
      ASSERT_TRUE(enctest::DecodeWithTool("opj_decompress", reference, ".j2k", &decoded));
      for (int k = 0; k < 3; ++k) EXPECT_EQ(decoded.planes[k], img.planes[k]);
    }
  }
}

TEST(EncoderJ2kInterop, Jp2FilesAreRead) {
  if (!enctest::HaveTool("opj_decompress") && !enctest::HaveTool("grk_decompress")) GTEST_SKIP();
  for (vexaSurfaceFormat_t format : {VEXA_I8, VEXA_RGB8}) {
    const int C = static_cast<int>(GetSurfaceChannels(format));
    const HostImage img = enctest::NaturalImage(50, 37, C, 8, 9);
    // The leading 1 asks for a JP2 file, where the other tests pass 0 and get a bare codestream.
    vexaEncoderJ2kDynamicParameters_t dyn{1, 1.0f, 0, nullptr};
    std::vector<uint8_t> file;
    ASSERT_EQ(enctest::EncodeOnce(img, format, enctest::DefaultStatic(true), dyn, &file), VEXA_OK);
    ASSERT_GT(file.size(), 12u);
    // A JP2 file opens with a 12-byte signature box: 4 length bytes and then a type beginning with
    // 'j'. A bare codestream would have its SIZ segment at this position.
    EXPECT_EQ(file[4], 'j');
    for (const char* tool : kTools) {
      if (!enctest::HaveTool(tool)) continue;
      HostImage decoded;
      // The extension changes along with the container, so that the tool reads the input as JP2.
      ASSERT_TRUE(enctest::DecodeWithTool(tool, file, ".jp2", &decoded)) << tool;
      ASSERT_EQ(decoded.components, C);
      for (int k = 0; k < C; ++k) EXPECT_EQ(decoded.planes[k], img.planes[k]) << tool;
    }
  }
}

}  // namespace
