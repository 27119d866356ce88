// Trace dumps of the encoder's parameter records.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "core/TraceContext.h"
#include "core/TraceFile.h"
#include "encoder_j2k/EncoderParametersTrace.h"
#include "tests/ScratchFolder.h"

namespace {

// Runs fn on a context bound to a fresh trace file and returns what it wrote.
template <typename Fn>
std::string Capture(Fn fn) {
  const std::string path = ScratchPath("encoder_trace.log");
  // This has to be EXPECT: a fatal ASSERT returns without a value, which a function returning a
  // string does not allow.
  EXPECT_EQ(vexaTraceCreate(path.c_str()), VEXA_OK);
  {
    // The inner scope ends the context's life before the trace file it was given is closed.
    TraceContext ctx(&GetTraceFile());
    fn(ctx);
    ctx.Flush();
  }
  vexaTraceClose();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

// Width and height differ for the code-blocks and the tiles, as do ss3_x and ss3_y, so swapping
// either pair in the dump would fail the comparison.
TEST(EncoderParametersTraceTest, StaticParametersFieldByField) {
  vexaEncoderJ2kStaticParameters_t p{};
  p.lossless = 1;
  p.levels = 5;
  p.codeblockWidth = 64;
  p.codeblockHeight = 32;
  // More digits than the trace keeps: three significant ones remain, so 1234.5 appears as
  // 1.23e+03.
  p.maxQuality = 1234.5f;
  p.compressionRatio = 0.5f;
  p.tier2Threads = 4;
  p.tileWidth = 512;
  p.tileHeight = 256;
  p.ss1_x = p.ss1_y = 1;
  p.ss2_x = p.ss2_y = 2;
  p.ss3_x = 2;
  p.ss3_y = 1;
  p.overwriteSurfaceBitDepth = 12;
  p.outputBitDepth = 10;
  // The digits 99 occur in no other expected line, so finding them in the dump would mean this
  // field was printed.
  p.memoryLimit = 99;  // not traced
  const std::string text = Capture([&](TraceContext& t) { TraceEncoderStaticParameters(t, &p); });
  // One joined string makes the search check the order of the fields and that nothing is printed
  // between them. The flags never set above are zero from p{} and read as false.
  const std::string expected =
      "\tvexaEncoderJ2kStaticParameters_t:\n"
      "\t\tLossless mode: true\n"
      "\t\tPCRD enabled: false\n"
      "\t\tDWT levels: 5\n"
      "\t\tCode-block width: 64\n"
      "\t\tCode-block height: 32\n"
      "\t\tMax Quality: 1.23e+03\n"
      "\t\tCompression ratio: 0.5\n"
      "\t\tInfo: false\n"
      "\t\tTier 2 threads: 4\n"
      "\t\tnoMCT: false\n"
      "\t\ttileWidth: 512\n"
      "\t\ttileHeight: 256\n"
      "\t\tyuvSubsampledFormat: false\n"
      "\t\tss1_x: 1\n"
      "\t\tss1_y: 1\n"
      "\t\tss2_x: 2\n"
      "\t\tss2_y: 2\n"
      "\t\tss3_x: 2\n"
      "\t\tss3_y: 1\n"
      "\t\toverwriteSurfaceBitDepth: 12\n"
      "\t\toutputBitDepth: 10\n";
  EXPECT_NE(text.find(expected), std::string::npos) << text;
  // The dump only: the "thread id" line that ends the block may hold any digits.
  const size_t begin = text.find("\tvexaEncoderJ2kStaticParameters_t:");
  // The second argument of substr is a length, hence the subtraction of begin. If no "thread id:"
  // follows, the length runs past the end and substr cuts it to the rest of the text.
  const std::string dump = text.substr(begin, text.find("thread id:", begin) - begin);
  EXPECT_EQ(dump.find("99"), std::string::npos) << text;
}

TEST(EncoderParametersTraceTest, DynamicParametersAndNullRecords) {
  vexaEncoderJ2kDynamicParameters_t d{};
  d.writeHeader = 1;
  d.quality = 0.85f;
  d.targetStreamSize = 100000;
  // The three dumps share one context, so their lines must follow each other directly. A null
  // record takes a single line ending in NULL and does not stop the dump after it.
  const std::string text = Capture([&](TraceContext& t) {
    TraceEncoderDynamicParameters(t, &d);
    TraceEncoderStaticParameters(t, nullptr);
    TraceEncoderDynamicParameters(t, nullptr);
  });
  EXPECT_NE(text.find("\tvexaEncoderJ2kDynamicParameters_t:\n"
                      "\t\tWrite header: true\n"
                      "\t\tQuality coefficient: 0.85\n"
                      "\t\tTarget stream size: 100000\n"
                      "\tvexaEncoderJ2kStaticParameters_t: NULL\n"
                      "\tvexaEncoderJ2kDynamicParameters_t: NULL\n"),
            std::string::npos)
      << text;
}

}  // namespace
