// The box listings of -printboxes, -printgml and -outputgml over an image-information record
// built as Predecode hands it out (every array with new[]), released by FreeImageInfo.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "demo/DecoderReports.h"
#include "demo/ImageInfoListings.h"
#include "tests/demo/ConsoleCapture.h"

namespace fs = std::filesystem;

namespace {

// Copies with new[] and keeps the closing zero; FreeImageInfo takes over the memory.
char* Text(const std::string& s) {
  char* t = new char[s.size() + 1];
  std::memcpy(t, s.c_str(), s.size() + 1);
  return t;
}

// The lengths count the closing zero, so "second" is stored as 7. The old values of the three
// outputs are overwritten without being freed, so the fields have to be empty before the call.
void SetTexts(const std::vector<std::string>& texts, uint32_t& count, uint32_t*& lengths, char**& array) {
  count = static_cast<uint32_t>(texts.size());
  lengths = new uint32_t[count];
  array = new char*[count];
  for (uint32_t i = 0; i < count; ++i) {
    lengths[i] = static_cast<uint32_t>(texts[i].size() + 1);
    array[i] = Text(texts[i]);
  }
}

// Two top-level association boxes, the first holding the third; reader requirements with one
// standard and one vendor feature; two UUID boxes and a UUID-info box whose URL is not
// terminated.
vexaJ2kImageInfo_t MakeInfo() {
  vexaJ2kImageInfo_t info{};
  info.hasReaderRequirements = 1;
  info.standardFeatureCount = 1;
  info.standardFeatures = new uint16_t[1]{5};
  info.standardFeatureMasks = new uint64_t[1]{128};
  info.vendorFeatureCount = 1;
  info.vendorFeatures = new uint8_t[1][16];
  // Gives 00, 11, 22 up to FF, sixteen different bytes, so the listing shows their order and that
  // 0 is printed as one digit.
  for (int i = 0; i < 16; ++i) info.vendorFeatures[0][i] = static_cast<uint8_t>(i * 17);
  info.vendorFeatureMasks = new uint64_t[1]{3};

  info.asocBoxCount = 3;
  info.asocBoxes = new vexaJ2kAsocBox_t[3]{};
  vexaJ2kAsocBox_t* b = info.asocBoxes;
  SetTexts({"gml.root-instance"}, b[0].labelCount, b[0].labelLengths, b[0].labels);
  SetTexts({"<gml>01234567890123</gml>"}, b[0].xmlCount, b[0].xmlLengths, b[0].xml);
  b[0].childCount = 1;
  // The child pointer leads into the same asocBoxes array. The list of pointers is its own
  // allocation, but the child box must not be freed separately.
  b[0].children = new vexaJ2kAsocBox_t*[1]{&b[2]};
  SetTexts({"second", "more"}, b[1].labelCount, b[1].labelLengths, b[1].labels);
  SetTexts({"<short/>"}, b[2].xmlCount, b[2].xmlLengths, b[2].xml);
  b[2].isChild = 1;

  info.uuidBoxCount = 2;
  info.uuidBoxes = new vexaJ2kUuidBox_t[2]{};
  info.uuidBoxes[0].uuid[15] = 0xAB;
  info.uuidBoxes[0].dataLength = 3;
  info.uuidBoxes[0].data = new uint8_t[3]{1, 2, 3};
  info.hasUuidInfo = 1;
  info.uuidListCount = 1;
  info.uuidList = new uint8_t[1][16]{};
  info.uuidList[0][0] = 0x10;
  info.urlVersion = 1;
  info.urlFlags = 2;
  info.urlLength = 4;
  info.url = new char[4]{'h', 't', 't', 'p'};
  info.comment = Text("made here");
  // Nine characters without the closing zero, unlike the label and XML lengths above, which
  // include it.
  info.commentLength = 9;
  info.componentCount = 1;
  info.components = new vexaJ2kComponentInfo_t[1]{{8, 1, 1}};
  return info;
}

// Long XML is cut to its first 12 characters plus dots, so the 25-character text ends at 0123456,
// while the 8 characters of <short/> stay whole. UUID bytes are hexadecimal without leading zeros,
// masks are decimal. A child is indented one tab deeper than its parent.
const char kBoxes[] =
    "Contains rreq box with 1 standard flags, 1 vendor features\n"
    "\tstandard flags: 5 \n"
    "\tstandard masks: 128 \n"
    "\tvendor features:\n"
    "\t\t0 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF \n"
    "\n"
    "\tvendor masks: 3 \n"
    "\n"
    "Contains: 3 asoc boxes\n"
    "\tasoc contains 1 labels, 1 XML, 1 children\n"
    "\t\tlabel: gml.root-instance\n"
    "\t\tXML: <gml>0123456...\n"
    "\t\tasoc contains 0 labels, 1 XML, 0 children\n"
    "\t\t\tXML: <short/>\n"
    "\tasoc contains 2 labels, 0 XML, 0 children\n"
    "\t\tlabel: second\n"
    "\t\tlabel: more\n"
    "Contains: 2 uuid 1 uinf boxes\n"
    "\tUUID 0: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 AB \t data (length = 3)\n"
    "\tUUID 1: 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \t data (length = 0)\n"
    "\n"
    "\tUUID Info: 1 IDs, url version 1, url flags 2\n"
    "\t\turl = http\n"
    "\tUUID 0: 10 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 \n";

TEST(ImageInfoListings, BoxSummaryListsEveryBoxOnce) {
  vexaJ2kImageInfo_t info = MakeInfo();
  auto run = CaptureConsole([&] {
    PrintImageInfoBoxes(info);
    return 0;
  });
  EXPECT_EQ(run.out, kBoxes);
  // Comes after the capture, as the printer still needs the record, and sets the pointers it
  // released to null, as the two checks show.
  FreeImageInfo(info);
  EXPECT_EQ(info.asocBoxes, nullptr);
  EXPECT_EQ(info.comment, nullptr);
}

TEST(ImageInfoListings, NothingFoundPrintsNothing) {
  vexaJ2kImageInfo_t info{};
  auto run = CaptureConsole([&] {
    PrintImageInfoBoxes(info);
    PrintGml(info);
    return WriteGmlFile("/nonexistent/dir/none.gml", info);
  });
  EXPECT_TRUE(run.result);  // no box: no file, and nothing failed
  EXPECT_EQ(run.out, "");
}

TEST(ImageInfoListings, GmlTextIsPrintedAndWrittenWhole) {
  vexaJ2kImageInfo_t info = MakeInfo();
  auto run = CaptureConsole([&] {
    PrintGml(info);
    return 0;
  });
  // The console gets a newline after the text; the file checked below gets neither a newline nor
  // the closing zero that xmlLengths counts. The child's <short/> appears in neither.
  EXPECT_EQ(run.out, "<gml>01234567890123</gml>\n");
  const fs::path path = fs::temp_directory_path() / "vexa_listing_test.gml";
  ASSERT_TRUE(WriteGmlFile(path.string(), info));
  std::ifstream f(path, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f), {}), "<gml>01234567890123</gml>");
  fs::remove(path);
  // With text to write, a path that cannot be opened is a failure, where the same call on an empty
  // record gives true.
  EXPECT_FALSE(WriteGmlFile("/nonexistent/dir/out.gml", info));
  FreeImageInfo(info);
}

