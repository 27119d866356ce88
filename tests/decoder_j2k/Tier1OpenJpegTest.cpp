// OpenJPEG's encoder as an independent source of code-block streams: single code-block,
// lossless images without wavelet levels, so that the decoded code-block is the image
// minus its level shift. The one packet's header is read here (ITU-T T.800 B.10).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "Tier1DecoderHarness.h"
#include "tests/ScratchFolder.h"

namespace {

using namespace tier1dectest;

// Packet-header bits with the stuffing rule of T.800 B.10.1.
struct HeaderBits {
  // Held by reference, so the codestream must outlive the reader.
  const std::vector<uint8_t>& data;
  size_t pos;
  int left = 0;
  uint8_t cur = 0;
  // Takes bits from the top of each byte. After 0xFF the next byte supplies only 7, its top bit
  // being stuffing. Beyond the data zeros are returned while pos keeps growing.
  int Bit() {
    if (left == 0) {
      const bool stuffed = cur == 0xFF;
      cur = pos < data.size() ? data[pos] : 0;
      ++pos;
      left = stuffed ? 7 : 8;
    }
    --left;
    return (cur >> left) & 1;
  }
  int Bits(int n) {
    int v = 0;
    while (n--) v = v << 1 | Bit();
    return v;
  }
  // The first byte after the header. Unread bits of the current byte are padding; if that byte is
  // 0xFF, the stuffed byte behind it is skipped too, so 0xFF at index 10 gives 12.
  size_t End() const { return cur == 0xFF ? pos + 1 : pos; }
};

// Returns the index of the first 0xFF that is followed by the given byte, or npos if there is
// none; empty input also gives npos.
size_t FindMarker(const std::vector<uint8_t>& s, uint8_t second) {
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == 0xFF && s[i + 1] == second) return i;
  }
  return std::string::npos;
}

struct OpjCase {
  int w, h, cbw, cbh, mode;  // mode: opj_compress -M (32 segmentation symbols)
};

TEST(Tier1GPUDecoder, DecodesOpenJpegCodeblocks) {
  if (std::system("command -v opj_compress >/dev/null 2>&1") != 0) GTEST_SKIP() << "opj_compress not installed";
  const std::string dir = ProcessScratchFolder().path().string() + "/";
  std::mt19937 rng(42);
  for (const OpjCase& c : {OpjCase{64, 64, 64, 64, 0}, OpjCase{64, 64, 64, 64, 32}, OpjCase{37, 13, 64, 64, 32},
                           OpjCase{32, 32, 32, 32, 0}, OpjCase{16, 64, 16, 64, 32}, OpjCase{5, 3, 64, 64, 0}}) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode);
    std::vector<uint8_t> pixels(static_cast<size_t>(c.w) * c.h);
    for (size_t i = 0; i < pixels.size(); ++i) {
      // Every seventh pixel is random, the rest form a ramp around 128. At width 64 it runs from
      // 96 to 159, so it stays within a byte.
      pixels[i] = static_cast<uint8_t>((i % 7 == 0) ? rng() : 128 + static_cast<int>(i % c.w) - c.w / 2);
    }
    const std::string pgm = dir + "t1dec_opj.pgm", j2k = dir + "t1dec_opj.j2k";
    {
      std::ofstream f(pgm, std::ios::binary);
      f << "P5\n" << c.w << " " << c.h << "\n255\n";
      f.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    }
    const std::string command = "opj_compress -i '" + pgm + "' -o '" + j2k + "' -n 1 -b " + std::to_string(c.cbw) +
                                "," + std::to_string(c.cbh) + " -M " + std::to_string(c.mode) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(j2k, std::ios::binary);
    const std::vector<uint8_t> s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(pgm.c_str());
    std::remove(j2k.c_str());

    const size_t qcd = FindMarker(s, 0x5C), sod = FindMarker(s, 0x93);
    ASSERT_NE(qcd, std::string::npos);
    ASSERT_NE(sod, std::string::npos);
    // Behind the marker and its two length bytes, offset 4 holds the guard bits in its top three
    // bits and offset 5 the exponent in its top five. Bytes 0x40 and 0x40 would give 2 and 8,
    // hence Mb = 2 + 8 - 1 = 9.
    const int guardBits = s[qcd + 4] >> 5, exponent = s[qcd + 5] >> 3;

    HeaderBits h{s, sod + 2};
    ASSERT_EQ(h.Bit(), 1) << "non-empty packet";
    ASSERT_EQ(h.Bit(), 1) << "code-block included";
    // With a single code-block the tag tree is one node, so its value is simply the number of 0
    // bits before the first 1.
    int zeroBitplanes = 0;
    while (!h.Bit()) ++zeroBitplanes;
    // The pass count is a prefix code: 0 is 1, 10 is 2, 11xx is 3 to 5, then five bits give 6 to
    // 36 and seven more 37 to 164. For example 1111 00100 is 6 + 4 = 10.
    int passes;
    if (!h.Bit()) {
      passes = 1;
    } else if (!h.Bit()) {
      passes = 2;
    } else if (const int v = h.Bits(2); v < 3) {
      passes = 3 + v;
    } else if (const int u = h.Bits(5); u < 31) {
      passes = 6 + u;
    } else {
      passes = 37 + h.Bits(7);
    }
    int lblock = 3;
    while (h.Bit()) ++lblock;
    // Ends as floor(log2(passes)): for 10 passes it stops at 3, because 16 exceeds 10, and the
    // length field is then lblock + 3 bits wide.
    int log2Passes = 0;
    while ((2 << log2Passes) <= passes) ++log2Passes;
    const int length = h.Bits(lblock + log2Passes);
    const size_t body = h.End();
    ASSERT_LE(body + length, s.size());

    Codeblock b;
    b.w = c.w;
    b.h = c.h;
    b.kind = 0;
    b.Mb = guardBits + exponent - 1;
    // Must be given explicitly, since this block has no coefficients from which the harness could
    // derive it.
    b.zeroBitplanes = zeroBitplanes;
    b.passes = passes;
    b.style = c.mode;
    b.bytes.assign(s.begin() + static_cast<std::ptrdiff_t>(body), s.begin() + static_cast<std::ptrdiff_t>(body) + length);
    Layout l;
    const std::vector<uint32_t> got = DecodeOnDevice({b}, true, 1.0f, c.cbw, c.cbh, &l);
    const CodeblockBandPlacement& band = l.bands[0];
    int mismatches = 0;
    for (int y = 0; y < c.h; ++y) {
      for (int x = 0; x < c.w; ++x) {
        const int32_t v = static_cast<int32_t>(got[band.coefficientOffset + (y + 1) * band.width + x + 2]);
        const int32_t want = pixels[static_cast<size_t>(y) * c.w + x] - 128;
        // The counter only advances on a mismatch, and at most three are reported per image.
        if (v != want && mismatches++ < 3) ADD_FAILURE() << "at " << x << "," << y << ": " << v << " want " << want;
      }
    }
  }
}

}  // namespace
