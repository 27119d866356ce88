// Option parses: matching of names, values and their replacements, and the messages with the
// streams they go to.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/SurfaceFormat.h"
#include "demo/BaseOptions.h"
#include "demo/J2kDecoderSampleOptions.h"
#include "demo/J2kEncoderOptions.h"
#include "demo/OptionArguments.h"
#include "tests/demo/CommandLine.h"
#include "tests/demo/ConsoleCapture.h"

namespace {

// The options keep pointers into the argument vector, so the CommandLine must outlive them.
// Callers therefore declare the line before the options.
template <class Options>
Console<bool> Parse(Options& options, CommandLine& line) {
  return CaptureConsole([&] { return options.Parse(line.argc(), line.argv()); });
}

// Building a std::string from a null pointer is undefined, so an unset option becomes a readable
// text that fails the comparison instead.
std::string Str(const char* p) { return p ? p : "<null>"; }

// Shared because the common parse, the encoder's and the decoder's print the same text.
const std::string kBatch = "The specified batch size is invalid. Setting it to default.\n";
const std::string kLevels = "The specified number of resolution levels is out of range. Setting it to default.\n";

}  // namespace

TEST(OptionArguments, NamesMatchAnyDashesAndCase) {
  CommandLine line{"--I", "in.pgm", "o", "out.j2k", "-MAXwidth", "12", "-help=1", "-d", "7x", "--"};
  EXPECT_TRUE(HasOption(line.argc(), line.argv(), "i"));
  EXPECT_TRUE(HasOption(line.argc(), line.argv(), "help"));  // the '=' form counts for switches
  // Names are compared whole, so a prefix of "help" does not match.
  EXPECT_FALSE(HasOption(line.argc(), line.argv(), "hel"));
  EXPECT_TRUE(HasOption(line.argc(), line.argv(), "--"));  // only dashes: compared whole
  // The array still holds "--I", but with a count of 1 the search must end before reaching it.
  EXPECT_FALSE(HasOption(1, line.argv(), "i"));
  const char* value = nullptr;
  ASSERT_TRUE(GetOptionString(line.argc(), line.argv(), "i", &value));
  EXPECT_STREQ(value, "in.pgm");
  ASSERT_TRUE(GetOptionString(line.argc(), line.argv(), "o", &value));
  EXPECT_STREQ(value, "out.j2k");
  EXPECT_FALSE(GetOptionString(line.argc(), line.argv(), "help", &value));  // not as a value option
  // A failed lookup clears the result, so the "out.j2k" from the previous call cannot be mistaken
  // for a value.
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(GetOptionInt(line.argc(), line.argv(), "maxWidth"), 12);
  // "7x" reads as 7: text after the number is ignored.
  EXPECT_EQ(GetOptionInt(line.argc(), line.argv(), "d"), 7);
  EXPECT_EQ(GetOptionIntOr(line.argc(), line.argv(), "absent", -4), -4);
}

TEST(OptionArguments, ValuesAreTheNextArgumentTrimmed) {
  // "-o" stands where the value of "-i" belongs, and "-last" ends the line with no value.
  CommandLine line{"-i", "-o", "-comment", "text \t\n", "-last"};
  const char* value = nullptr;
  ASSERT_TRUE(GetOptionString(line.argc(), line.argv(), "i", &value));
  EXPECT_STREQ(value, "-o");  // whatever the next argument is
  ASSERT_TRUE(GetOptionString(line.argc(), line.argv(), "comment", &value));
  EXPECT_STREQ(value, "text");
  EXPECT_FALSE(GetOptionString(line.argc(), line.argv(), "last", &value));  // no argument after it
}

