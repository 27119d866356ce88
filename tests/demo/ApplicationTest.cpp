// The program's run in-process: help and exit statuses, the choice between encoding and
// decoding, device start-up messages and their fallbacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/demo/ProgramRun.h"

namespace {

// The tests compare these texts with the whole of stderr, so wording, spelling and line breaks
// must stay equal to what the program prints.
const char* kInputMessage = "Input file has unappropriate format.\nShould be pgm/ppm/bmp/tiff.\n";
const char* kOutputMessage = "Output file has unappropriate format.\nShould be j2k.\n";
const char* kBothMessage =
    "Input and output file has unappropriate format.\nInput should be pgm or ppm, output should be j2k.\n";

}  // namespace

// The accepted rows show that letter case and wildcards do not matter. The refused ones show that
// only the last extension counts, and in full: a.tif.bak is not a tif, and ppm16 is not ppm.
TEST(Application, RunModeByExtensions) {
  struct Case {
    const char* input;
    const char* output;
    RunMode mode;
    // Empty for an accepted pair, which must therefore leave stderr silent.
    const char* message;
  } cases[] = {
      {"in.pgm", "out.j2k", RunMode::Encode, ""},      {"in.TIFF", "out.JP2", RunMode::Encode, ""},
      {"dir/*.bmp", "o_*.jp2", RunMode::Encode, ""},   {"in.jp2", "out.tif", RunMode::Decode, ""},
      {"a.JP2", "b.BMP", RunMode::Decode, ""},         {"in.j2k", "out.ppm", RunMode::Decode, ""},
      {"in.jp2", "out.jp2", RunMode::Refused, kInputMessage},
      {"in.pgm", "out.pgm", RunMode::Refused, kOutputMessage},
      {"in.raw", "out.raw", RunMode::Refused, kBothMessage},
      {"a.tif.bak", "b.j2k", RunMode::Refused, kInputMessage},
      {"in.ppm16", "out.j2k", RunMode::Refused, kInputMessage},
      {"in.j2k", "out.raw", RunMode::Refused, kOutputMessage},  // the second test's output fails
      {"in.txt", "out.bmp", RunMode::Refused, kInputMessage},   // the second test's input fails
  };
  for (const Case& c : cases) {
    // Only one stderr capture may be open at a time. The checks below are EXPECTs, so a wrong mode
    // still reaches the call that closes it.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ChooseRunMode(c.input, c.output), c.mode) << c.input << " -> " << c.output;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.input << " -> " << c.output;
  }
}

TEST(Application, HelpAndParseFailures) {
  struct Case {
    std::vector<std::string> args;
    int status;
    // The whole of stderr: the help text goes to stdout even when parsing fails, so only the cause
    // stands here.
    std::string err;
  } cases[] = {
      {{}, 0, ""},
      {{"-help"}, 0, ""},
      {{"-o", "out.j2k"}, 255, "Input path parameter is not found\n"},
      {{"-i", "in.pgm"}, 255, "Output file parameter is not found\n"},
      {{"-if", "*.pgm", "-o", "o*.j2k", "-maxWidth", "64"}, 255, "maxWidth or maxHeight option was not set\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    Console<int> r = RunProgram(c.args);
    EXPECT_EQ(r.result, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_NE(r.out.find("Supported parameters\n"), std::string::npos);
    // The oldest device the build starts on.
    EXPECT_NE(r.out.find("compute capability 7.5 or higher.\n"), std::string::npos);
    EXPECT_EQ(r.out.find("Processing unit"), std::string::npos);  // the device is never touched
  }
}

// Needs a machine with a CUDA device but none of id 5. The jp2 to jp2 pair is refused by its
// extensions, so the run ends after start-up, and the order of the two messages on stderr shows
// which step came first.
TEST(Application, DeviceStartsBeforeTheExtensionCheck) {
  Console<int> r = RunProgram({"-i", "x.jp2", "-o", "y.jp2", "-d", "5"});
  EXPECT_EQ(r.result, 255);
  EXPECT_EQ(r.err, std::string("Device id 5 is not found. Set to default\n") + kInputMessage);
  EXPECT_NE(r.out.find("(device id = 0)\n"), std::string::npos);
  EXPECT_NE(r.out.find("Available GPU memory size: "), std::string::npos);
  EXPECT_NE(r.out.find("PCI-Express bandwidth test (host to device): "), std::string::npos);
}

// Unlike an id that is too high, -1 does not fall back to device 0: the run ends there.
TEST(Application, NegativeDeviceIdIsRefused) {
  Console<int> r = RunProgram({"-i", "x.jp2", "-o", "y.jp2", "-d", "-1"});
  EXPECT_EQ(r.result, 255);
  // The runtime's text for the invalid id, then the status message; no extension check.
  EXPECT_NE(r.err.find("\nIncompatible device or no CUDA-capable devices present\n"), std::string::npos) << r.err;
  // This word is in all three extension messages, so one search rules out each of them.
  EXPECT_EQ(r.err.find("unappropriate"), std::string::npos);
  EXPECT_EQ(r.out.find("Processing unit"), std::string::npos);
}
