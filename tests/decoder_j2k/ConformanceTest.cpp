// Header parsing of real codestreams against opj_dump, used as an independent black box: the
// conformance files in the shared folder and codestreams written by opj_compress and
// grk_compress with many options.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <regex>
#include <sstream>

#include "ReaderTestUtil.h"

namespace {

using namespace readertest;
namespace fs = std::filesystem;


// What opj_dump -i prints about the main header.
struct Dump {
  std::map<std::string, int64_t> image, tiles;     // x0 ... numcomps; tx0 ... th, csty, prg, ...
  // One map per component, in the order in which opj_dump prints them.
  std::vector<std::map<std::string, int64_t>> components, codingStyles;
  // Stays -1 when the text has no such line.
  int64_t mainHeaderEnd = -1;
};

// Reads the text line by line and keeps track of the block it is in, since the same key, such as
// csty, can appear in more than one block. Opening lines only switch the scope or start a new map;
// on other lines each key=value pair goes to the map of the current scope, and a repeated key
// overwrites the earlier value. Pairs outside a known block are dropped.
Dump ParseDump(const std::string& text) {
  Dump d;
  enum { kNone, kImage, kImageComponent, kCodestream, kTileComponent } scope = kNone;
  std::istringstream in(text);
  std::string line;
  // A leading 2^ is matched but not captured, so cblkw=2^6 is stored as the exponent 6.
  const std::regex pair(R"(([A-Za-z0-9_]+)=(?:2\^)?(0x[0-9a-fA-F]+|-?[0-9]+))");
  while (std::getline(in, line)) {
    if (line.find("Image info {") != std::string::npos) { scope = kImage; continue; }
    if (line.find("component ") != std::string::npos && line.find('{') != std::string::npos) {
      scope = kImageComponent;
      d.components.emplace_back();
      continue;
    }
    if (line.find("Codestream info from main header") != std::string::npos) { scope = kCodestream; continue; }
    // The image's own "component 0 {" lines do not match here, because "comp" is followed there by
    // a letter and not a space.
    if (line.find("comp ") != std::string::npos && line.find('{') != std::string::npos) {
      scope = kTileComponent;
      d.codingStyles.emplace_back();
      continue;
    }
    if (line.find("Main header end position=") != std::string::npos) {
      d.mainHeaderEnd = std::stoll(line.substr(line.find('=') + 1));
      continue;
    }
    // What follows is an index of positions, whose pairs must not land in the last component's
    // map.
    if (line.find("Codestream index") != std::string::npos) { scope = kNone; continue; }
    // These lines carry lists for the resolutions or bands instead of single values, and no
    // comparison uses them.
    if (line.find("preccintsize") != std::string::npos || line.find("stepsizes") != std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), pair), end; it != end; ++it) {
      const std::string key = (*it)[1], value = (*it)[2];
      // Flags may be printed in hexadecimal and the rest in decimal, so the prefix picks the base:
      // 0x6 is read as 6 in base 16.
      const int64_t v = std::stoll(value, nullptr, value.rfind("0x", 0) == 0 ? 16 : 10);
      switch (scope) {
        case kImage: d.image[key] = v; break;
        case kImageComponent: d.components.back()[key] = v; break;
        case kCodestream: d.tiles[key] = v; break;
        case kTileComponent: d.codingStyles.back()[key] = v; break;
        default: break;
      }
    }
  }
  return d;
}