// Both readers use the number at the start of the text, but differ when there is none: the integer
// reader gives 0 and the real one its default. "1e2" is 1 as an integer and 100 as a real, since
// only the latter knows exponents. Integers out of range clamp to INT_MIN or INT_MAX. "nan" and
// "inf" count as no number, and "0x10" stops after its 0, where plain strtod would accept all
// three.
TEST(OptionArguments, NumbersFollowTheLeadingNumberRule) {
  struct Case {
    const char* text;
    int integer;
    double real;  // with default -1
  } cases[] = {
      {"12abc", 12, 12.0},     {" -3", -3, -3.0},   {"abc", 0, -1.0},       {"0", 0, 0.0},
      {"0.5", 0, 0.5},         {"1e2", 1, 100.0},   {"2.5e", 2, 2.5},       {"99999999999", INT_MAX, 99999999999.0},
      {"-99999999999", INT_MIN, -99999999999.0},    {"nan", 0, -1.0},       {"inf", 0, -1.0},
      {"0x10", 0, 0.0},        {".25", 0, 0.25},    {"+7", 7, 7.0},
  };
  for (const Case& c : cases) {
    CommandLine line{"-v", c.text};
    EXPECT_EQ(GetOptionInt(line.argc(), line.argv(), "v"), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(GetOptionDouble(line.argc(), line.argv(), "v", -1.0), c.real) << c.text;
  }
}

// Matching ignores case, and extensions outside the known ones, or none, give I8. The last path
// has its dot in the folder name, which must not count as an extension.
TEST(OptionArguments, SurfaceFormatFromExtension) {
  struct Case {
    const char* path;
    int format;
  } cases[] = {{"a.bmp", VEXA_BGR8},    {"a.DIB", VEXA_BGR8},   {"a.jpeg", VEXA_BGR8}, {"a.ppm", VEXA_RGB8},
               {"a.ppm16", VEXA_RGB16}, {"a.pgm16", VEXA_I16},  {"a.pgm", VEXA_I8},    {"a.tiff", VEXA_I8},
               {"noext", VEXA_I8},      {"d.ppm/x", VEXA_I8}};
  for (const Case& c : cases) EXPECT_EQ(GetSurfaceFormatFromExtension(c.path), c.format) << c.path;
}

// Both streams are compared in full: replaced values are reported on the standard output and the
// parse goes on, while a missing required option goes to the error stream and fails it. An empty
// command line succeeds and asks for help.
TEST(BaseOptions, ParseTable) {
  struct Case {
    std::vector<std::string> args;
    bool ok;
    std::string out, err;
    // Null for the cases that fail, where only the result and the messages matter.
    std::function<void(const BaseOptions&)> check;
  } cases[] = {
      {{}, true, "", "", [](const BaseOptions& o) { EXPECT_TRUE(o.help); }},
      {{"-help=1", "-o", "x"}, true, "", "", [](const BaseOptions& o) { EXPECT_TRUE(o.help); }},
      {{"--I", "in.pgm", "o", "out.j2k", "-maxwidth", "33"}, true, "", "",
       [](const BaseOptions& o) {
         EXPECT_FALSE(o.help);
         EXPECT_EQ(Str(o.inputPath), "in.pgm");
         EXPECT_EQ(Str(o.outputPath), "out.j2k");
         EXPECT_EQ(o.maxWidth, 33);
         // Follows from the input's .pgm extension; the lines below are the defaults of options
         // not given.
         EXPECT_EQ(o.surfaceFormat, VEXA_I8);
         EXPECT_FALSE(o.folderMode);
         EXPECT_FALSE(o.bgrOutput);
         EXPECT_EQ(o.repeat, 1);
         EXPECT_EQ(o.threads, 1);
         EXPECT_EQ(o.bits, 8);
         EXPECT_EQ(o.batchSize, 1);
         EXPECT_EQ(o.queueSize, 16);
       }},
      {{"-i", "a.ppm", "-o=out.j2k"}, false, "", "Output file parameter is not found\n", nullptr},
      {{"-i", "a.ppm", "-o"}, false, "", "Output file parameter is not found\n", nullptr},
      {{"-o", "a.j2k"}, false, "", "Input path parameter is not found\n", nullptr},
      {{"-if", "dir/*.pgm", "-o", "out_*.j2k", "-maxHeight", "480"}, false, "",
       "maxWidth or maxHeight option was not set\n", nullptr},
      {{"-if", "dir/*.pgm", "-o", "out_*.j2k", "-w", "640", "-maxWidth", "100", "-maxHeight", "480"}, true, "", "",
       [](const BaseOptions& o) {
         EXPECT_TRUE(o.folderMode);
         EXPECT_EQ(Str(o.inputPath), "dir/*.pgm");
         // -w wins over -maxWidth when both are given: 640, not 100.
         EXPECT_EQ(o.maxWidth, 640);
         EXPECT_EQ(o.maxHeight, 480);
       }},
      {{"-i", "a.ppm", "-o", "b.BMP", "-b", "0", "-bits", "9"}, true, kBatch, "",
       [](const BaseOptions& o) {
         EXPECT_EQ(o.batchSize, 1);
         // 9 is replaced by 8 without a message; only the batch size is reported.
         EXPECT_EQ(o.bits, 8);
         // The output extension decides this, whatever its case, while the surface format below
         // follows the .ppm input.
         EXPECT_TRUE(o.bgrOutput);
         EXPECT_EQ(o.surfaceFormat, VEXA_RGB8);
       }},
      {{"-i", "a.ppm", "-o", "b.jpg", "-bits", "12", "-b", "4", "-thread", "3", "-d", "2", "-log", "t.log"}, true, "",
       "",
       [](const BaseOptions& o) {
         EXPECT_TRUE(o.bgrOutput);
         EXPECT_EQ(o.bits, 12);
         EXPECT_EQ(o.batchSize, 4);
         EXPECT_EQ(o.threads, 3);
         EXPECT_EQ(o.deviceId, 2);
         EXPECT_EQ(Str(o.logPath), "t.log");
       }},
      // Negative counts take their defaults, as 0 does.
      {{"-i", "a.pgm", "-o", "b.j2k", "-repeat", "-3", "-thread", "-2", "-threadR", "0", "-threadW", "-9", "-queue", "-1"},
       true, "", "",
       [](const BaseOptions& o) {
         EXPECT_EQ(o.repeat, 1);
         EXPECT_EQ(o.threads, 1);
         EXPECT_EQ(o.readerThreads, 1);
         EXPECT_EQ(o.writerThreads, 1);
         EXPECT_EQ(o.queueSize, 16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    CommandLine line(c.args);
    // Fresh options for each case keep values of the previous one from leaking into the checks.
    BaseOptions options;
    Console<bool> r = Parse(options, line);
    EXPECT_EQ(r.result, c.ok);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    // Calling an empty std::function would throw.
    if (c.check) c.check(options);
  }
}

// The encoder's parse reads the size of the input file and divides it by -cr, so these tests need
// a real file of known length. Its content is not an image and does not matter to the parse.
class EncoderOptionsTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("vexa_options_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    input_ = (dir_ / "million.ppm").string();
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a parse asks for its size.
    std::ofstream(input_, std::ios::binary) << std::string(1000000, 'x');
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
  std::string input_;
};

// -l accepts up to 18 and stores one less, 17; 0, 19 and INT_MIN fall back to 6. INT_MIN is there
// because subtracting one before the range check would overflow. -q is divided by 100: 150 gives
// 1.5, while 200 and -1 silently become 1.0. The tiny 1e-45 must stay above 0, although a float
// division by 100 would round it to 0.
TEST_F(EncoderOptionsTest, ParseTable) {
  const std::string threadsMessage = "The specified number of threads is invalid. Setting it to 1.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::function<void(const J2kEncoderOptions&)> check;
  } cases[] = {
      {{}, "",
       [](const J2kEncoderOptions& o) {
         // The default. "rev" gives 1, and "REV" gives 0 because this value, unlike option names,
         // is matched with its case.
         EXPECT_EQ(o.algorithm, 2);
         EXPECT_FLOAT_EQ(o.quality, 1.0f);
         EXPECT_EQ(o.decompositionLevels, 6);
         // 0 means that no size was chosen; 48 is refused and ends up here too, while 8 and 128
         // are accepted.
         EXPECT_EQ(o.codeblockWidth, 0);
         EXPECT_EQ(o.tier2Threads, 1);
         EXPECT_EQ(o.targetSize, 0);
         EXPECT_EQ(o.inputFileSize, 1000000);
         // The expected value is computed because it depends on the machine running the test.
         EXPECT_EQ(o.tileThreads, DefaultTileThreads(std::thread::hardware_concurrency()));
         EXPECT_EQ(o.memoryLimit, 0);
         EXPECT_EQ(o.comment, nullptr);
       }},
      {{"-l", "0"}, kLevels, [](const J2kEncoderOptions& o) { EXPECT_EQ(o.decompositionLevels, 6); }},
      {{"-l", "18"}, "", [](const J2kEncoderOptions& o) { EXPECT_EQ(o.decompositionLevels, 17); }},
      {{"-l", "19"}, kLevels, [](const J2kEncoderOptions& o) { EXPECT_EQ(o.decompositionLevels, 6); }},
      {{"-l", "-2147483648"}, kLevels, [](const J2kEncoderOptions& o) { EXPECT_EQ(o.decompositionLevels, 6); }},
      {{"-c", "48"}, "The specified codeblock size is invalid. Setting it to default.\n",
       [](const J2kEncoderOptions& o) { EXPECT_EQ(o.codeblockWidth, 0); }},
      {{"-c", "128"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(o.codeblockWidth, 128);
         EXPECT_EQ(o.codeblockHeight, 128);
       }},
      {{"-c", "8"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(o.codeblockWidth, 8);
         EXPECT_EQ(o.codeblockHeight, 8);
       }},
      {{"-q", "0.5"}, "", [](const J2kEncoderOptions& o) { EXPECT_FLOAT_EQ(o.quality, 0.005f); }},
      {{"-q", "200"}, "", [](const J2kEncoderOptions& o) { EXPECT_FLOAT_EQ(o.quality, 1.0f); }},
      {{"-q", "150"}, "", [](const J2kEncoderOptions& o) { EXPECT_FLOAT_EQ(o.quality, 1.5f); }},
      {{"-q", "-1"}, "", [](const J2kEncoderOptions& o) { EXPECT_FLOAT_EQ(o.quality, 1.0f); }},
      {{"-q", "1e-45"}, "", [](const J2kEncoderOptions& o) { EXPECT_GT(o.quality, 0.0f); }},
      {{"-a", "rev", "-q", "50"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(o.algorithm, 1);
         // The reversible algorithm sets the quality back to full, so -q 50 has no effect.
         EXPECT_FLOAT_EQ(o.quality, 1.0f);
       }},
      {{"-a", "REV"}, "", [](const J2kEncoderOptions& o) { EXPECT_EQ(o.algorithm, 0); }},
      {{"-cr", "1"}, "The specified compression ratio value is out of range.\n",
       [](const J2kEncoderOptions& o) {
         // A ratio of 1 would not compress, so it is refused and both fields stay 0, meaning no
         // target.
         EXPECT_EQ(o.targetSize, 0);
         EXPECT_EQ(o.compressionRatio, 0.0f);
       }},
      {{"-cr", "10"}, "",
       [](const J2kEncoderOptions& o) {
         // The 1000000 bytes of the input divided by 10. With -cr 3 the result is cut to 333333.
         EXPECT_EQ(o.targetSize, 100000);
         EXPECT_FLOAT_EQ(o.compressionRatio, 10.0f);
       }},
      {{"-cr", "3"}, "", [](const J2kEncoderOptions& o) { EXPECT_EQ(o.targetSize, 333333); }},
      // -b is read by the common parse and again by the encoder's: two messages.
      {{"-b", "0"}, kBatch + kBatch,
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(o.encoderBatchSize, 1);
         EXPECT_EQ(o.batchSize, 1);
       }},
      {{"-b", "3"}, "", [](const J2kEncoderOptions& o) { EXPECT_EQ(o.encoderBatchSize, 3); }},
      {{"-tt", "0"}, threadsMessage, [](const J2kEncoderOptions& o) { EXPECT_EQ(o.tier2Threads, 1); }},
      {{"-tt", "3", "-t", "5"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(o.tier2Threads, 3);
         EXPECT_EQ(o.tileThreads, 5);
       }},
      {{"-s", "420"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(std::vector<int>(o.subsampling, o.subsampling + 6), (std::vector<int>{1, 1, 2, 2, 2, 2}));
       }},
      {{"-s", "422"}, "",
       [](const J2kEncoderOptions& o) {
         // 422 halves the last two components horizontally only, so their y factors stay 1.
         EXPECT_EQ(std::vector<int>(o.subsampling, o.subsampling + 6), (std::vector<int>{1, 1, 2, 1, 2, 1}));
       }},
      {{"-s", "444"}, "",
       [](const J2kEncoderOptions& o) {
         EXPECT_EQ(std::vector<int>(o.subsampling, o.subsampling + 6), (std::vector<int>{1, 1, 1, 1, 1, 1}));
       }},
      {{"-memoryLimit", "3000", "-tileWidth", "-5", "-tileHeight", "64", "-comment", "hi"}, "",
       [](const J2kEncoderOptions& o) {
         // 3145728000 bytes does not fit in 32 bits, which is why the product is computed as long
         // long.
         EXPECT_EQ(o.memoryLimit, 3000LL * 1048576);
         EXPECT_EQ(o.tileWidth, 0);
         EXPECT_EQ(o.tileHeight, 64);
         EXPECT_EQ(Str(o.comment), "hi");
       }},
      {{"-memoryLimit", "-1", "-timeout", "-2"},
       "The specified timeout value is invalid. Setting it to default.\n"
       "The specified amount of memory is out of range. Setting it to default.\n",
       [](const J2kEncoderOptions& o) {
         // The messages follow the order in which the parse reads its options, not the command
         // line: the timeout is reported first although it is given last.
         EXPECT_EQ(o.memoryLimit, 0);
         EXPECT_EQ(o.timeout, 0.0f);
       }},
      {{"-discard", "-noHeader", "-nomct", "-dynamicAllocation", "-sequentialTiles", "-outputBitdepth", "12"}, "",
       [](const J2kEncoderOptions& o) {
         // One -discard sets both the common flag and the encoder's own.
         EXPECT_TRUE(o.discard && o.encoderDiscard && o.noHeader && o.noMct && o.dynamicAllocation && o.sequentialTiles);
         EXPECT_EQ(o.outputBitdepth, 12);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The required options come first, so each case lists only what it tests.
    std::vector<std::string> args{"-i", input_, "-o", "out.j2k"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandLine line(args);
    J2kEncoderOptions options;
    Console<bool> r = Parse(options, line);
    // Each bad value in the table is replaced by a default, so the parse succeeds and the error
    // stream stays empty.
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    c.check(options);
  }
}

// A mask may match many files, so there is no single size to divide and -cr yields no target here,
// even though the fixture's file matches the mask. The encoder can still derive a target for each
// image from its own size.
TEST_F(EncoderOptionsTest, FolderMaskHasNoSizeAndNoTarget) {
  CommandLine line{"-if", (dir_ / "*.ppm").string(), "-o", "o_*.j2k", "-maxWidth", "8", "-maxHeight", "8", "-cr", "5"};
  J2kEncoderOptions options;
  Console<bool> r = Parse(options, line);
  EXPECT_TRUE(r.result);
  EXPECT_EQ(options.inputFileSize, 0);
  EXPECT_EQ(options.targetSize, 0);
}

TEST(EncoderOptions, TileThreadsFromProcessorCount) {
  EXPECT_EQ(DefaultTileThreads(1), 1);
  EXPECT_EQ(DefaultTileThreads(3), 3);
  EXPECT_EQ(DefaultTileThreads(4), 3);
  EXPECT_EQ(DefaultTileThreads(64), 4);
  // hardware_concurrency() may return 0 when the count is unknown; at least one thread must
  // remain.
  EXPECT_EQ(DefaultTileThreads(0), 1);
}

// -bits n turns into 3 * n - 2 passes: 9 gives 25 and 4 gives 10. A positive -passes overrides
// that, 0 leaves it, and 60 is out of range and resets it to 0. Unlike the encoder's, this -l is
// stored as given, so 17 stays 17 and 18 is refused.
TEST(DecoderOptions, ParseTable) {
  const std::string bitplanes = "The specified number of bitplanes is out of range. Setting it to default.\n";
  const std::string passes = "The specified number of passes is out of range. Setting it to default.\n";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    std::function<void(const J2kDecoderSampleOptions&)> check;
  } cases[] = {
      {{}, "", "",
       [](const J2kDecoderSampleOptions& o) {
         EXPECT_EQ(o.passes, 0);
         EXPECT_EQ(o.resolutionLevels, 0);
         EXPECT_FALSE(o.windowGiven);
         EXPECT_EQ(o.informationLevel, 0);
         EXPECT_EQ(o.tier2Threads, 0);
       }},
      {{"-bits", "9"}, "", "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.passes, 25); }},
      {{"-bits", "17"}, bitplanes, "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.passes, 0); }},
      {{"-bits", "4", "-passes", "60"}, passes, "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.passes, 0); }},
      {{"-bits", "4", "-passes", "7"}, "", "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.passes, 7); }},
      {{"-bits", "4", "-passes", "0"}, "", "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.passes, 10); }},
      {{"-l", "17"}, "", "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.resolutionLevels, 17); }},
      {{"-l", "18"}, kLevels, "", [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.resolutionLevels, 0); }},
      {{"-window", "640x480+16+8"}, "", "",
       [](const J2kDecoderSampleOptions& o) {
         // The form is width x height + x + y. An incomplete window is reported on the error
         // stream and ignored, but the parse still succeeds.
         EXPECT_TRUE(o.windowGiven);
         EXPECT_EQ(o.windowWidth, 640);
         EXPECT_EQ(o.windowHeight, 480);
         EXPECT_EQ(o.windowX, 16);
         EXPECT_EQ(o.windowY, 8);
       }},
      {{"-window", "100x50"}, "", "Incorrect -window option (-window 100x50)\n",
       [](const J2kDecoderSampleOptions& o) { EXPECT_FALSE(o.windowGiven); }},
      {{"-window", "1,2,3,"}, "", "Incorrect -window option (-window 1,2,3,)\n",
       [](const J2kDecoderSampleOptions& o) { EXPECT_FALSE(o.windowGiven); }},
      {{"-b", "-1"}, kBatch + kBatch, "",
       [](const J2kDecoderSampleOptions& o) {
         EXPECT_EQ(o.decoderBatchSize, 1);
         EXPECT_EQ(o.batchSize, 1);
       }},
      {{"-t2thread", "-3", "-maxTileWidth", "-1", "-maxTileHeight", "256"}, "", "",
       [](const J2kDecoderSampleOptions& o) {
         EXPECT_EQ(o.tier2Threads, 0);
         EXPECT_EQ(o.maxTileWidth, 0);
         EXPECT_EQ(o.maxTileHeight, 256);
       }},
      {{"-memoryLimit", "2048", "-forceTo8bits", "-printboxes", "-outputgml", "g.xml", "-info"}, "", "",
       [](const J2kDecoderSampleOptions& o) {
         // 2048 * 1048576 is 2147483648, one more than a 32-bit int can hold.
         EXPECT_EQ(o.memoryLimit, 2048LL * 1048576);
         EXPECT_TRUE(o.forceTo8bits && o.printBoxes);
         // Naming an output file for the GML does not also switch on printing it.
         EXPECT_FALSE(o.printGml);
         EXPECT_EQ(Str(o.gmlOutputPath), "g.xml");
         EXPECT_EQ(o.informationLevel, 1);
       }},
      {{"-printHeaderInfo", "-info", "-trace"}, "", "",
       [](const J2kDecoderSampleOptions& o) {
         // The highest level asked for wins, whatever the order: -info after -printHeaderInfo does
         // not lower 2 to 1.
         EXPECT_EQ(o.informationLevel, 2);
         EXPECT_TRUE(o.trace);
       }},
      {{"-printCodestreamInfo", "-printDebugInfo"}, "", "",
       [](const J2kDecoderSampleOptions& o) { EXPECT_EQ(o.informationLevel, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"-i", "a.jp2", "-o", "b.tif"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    CommandLine line(args);
    J2kDecoderSampleOptions options;
    Console<bool> r = Parse(options, line);
    EXPECT_TRUE(r.result);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
    c.check(options);
  }
}

TEST(DecoderOptions, FailedCommonParseStopsTheDecoderParse) {
  // -o is missing, so the common parse fails. -l 99 is out of range and would print a message if
  // the decoder's part still ran.
  CommandLine line{"-i", "a.jp2", "-l", "99"};
  J2kDecoderSampleOptions options;
  Console<bool> r = Parse(options, line);
  EXPECT_FALSE(r.result);
  EXPECT_EQ(r.out, "");  // the decoder's own -l was never read
  EXPECT_EQ(r.err, "Output file parameter is not found\n");
}
