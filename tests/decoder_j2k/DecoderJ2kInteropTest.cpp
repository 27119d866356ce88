// Streams made by the independent encoders at test time decode through the entry points and
// the export handle to the source pixels (lossless) or to within 1 of opj_decompress (lossy).
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>

#include "DecoderJ2kFixture.h"

namespace {

using namespace dectest;

struct Case {
  const char* tool;
  int width, height, components, bitDepth;
  const char* options;
  bool lossy = false;  // compared with opj_decompress's decoding, within 1
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.tool << " " << c.width << "x" << c.height << "x" << c.components << " " << c.bitDepth << " bits '"
      << c.options << "'";
}

class Interop : public testing::TestWithParam<Case> {};

TEST_P(Interop, DecodesLikeTheSourceOrTheReferenceDecoder) {
  const Case c = GetParam();
  if (!HaveTool(c.tool)) GTEST_SKIP() << c.tool << " is not installed";
  const Image source = MakeImage(c.width, c.height, c.components, c.bitDepth, 7);
  for (const char* extension : {".j2k", ".jp2"}) {
    SCOPED_TRACE(extension);
    // opj_compress labels a two-component JP2 file with enumerated colour space 0, which JP2
    // does not define (the reader refuses such files).
    if (c.components == 2 && std::string(extension) == ".jp2") continue;
    const std::vector<uint8_t> stream = EncodeWithTool(c.tool, source, c.options, extension);
    ASSERT_FALSE(stream.empty());
    const Decoded d = Decode(stream);
    ASSERT_EQ(d.status, VEXA_OK);
    if (!c.lossy) {
      // Three output channels: from the first three components, or repeating component 0.
      Image expected = source;
      if (source.components == 2) expected.planes.push_back(source.planes[0]);
      expected.planes.resize(std::min<size_t>(expected.planes.size(), 3));
      expected.components = static_cast<int>(expected.planes.size());
      EXPECT_EQ(MaxDifference(d.image, expected), 0);
      continue;
    }
    Image reference;
    ASSERT_TRUE(DecodeWithTool("opj_decompress", stream, extension, "", &reference));
    const int difference = MaxDifference(d.image, reference);
    EXPECT_GE(difference, 0);
    EXPECT_LE(difference, 1) << "largest difference from opj_decompress";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, Interop,
    testing::Values(
        // Depths, levels 0..max, code-block shapes.
        Case{"opj_compress", 64, 64, 1, 8, ""}, Case{"opj_compress", 77, 51, 3, 8, ""},
        Case{"opj_compress", 40, 30, 1, 8, "-n 1"}, Case{"opj_compress", 33, 17, 1, 12, "-n 5 -b 4,4"},
        Case{"opj_compress", 64, 48, 3, 12, "-b 16,64"}, Case{"opj_compress", 50, 70, 1, 16, "-b 64,16 -n 3"},
        Case{"opj_compress", 31, 29, 3, 16, "-n 5 -b 8,8"},
        // Tiles, tile-parts, image and tile offsets.
        Case{"opj_compress", 130, 90, 3, 8, "-t 32,32 -TP R"},
        Case{"opj_compress", 100, 80, 1, 8, "-t 48,40 -d 7,5 -T 3,2 -n 3"},
        Case{"opj_compress", 70, 66, 3, 8, "-t 33,21 -d 1,1 -T 0,1 -TP C -n 3"},
        // Progression orders, POC, precincts, SOP/EPH, layers.
        Case{"opj_compress", 96, 64, 3, 8, "-p RLCP -r 20,10,1", true}, Case{"opj_compress", 96, 64, 3, 8, "-p RPCL -c [32,32],[16,16]"},
        Case{"opj_compress", 96, 64, 3, 8, "-p PCRL -c [64,64],[32,32] -SOP -EPH"},
        Case{"opj_compress", 96, 64, 3, 8, "-p CPRL -t 64,32 -r 40,20,10,5,3,2,1", true},
        // Precincts over tiles whose origins are off the precinct grid, where some resolutions'
        // origins are on it: their first precincts come later in the position-driven orders.
        Case{"opj_compress", 200, 150, 1, 8, "-p CPRL -c [32,32] -t 75,60"},
        Case{"opj_compress", 200, 150, 3, 8, "-p PCRL -c [32,32] -t 75,60"},
        Case{"grk_compress", 200, 150, 3, 8, "-p RPCL -c [64,64],[32,32] -t 75,60 -d 7,9 -T 3,2"},
        // Without declared precincts a resolution wider or taller than 2^15 still has several.
        Case{"opj_compress", 32769, 2, 1, 8, "-n 1"}, Case{"opj_compress", 40000, 3, 3, 8, "-n 2 -p PCRL"},
        Case{"grk_compress", 2, 33000, 1, 8, "-n 2 -p RPCL"},
        Case{"opj_compress", 160, 120, 3, 8, "-POC T1=0,0,1,5,3,CPRL/T1=5,0,1,6,3,CPRL -r 20,10,5 -t 160,120", true},
        // Irreversible 9/7 with the ICT.
        Case{"opj_compress", 90, 70, 3, 8, "-I -r 10", true}, Case{"opj_compress", 65, 47, 1, 12, "-I -r 8 -t 32,32", true},
        Case{"grk_compress", 80, 64, 3, 8, "-I -r 12 -n 4", true},
        // Subsampling, odd sizes; two and four components.
        Case{"opj_compress", 64, 48, 3, 8, "-s 2,2 -n 3"}, Case{"opj_compress", 65, 47, 3, 8, "-s 2,2 -n 3"},
        Case{"opj_compress", 40, 36, 2, 8, "-n 3"}, Case{"opj_compress", 41, 37, 4, 8, "-n 4 -t 16,16"},
        // Our own encoder.
        Case{"vexa_j2k", 77, 51, 3, 8, "-a rev"}, Case{"vexa_j2k", 130, 96, 3, 8, "-a rev -tileWidth 64 -tileHeight 48 -c 16 -l 4"},
        Case{"vexa_j2k", 70, 50, 1, 12, "-a rev -l 3"},
        // Lines of one sample at odd origins (T.800 F.3.7, F.4.8): tiles clipped to one column and
        // row by the image offset, deep levels over small tiles, subsampled components.
        Case{"opj_compress", 7, 7, 1, 8, "-d 3,3 -T 2,2 -t 2,2 -n 2"},
        Case{"opj_compress", 10, 10, 3, 8, "-d 5,5 -T 4,4 -t 4,4 -n 3"},
        Case{"opj_compress", 7, 7, 1, 8, "-d 3,3 -T 2,2 -t 2,2 -n 2 -I", true},
        Case{"opj_compress", 10, 10, 3, 8, "-d 5,5 -T 4,4 -t 4,4 -n 3 -I", true},
        Case{"opj_compress", 13, 11, 3, 8, "-d 7,5 -s 2,2 -n 3 -I", true},
        Case{"grk_compress", 9, 9, 1, 8, "-d 9,9 -T 9,9 -t 3,3 -n 3"}, Case{"grk_compress", 13, 11, 3, 8, "-d 7,5 -n 6"},
        Case{"grk_compress", 9, 9, 1, 8, "-d 9,9 -T 9,9 -t 3,3 -n 3 -I", true},
        Case{"grk_compress", 13, 11, 3, 8, "-d 7,5 -n 6 -I", true},
        Case{"grk_compress", 12, 10, 3, 8, "-d 5,3 -T 4,2 -t 4,4 -s 2,2 -n 4", true},  // a tile more each way than W / 4
        Case{"vexa_j2k", 5, 6, 1, 8, "-a rev -tileWidth 1 -tileHeight 6 -l 3"},
        Case{"vexa_j2k", 12, 12, 1, 8, "-a irrev -tileWidth 3 -tileHeight 3 -l 4", true},
        Case{"vexa_j2k", 8, 8, 3, 8, "-a irrev -tileWidth 2 -tileHeight 2 -s 2 -l 3", true},
        // The other encoder.
        Case{"grk_compress", 80, 60, 3, 8, "-t 32,32 -p RLCP -S -E"}, Case{"grk_compress", 71, 43, 1, 12, "-n 4 -b 16,16"},
        Case{"grk_compress", 90, 70, 3, 8, "-d 3,5 -T 1,2 -t 40,30 -c [64,64],[32,32]"}));
}  // namespace
