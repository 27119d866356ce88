// The decoder's records: the parameter copy and the trace dumps, and reader warnings reaching the
// decoder library's trace file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "ReaderTestUtil.h"
#include "core/TraceContext.h"
#include "core/vexaTrace.h"
#include "decoder_j2k/DecoderJ2kRecordDumps.h"

namespace {

using namespace readertest;

// Opens a trace file, binds the decoder library's context to it, and reads the file back.
class TraceFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from writing to one another's
    // file.
    path_ = std::filesystem::temp_directory_path() / ("vexa_reader_trace_" + std::to_string(::getpid()) + ".log");
    ASSERT_EQ(vexaTraceCreate(path_.string().c_str()), VEXA_OK);
    // Attached only after the trace file has been created successfully, since the assertion above
    // leaves SetUp on failure.
    GetDecoderTraceContext().Attach(GetCoreTraceContext());
  }
  void TearDown() override {
    // Contents may have closed the trace already, so closing has to be harmless a second time.
    vexaTraceClose();
    GetDecoderTraceContext().Detach();
    std::filesystem::remove(path_);
  }
  // Closes the trace before reading so that everything written is in the file. Trace output after
  // this call no longer reaches it, so a test calls it once, at the end.
  std::string Contents() {
    vexaTraceClose();
    std::ifstream f(path_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  std::filesystem::path path_;
};

TEST_F(TraceFileFixture, RecordDumps) {
  // The components differ in depth and subsampling, so that a dump repeating the first one would
  // not pass.
  vexaJ2kComponentInfo_t components[2] = {{8, 1, 1}, {10, 2, 2}};
  vexaJ2kImageInfo_t info{};
  info.surfaceFormat = 5;  // RGB8
  info.capabilities = 3;
  info.width = 640;
  info.componentCount = 2;
  info.components = components;
  info.subsamplingUsed = 1;
  info.asocBoxCount = 4;
  vexaDecoderJ2kStaticParameters_t s{};
  s.maxStreamSize = 123;
  s.enableRoi = 1;
  s.verboseLevel = 2;
  s.imageInfo = &info;
  vexaDecoderJ2kDynamicParameters_t d{};
  d.truncationRate = 1000.0f;
  d.windowHeight = 7;
  {
    // The inner scope releases the trace context before Contents closes the file.
    ScopedTraceContext trace(GetDecoderTraceContext());
    TraceDecoderStaticParameters(trace, &s);
    TraceDecoderDynamicParameters(trace, &d);
    // A null structure must give a line ending in NULL and not be read through.
    TraceDecoderStaticParameters(trace, nullptr);
    TraceDecoderDynamicParameters(trace, nullptr);
    TraceImageInfo(trace, nullptr);
    trace->Flush();
  }
  const std::string text = Contents();
  // Most pieces span several lines, so they also check the order and indentation of neighbouring
  // fields. Each is searched for on its own, which leaves the text between them unchecked.
  for (const char* line : {"\tvexaDecoderJ2kStaticParameters_t:\n\t\tMax Stream Size: 123\n",
                           "\t\tEnable ROI: 1\n\t\tVerbose level: 2\n",
                           "\tvexaJ2kImageInfo_t:\n\t\tDecoder Surface Fmt: RGB8\n\t\tCapabilities: 2K Digital Cinema Profile\n\t\tWidth: 640\n",
                           "\t\tSubsampling Used: 1\n\t\tComponent Count: 2\n\t\t\tComponent: 0\n\t\t\t\tBit Depth: 8\n",
                           "\t\t\tComponent: 1\n\t\t\t\tBit Depth: 10\n\t\t\t\tSubsamplingX: 2\n\t\t\t\tSubsamplingY: 2\n\t\tContains Rreq Box: 0\n",
                           "\t\tAsoc Boxes Count: 4\n",
                           "\tvexaDecoderJ2kDynamicParameters_t:\n\t\tUse actual surface format: 0\n\tSurface format: I8\n\t\tResolution Levels: 0\n",
                           "\t\tTruncation rate: 1000\n", "\t\tWindow Height: 7\n",
                           "\tvexaDecoderJ2kStaticParameters_t: NULL\n", "\tvexaDecoderJ2kDynamicParameters_t: NULL\n",
                           "\tvexaJ2kImageInfo_t: NULL\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
  }
}

TEST_F(TraceFileFixture, ReaderWarningsReachTheTrace) {
  {
    ScopedTraceContext trace(GetDecoderTraceContext());
    // SOC followed by FF52 where the SIZ marker FF51 belongs. The returned error is ignored
    // because only the warning matters here.
    ErrorOf(Bytes{0xFF, 0x4F, 0xFF, 0x52}, 1);
    trace->Flush();
  }
  EXPECT_NE(Contents().find("Warning: JP2 file header is not found\n"), std::string::npos);
}

TEST(DecoderJ2kParameters, CopyAndSwitch) {
  vexaJ2kImageInfo_t info{};
  info.width = 99;
  vexaDecoderJ2kStaticParameters_t s{};
  s.verboseLevel = 1;
  s.imageInfo = &info;
  DecoderJ2kParameters p(&s);
  EXPECT_EQ(p.traceWarnings, 1);
  ASSERT_TRUE(p.imageInfo);
  // The copy must own its image info, so that it stays valid when the caller's structure goes
  // away.
  EXPECT_NE(p.imageInfo.get(), &info);
  EXPECT_EQ(p.imageInfo->width, 99u);
  // A negative level must leave warnings off just as zero does.
  s.verboseLevel = -5;
  s.imageInfo = nullptr;
  DecoderJ2kParameters q(&s);
  EXPECT_EQ(q.traceWarnings, 0);
  EXPECT_FALSE(q.imageInfo);
  // Null parameters are accepted and give the defaults.
  DecoderJ2kParameters none(nullptr);
  EXPECT_EQ(none.traceWarnings, 0);
}

}  // namespace