// Parses file with our readers and compares the main-header model with opj_dump.
void CompareWithOpjDump(const fs::path& file) {
  SCOPED_TRACE(file.string());
  const Bytes bytes = ReadFile(file);
  ASSERT_FALSE(bytes.empty());
  Chain c(bytes);
  RunChain(c);
  // Stops before the parsed image is dereferenced. A failed ASSERT leaves only this function, so
  // the callers go on with their next file.
  ASSERT_EQ(c.parsed.error, "");
  const CodestreamInfo& ci = *c.parsed.image();
  const Dump d = ParseDump(RunCommand("opj_dump -i '" + file.string() + "' 2>/dev/null"));
  // The error output is thrown away and a failed command shows up only as text without image
  // values. Without this check the lookups below would throw; at() does so for a missing key, so
  // an absent value cannot pass as 0.
  ASSERT_FALSE(d.image.empty()) << "opj_dump printed no image info";
  EXPECT_EQ(d.image.at("x0"), ci.imageOffsetX);
  EXPECT_EQ(d.image.at("y0"), ci.imageOffsetY);
  // opj_dump gives the end position on the reference grid, while the model keeps an extent: with
  // offset 3, x1 is 3 plus the width.
  EXPECT_EQ(d.image.at("x1"), ci.imageOffsetX + ci.width);
  EXPECT_EQ(d.image.at("y1"), ci.imageOffsetY + ci.height);
  ASSERT_EQ(d.image.at("numcomps"), ci.componentCount);
  ASSERT_EQ(static_cast<int32_t>(d.components.size()), ci.componentCount);
  for (int32_t i = 0; i < ci.componentCount; ++i) {
    const ComponentInfo& comp = *ci.components[i];
    EXPECT_EQ(d.components[i].at("dx"), comp.subsamplingX) << "component " << i;
    EXPECT_EQ(d.components[i].at("dy"), comp.subsamplingY) << "component " << i;
    EXPECT_EQ(d.components[i].at("prec"), comp.bitDepth) << "component " << i;
    EXPECT_EQ(d.components[i].at("sgnd"), comp.isSigned) << "component " << i;
  }
  EXPECT_EQ(d.tiles.at("tx0"), ci.sizTileOffsetX);
  EXPECT_EQ(d.tiles.at("ty0"), ci.sizTileOffsetY);
  EXPECT_EQ(d.tiles.at("tdx"), ci.tileWidth);
  EXPECT_EQ(d.tiles.at("tdy"), ci.tileHeight);
  EXPECT_EQ(d.tiles.at("tw"), ci.tilesX);
  EXPECT_EQ(d.tiles.at("th"), ci.tilesY);
  // Bit 1 of the coding style announces SOP markers and bit 2 EPH markers, so a value of 6 means
  // both.
  EXPECT_EQ((d.tiles.at("csty") >> 1) & 1, ci.sop);
  EXPECT_EQ((d.tiles.at("csty") >> 2) & 1, ci.eph);
  EXPECT_EQ(d.tiles.at("prg"), ci.progressionOrder);
  EXPECT_EQ(d.tiles.at("numlayers"), ci.layers);
  EXPECT_EQ(d.tiles.at("mct"), ci.mct);
  ASSERT_EQ(static_cast<int32_t>(d.codingStyles.size()), ci.componentCount);
  for (int32_t i = 0; i < ci.componentCount; ++i) {
    const ComponentInfo& comp = *ci.components[i];
    const auto& s = d.codingStyles[i];
    // Resolutions count the lowest one too: 4 resolutions come from 3 wavelet levels.
    EXPECT_EQ(s.at("numresolutions"), comp.levels + 1) << "component " << i;
    // The dump holds the exponent and the model the size itself: 6 becomes 64.
    EXPECT_EQ(int64_t{1} << s.at("cblkw"), comp.codeblockSize[0]) << "component " << i;
    EXPECT_EQ(int64_t{1} << s.at("cblkh"), comp.codeblockSize[1]) << "component " << i;
    EXPECT_EQ(s.at("cblksty"), comp.codeblockStyle) << "component " << i;
    EXPECT_EQ(s.at("qmfbid"), comp.wavelet) << "component " << i;
    EXPECT_EQ(s.at("qntsty"), comp.quantizationStyle) << "component " << i;
    EXPECT_EQ(s.at("numgbits"), comp.guardBits) << "component " << i;
    EXPECT_EQ(s.at("roishift"), comp.roiShift) << "component " << i;
  }
  // In a .jp2 file, boxes come before the codestream, so a position in the file need not equal the
  // length of the main header.
  if (c.parsed.jp2->isRawCodestream) {
    EXPECT_EQ(d.mainHeaderEnd, c.parsed.header->mainHeaderLength);
  }
  // Every tile-part was found and every tile has at least one.
  const BitStreamReader& index = *c.parsed.index;
  for (int32_t t = 0; t < ci.tileCount; ++t) EXPECT_GE(index.tilePartsRead[t], 1) << "tile " << t;
}

