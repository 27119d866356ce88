// The conformance codestreams of the shared folder: decoded within the class-1 tolerances of
// their reference decodings, or refused with a clear status where they use a feature this
// decoder does not implement. The JP2 files agree with opj_decompress.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "DecoderJ2kFixture.h"

namespace {

using namespace dectest;
namespace fs = std::filesystem;

fs::path ConformanceDir() { return fs::path(VEXA_SHARED_DIR) / "conformance"; }

// Samples are stored row by row as signed values, so a signed reference stays negative here until
// the test adds its offset.
struct Pgx {
  int width = 0, height = 0, depth = 0;
  bool isSigned = false;
  std::vector<int32_t> samples;
};

// Reads a text header (magic, byte order, optional sign, depth, width, height) and then the binary
// samples. On false, *out may already be partly filled.
bool ReadPgx(const fs::path& path, Pgx* out) {
  std::ifstream f(path, std::ios::binary);
  std::string magic, order;
  f >> magic >> order;
  if (magic != "PG") return false;
  while (f.peek() == ' ') f.get();
  // The sign describes the samples, not the depth. Left in the stream, "-8" would be parsed as a
  // depth of minus 8. Without a sign, isSigned stays false.
  if (f.peek() == '+' || f.peek() == '-') out->isSigned = f.get() == '-';
  f >> out->depth >> out->width >> out->height;
  // Exactly one separator byte is dropped. Skipping all white space here would swallow first
  // samples whose bytes happen to be 0x20 or 0x0A.
  f.get();
  const int bytes = out->depth > 8 ? 2 : 1;
  out->samples.resize(static_cast<size_t>(out->width) * out->height);
  for (int32_t& v : out->samples) {
    uint32_t u = 0;
    for (int b = 0; b < bytes; ++b) {
      const uint32_t byte = static_cast<uint8_t>(f.get());
      // The bytes 0x01 0x02 give 0x0201 = 513 for "LM" and 0x0102 = 258 for any other order
      // string.
      u = order == "LM" ? u | (byte << (8 * b)) : (u << 8) | byte;
    }
    // The sign is taken from the top bit of the stored one or two bytes, not from bit depth - 1.
    // With one byte, 0xFE is 254 and becomes 254 - 256 = -2.
    v = out->isSigned && (u >> (8 * bytes - 1)) ? static_cast<int32_t>(u) - (1 << (8 * bytes)) : static_cast<int32_t>(u);
  }
  // A get() past the end sets the fail state, so a file with too few samples returns false.
  return static_cast<bool>(f);
}

// peak and mse count in steps of the reference's own depth. For a refused stream components is 0
// and the limits are not read.
struct Stream {
  const char* name;
  vexaStatus_t expected;  // VEXA_OK: decoded and compared
  int components;         // compared components
  int peak[3];
  double mse[3];
};

class Conformance : public testing::TestWithParam<Stream> {};

// GoogleTest finds this overload by the argument's type and shows the stream's name instead of the
// raw bytes of the struct.
void PrintTo(const Stream& s, std::ostream* os) { *os << s.name; }

TEST_P(Conformance, DecodesWithinToleranceOrRefuses) {
  const Stream s = GetParam();
  const fs::path file = ConformanceDir() / (std::string(s.name) + ".j2k");
  if (!fs::exists(file)) GTEST_SKIP() << "no conformance files in " << ConformanceDir();
  const Decoded d = Decode(ReadFile(file.string()));
  ASSERT_EQ(d.status, s.expected);
  if (s.expected != VEXA_OK) return;
  for (int c = 0; c < s.components; ++c) {
    SCOPED_TRACE(c);
    Pgx ref;
    // Component 0 of p0_01 is compared with reference/c1p0_01_0.pgx.
    ASSERT_TRUE(ReadPgx(ConformanceDir() / "reference" / ("c1" + std::string(s.name) + "_" + std::to_string(c) + ".pgx"), &ref));
    ASSERT_LT(c, d.image.components);
    // The output grid may be coarser or finer than the component's (subsampling).
    const int fx = std::max(1, d.image.width / ref.width), fy = std::max(1, d.image.height / ref.height);
    // At most one of the shifts is non-zero. A 4-bit reference against 8-bit output gives left =
    // 4, a 12-bit one gives right = 4.
    const int left = std::max(0, d.image.bitDepth - ref.depth), right = std::max(0, ref.depth - d.image.bitDepth);
    // Moves signed samples into the unsigned range of the output: at depth 8 the offset is 128, so
    // -128 becomes 0.
    const int offset = ref.isSigned ? 1 << (ref.depth - 1) : 0;
    int peak = 0;
    double squares = 0;
    for (int y = 0; y < ref.height; ++y) {
      for (int x = 0; x < ref.width; ++x) {
        const int want = ((ref.samples[static_cast<size_t>(y) * ref.width + x] + offset) << left) >> right;
        // Compares with the top-left output pixel of each fx by fy block.
        const int got = d.image.planes[c][static_cast<size_t>(y * fy) * d.image.width + x * fx];
        peak = std::max(peak, std::abs(got - want));
        squares += double(got - want) * (got - want);
      }
    }
    EXPECT_LE(peak, s.peak[c] << left);
    // Squared errors grow with the square of the scale: left = 4 multiplies the peak limit by 16
    // and this one by 256. The small addend only absorbs rounding.
    EXPECT_LE(squares / (double(ref.width) * ref.height), s.mse[c] * std::ldexp(1.0, 2 * left) + 1e-9);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, Conformance,
    testing::Values(Stream{"p0_01", VEXA_OK, 1, {0}, {0}},
                    Stream{"p0_02", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // code-block styles
                    Stream{"p0_03", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // region of interest (tile-parts)
                    Stream{"p0_04", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // 20 layers
                    Stream{"p0_05", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // 5/3 and 9/7 components mixed
                    Stream{"p0_06", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // region of interest
                    Stream{"p0_08", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // 30 layers
                    Stream{"p0_09", VEXA_OK, 1, {0}, {0}}, Stream{"p0_10", VEXA_OK, 3, {0, 0, 0}, {0, 0, 0}},
                    Stream{"p0_11", VEXA_OK, 1, {0}, {0}},
                    Stream{"p0_12", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // code-block styles
                    Stream{"p0_13", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // code-block styles (tile-parts)
                     Stream{"p0_14", VEXA_OK, 3, {0, 0, 0}, {0, 0, 0}},
                    Stream{"p0_15", VEXA_UNSUPPORTED_FORMAT, 0, {}, {}},  // region of interest (tile-parts)
                     Stream{"p0_16", VEXA_OK, 1, {0}, {0}}));

TEST(Conformance, JP2FilesAgreeWithOpjDecompress) {
  if (!fs::exists(ConformanceDir())) GTEST_SKIP() << "no conformance files";
  if (!HaveTool("opj_decompress")) GTEST_SKIP() << "opj_decompress is not installed";
  for (const char* name : {"file1", "file2", "file3", "file4"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadFile((ConformanceDir() / (std::string(name) + ".jp2")).string());
    const Decoded d = Decode(bytes);
    ASSERT_EQ(d.status, VEXA_OK);
    Image reference;
    ASSERT_TRUE(DecodeWithTool("opj_decompress", bytes, ".jp2", "", &reference));
    const int difference = MaxDifference(d.image, reference);
    // MaxDifference returns -1 for different shapes, which would pass the upper limit alone.
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, 1);
  }
}

}  // namespace