TEST(ImageInfoListings, ChildListThatLoopsBackEnds) {
  vexaJ2kImageInfo_t info{};
  info.asocBoxCount = 1;
  info.asocBoxes = new vexaJ2kAsocBox_t[1]{};
  info.asocBoxes[0].childCount = 1;
  // The box names itself as its child and is not marked isChild. Printing that followed children
  // without a limit would never return.
  info.asocBoxes[0].children = new vexaJ2kAsocBox_t*[1]{&info.asocBoxes[0]};
  auto run = CaptureConsole([&] {
    PrintImageInfoBoxes(info);
    return 0;
  });
  EXPECT_NE(run.out.find("Contains: 1 asoc boxes\n\tasoc contains 0 labels, 0 XML, 1 children\n"), std::string::npos);
  // The loop must not lead to a second release of the box, which sits in asocBoxes once.
  FreeImageInfo(info);
}

TEST(DecoderReports, ImageReportAndTotals) {
  vexaDecoderJ2kReport_t r{};
  r.width = 640, r.height = 480, r.components = 3, r.bitDepth = 8;
  r.tiles = 4, r.tilesX = 2, r.tilesY = 2;
  r.progressionOrder = 2, r.resolutionLevels = 6, r.codeblockWidth = 64, r.codeblockHeight = 32;
  r.waveletFilter = 1, r.mctType = 1;
  // 2 MB in 0.002 s gives the 1000.00 MB/s in the copy line; times are in seconds and printed as
  // milliseconds.
  r.tier2Time = 0.001, r.copyToGpuTime = 0.002, r.copiedBytes = 2 * 1048576, r.tier1Time = 0.003;
  r.dwtTime = 0.004, r.postProcessingTime = 0.005, r.codeblocks = 300;
  // 921600 / 1024 = 900 KB, and 921600 / 92160 gives the ratio 10.0:1.
  r.outputBytes = 921600, r.codestreamBytes = 92160;
  char comment[] = "hello";
  r.comment = comment, r.commentLength = 5;
  J2kDecoderOptions options;
  options.windowGiven = 1, options.windowX = 16, options.windowY = 8, options.windowWidth = 100;
  // Two tier-2 threads bring the warning line about measured times; the default options used
  // further down print none.
  options.windowHeight = 50, options.tier2Threads = 2;
  auto run = CaptureConsole([&] {
    PrintDecodedImageReport(r, "in.jp2", options);
    return 0;
  });
  EXPECT_EQ(run.out,
            "Input image : in.jp2 (640x480 pixels; 3 8-bit channel(s))\n"
            "Tile count: 4 (2x2)\n"
            "J2K comments: hello\n"
            "Window mode enabled: start position - (16, 8), window size = 100x50 pixels\n"
            "Progression order: RPCL\n"
            "Resolution levels: 6\n"
            "Codeblock size: 64x32\n"
            "Wavelet filter: CDF 5/3 (Lossless/Reversible)\n"
            "MCT type: Reversible\n"
            "WARNING: The measured time of each stage can be far from the real time due to multithreading mode.\n"
            "   1.00 ms 1) Tier-2 time (300 codeblocks)\n"
            "   2.00 ms 2) CPU->GPU copy time (2.00 MB, 1000.00 MB/s)\n"
            "   3.00 ms 3) Tier-1 time\n"
            "   4.00 ms 4) DWT time\n"
            "   5.00 ms 5) Postprocessing time (MCT, DC-shift)\n"
            "              Output size = 900 KB (10.0:1)\n");

  // Each text in lines holds the pieces expected in the output, parted by bars. Values outside the
  // known range, such as order 9 or MCT 7, print Unknown, and filter -1 prints Custom. An output
  // of 0 bytes must give the ratio 0.0.
  struct Case {
    int32_t order, filter, mct;
    uint64_t output;
    const char* lines;
  } cases[] = {
      {9, 0, 2, 1000, "Progression order: Unknown|Wavelet filter: CDF 9/7 (Lossy/Irreversible)|MCT type: Irreversible|"
                      "Output size = 1000 bytes"},
      {0, -1, 7, 0, "Progression order: LRCP|Wavelet filter: Custom|MCT type: Unknown|Output size = 0 bytes (0.0:1)"},
  };
  options = J2kDecoderOptions();
  for (const Case& c : cases) {
    r.progressionOrder = c.order, r.waveletFilter = c.filter, r.mctType = c.mct, r.outputBytes = c.output;
    r.comment = nullptr, r.commentLength = 0;
    const std::string out = CaptureConsole([&] {
                              PrintDecodedImageReport(r, "x", options);
                              return 0;
                            }).out;
    EXPECT_NE(out.find("Window mode disabled: decode full image\n"), std::string::npos);
    EXPECT_EQ(out.find("WARNING"), std::string::npos);
    EXPECT_EQ(out.find("J2K comments"), std::string::npos);
    std::string lines = c.lines;
    for (size_t at = 0, bar; at < lines.size(); at = bar + 1) {
      bar = lines.find('|', at);
      // The last piece has no bar after it; setting bar to the length makes at pass the end, and
      // the loop stops.
      if (bar == std::string::npos) bar = lines.size();
      EXPECT_NE(out.find(lines.substr(at, bar - at)), std::string::npos) << lines.substr(at, bar - at);
    }
  }

  options.info = 1;
  auto totals = CaptureConsole([&] {
    // 4 images in 0.5 s are 8.0 FPS.
    PrintDecodeTotals(options, 4, 0.5);
    // Changed between the two calls, as the lambda holds options by reference; the same numbers
    // then come with the wording that leaves out the transfer.
    options.decoderDiscard = 1;
    PrintDecodeTotals(options, 4, 0.5);
    return 0;
  });
  EXPECT_EQ(totals.out,
            "Total decode time for 4 images = 500.0 ms; 8.0 FPS;\n"
            "Total decode time excluding device-to-host transfer for 4 images = 500.0 ms; 8.0 FPS;\n");
}

}  // namespace