TEST(Conformance, MainHeadersAgreeWithOpjDump) {
  const fs::path dir = SharedDir() / "conformance";
  if (!fs::exists(dir)) GTEST_SKIP() << "no conformance files in " << dir;
  if (!HaveTool("opj_dump")) GTEST_SKIP() << "opj_dump is not installed";
  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".j2k" && ext != ".jp2") continue;
    CompareWithOpjDump(entry.path());
    // Counts files tried, including those whose comparison failed.
    ++files;
  }
  // A partly filled folder fails here instead of passing with few files compared.
  EXPECT_GE(files, 19);
}

// One command line to try: the options are appended after the input and output arguments. The tool
// name vexa_j2k stands for the program's path set at build time.
struct Generated {
  const char* tool;
  const char* options;
};

class GeneratedStreams : public ::testing::TestWithParam<Generated> {};

TEST_P(GeneratedStreams, MainHeadersAgreeWithOpjDump) {
  const Generated g = GetParam();
  const fs::path sample = fs::path(VEXA_SOURCE_DIR) / "samples" / "sample.ppm";
  if (!fs::exists(sample)) GTEST_SKIP() << "no sample image";
  std::string tool = g.tool;
  if (tool == "vexa_j2k") {
#ifdef VEXA_PROGRAM
    tool = VEXA_PROGRAM;
#else
    GTEST_SKIP() << "the program is not built";
#endif
  } else if (!HaveTool(g.tool)) {
    GTEST_SKIP() << g.tool << " is not installed";
  }
  if (!HaveTool("opj_dump")) GTEST_SKIP() << "opj_dump is not installed";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vexa_reader_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  for (const char* ext : {".j2k", ".jp2"}) {
    const fs::path out = dir / (std::string("out") + ext);
    // The command's result is not looked at, only whether the file exists, so a file from an
    // earlier run must go first.
    fs::remove(out);
    const std::string command = tool + " -i '" + sample.string() + "' -o '" + out.string() + "' " +
                                g.options + " >/dev/null 2>&1";
    RunCommand(command);
    ASSERT_TRUE(fs::exists(out)) << command;
    CompareWithOpjDump(out);
  }
  fs::remove_all(dir);
}

// Each entry runs for both file types. The sets are chosen so that compared values leave their
// defaults: -d and -T move the image and tile origins, -SOP and -EPH set the coding style bits, -M
// 63 turns on all six code-block style switches (1 + 2 + 4 + 8 + 16 + 32), -ROI shifts component 0
// only, and -I selects the irreversible filter.
INSTANTIATE_TEST_SUITE_P(
    Tools, GeneratedStreams,
    ::testing::Values(
        Generated{"opj_compress", ""},
        Generated{"opj_compress", "-t 64,64 -TP R -PLT -TLM -SOP -EPH -p RPCL -c [64,64],[32,32] -n 4"},
        Generated{"opj_compress", "-d 3,5 -T 1,2 -t 100,70 -C comment -p PCRL -b 16,64"},
        Generated{"opj_compress", "-I -r 40,20,10 -n 6 -p CPRL -t 128,128 -TP L"},
        Generated{"opj_compress", "-s 2,2 -n 3 -b 32,32"},
        Generated{"opj_compress", "-POC T1=0,0,1,5,3,CPRL/T1=5,0,1,6,3,CPRL -r 20,10,5 -t 160,120"},
        Generated{"opj_compress", "-M 63 -n 2 -b 8,8"},
        Generated{"opj_compress", "-ROI c=0,U=3"},
        Generated{"grk_compress", "-t 64,64 -u R -L -X -S -E -p RLCP"},
        Generated{"grk_compress", "-d 7,9 -T 3,4 -t 77,51 -c [128,128],[64,64],[32,32] -C grok"},
        Generated{"grk_compress", "-I -r 30,10 -n 7 -H 1"},
        Generated{"vexa_j2k", "-a rev"},
        Generated{"vexa_j2k", "-tileWidth 64 -tileHeight 48 -c 16 -l 4"},
        Generated{"vexa_j2k", "-q 50 -s 420 -comment vexa"},
        Generated{"vexa_j2k", "-cr 20 -c 64 -l 6"}));

}  // namespace
