// The handle interface: argument checks, trace lines, statuses of undecodable and refused
// streams, and (stand-in build) the memory plan's limits and GPU failures.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "DecoderJ2kFixture.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaSdkContext.h"
#include "core/vexaTrace.h"
#include "decoder_j2k/DecoderJ2kHandle.h"
#include "tests/ScratchFolder.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

using namespace dectest;

// The liveness check comes before the handle is dereferenced, so the function can also be asked
// about a destroyed handle and then returns 0.
uint64_t GetDecoderAllocatedGpuMemory(vexaDecoderJ2kHandle_t h) {
  return h && IsLiveHandle(h) ? h->decoder->GetAllocatedDeviceMemory() : 0;
}

// The decoder trace of one test, read back after closing.
struct Trace {
  std::string path = ScratchPath("decoder_api.log");
  Trace() {
    // The trace is opened before the library is initialised, so that the lines written by the
    // initialisation are in the log as well.
    EXPECT_EQ(vexaTraceCreate(path.c_str()), VEXA_OK);
    vexaSdkContext_t* context = nullptr;
    EXPECT_EQ(vexaGetSdkContext(&context), VEXA_OK);
    EXPECT_EQ(vexaDecoderJ2kLibraryInit(context), VEXA_OK);
  }
  ~Trace() { std::remove(path.c_str()); }
  std::string CloseAndRead() {
    // Closing comes before reading, so the text holds what was traced up to here and nothing from
    // later calls.
    vexaTraceClose();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// A decoder made from a stream's own image information.
struct Decoder {
  vexaJ2kImageInfo_t info{};
  vexaDecoderJ2kHandle_t handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  vexaStatus_t status = VEXA_OK;
  // Stops at the first failing call and keeps its status, so a test must check status before it
  // uses handle. The single maxWindow value sets both the width and the height limit.
  Decoder(const std::vector<uint8_t>& stream, uint8_t reallocation = 1, uint64_t limit = 0, uint32_t maxWindow = 0) {
    status = vexaDecoderJ2kPredecode(&info, stream.data(), stream.size());
    if (status != VEXA_OK) return;
    vexaDecoderJ2kStaticParameters_t sp{};
    sp.imageInfo = &info;
    sp.enableMemoryReallocation = reallocation;
    sp.maxMemoryAvailable = limit;
    sp.maxWindowWidth = sp.maxWindowHeight = maxWindow;
    status = vexaDecoderJ2kCreate(&handle, &sp, info.width, info.height, 1, &surface);
  }
  ~Decoder() {
    // handle is still null when Predecode or Create failed.
    if (handle) vexaDecoderJ2kDestroy(handle);
    FreeImageInfo(info);
  }
  // The report's comment is released on every call, so callers only have to deal with the status.
  // Deleting a null comment does nothing.
  vexaStatus_t Transform(const std::vector<uint8_t>& stream, const vexaDecoderJ2kDynamicParameters_t* p = nullptr) {
    vexaDecoderJ2kReport_t report{};
    const vexaStatus_t s = vexaDecoderJ2kTransform(handle, p, stream.data(), stream.size(), 0, &report);
    delete[] report.comment;
    return s;
  }
};

// Depth and seed are fixed, so equal sizes and options start from the same image. The result is
// empty when the encoder fails, which tests must assert against before decoding.
std::vector<uint8_t> Stream(int w, int h, int components, const char* options = "") {
  return EncodeWithTool("opj_compress", MakeImage(w, h, components, 8, 5), options);
}

// All calls share one trace, and the list of lines at the end depends on them. Removing or
// changing a call above can make one of those lines disappear.
TEST(DecoderJ2kHandle, ChecksArgumentsAndTracesEveryCall) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const std::vector<uint8_t> stream = Stream(64, 48, 3, "-C hello");
  ASSERT_FALSE(stream.empty());
  Trace trace;
  // The address of a live object of another type is used, so there is readable memory behind the
  // pointer that is not a context.
  EXPECT_EQ(vexaDecoderJ2kLibraryInit(reinterpret_cast<vexaSdkContext_t*>(&trace)), VEXA_INVALID_HANDLE);

  vexaJ2kImageInfo_t info{};
  EXPECT_EQ(vexaDecoderJ2kPredecode(nullptr, stream.data(), stream.size()), VEXA_INVALID_VALUE);
  // The length matters as well as the content: the trace is later searched for "stream size: 300".
  const std::vector<uint8_t> garbage(300, 0x5A);
  EXPECT_EQ(vexaDecoderJ2kPredecode(&info, garbage.data(), garbage.size()), VEXA_INVALID_FORMAT);
  EXPECT_EQ(info.components, nullptr) << "nothing is handed out for an undecodable stream";
  ASSERT_EQ(vexaDecoderJ2kPredecode(&info, stream.data(), stream.size()), VEXA_OK);
  EXPECT_EQ(info.surfaceFormat, VEXA_RGB8);
  EXPECT_EQ(info.width, 64u);
  // The length leaves out the terminator, while the string comparison below needs the text to be
  // terminated.
  ASSERT_EQ(info.commentLength, 5u);
  EXPECT_STREQ(info.comment, "hello");

  vexaDecoderJ2kStaticParameters_t sp{};
  sp.imageInfo = &info;
  // A non-null marker that is only compared, never used as a decoder. Starting from null would not
  // show whether a failed Create had written null to the output.
  vexaDecoderJ2kHandle_t untouched = reinterpret_cast<vexaDecoderJ2kHandle_t>(&sp);
  vexaDeviceSurfaceBuffer* surface = nullptr;
  EXPECT_EQ(vexaDecoderJ2kCreate(nullptr, &sp, 64, 48, 1, &surface), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaDecoderJ2kCreate(&untouched, nullptr, 64, 48, 1, &surface), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaDecoderJ2kCreate(&untouched, &sp, 64, 48, 1, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaDecoderJ2kCreate(&untouched, &sp, 0, 48, 1, &surface), VEXA_INVALID_VALUE);
  EXPECT_EQ(untouched, reinterpret_cast<vexaDecoderJ2kHandle_t>(&sp)) << "a failed Create leaves *handle alone";

  vexaDecoderJ2kHandle_t handle = nullptr;
  ASSERT_EQ(vexaDecoderJ2kCreate(&handle, &sp, 64, 48, 1, &surface), VEXA_OK);
  ASSERT_NE(surface, nullptr);
  // Device memory is already held after Create, before the first Transform.
  EXPECT_GT(GetDecoderAllocatedGpuMemory(handle), 0u);
  EXPECT_EQ(handle->decoder->GetSlotCount(), 1u);
  EXPECT_EQ(handle->decoder->GetSlotState(0), 0);
  vexaDecoderJ2kReport_t report{};
  EXPECT_EQ(vexaDecoderJ2kTransform(handle, nullptr, stream.data(), stream.size(), 0, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaDecoderJ2kTransform(handle, nullptr, nullptr, 10, 0, &report), VEXA_INVALID_VALUE);
  // Points at a report instead of a decoder, which Transform has to recognise and answer with an
  // invalid handle status.
  vexaDecoderJ2kStruct* foreign = reinterpret_cast<vexaDecoderJ2kStruct*>(&report);
  EXPECT_EQ(vexaDecoderJ2kTransform(foreign, nullptr, stream.data(), stream.size(), 0, &report), VEXA_INVALID_HANDLE);
  ASSERT_EQ(vexaDecoderJ2kTransform(handle, nullptr, stream.data(), stream.size(), 0, &report), VEXA_OK);
  EXPECT_EQ(report.width, 64u);
  EXPECT_EQ(report.components, 3);
  EXPECT_EQ(report.mctType, 1);
  EXPECT_GT(report.codeblocks, 0);
  ASSERT_NE(report.comment, nullptr);
  EXPECT_STREQ(report.comment, "hello");
  // The caller owns the comment and releases it with delete[]. The pointer is cleared because the
  // same report is passed to the calls below.
  delete[] report.comment;
  report.comment = nullptr;
  EXPECT_EQ(surface->width, 64u);
  EXPECT_EQ(surface->height, 48u);

  // A main header cut short is the stream's fault, not a success.
  const std::vector<uint8_t> cut(stream.begin(), stream.begin() + 20);
  EXPECT_EQ(vexaDecoderJ2kTransform(handle, nullptr, cut.data(), cut.size(), 0, &report), VEXA_INVALID_FORMAT);
  // So are a malformed JP2 box and bytes that are neither a JP2 file nor a codestream: the same
  // status Predecode gives for them.
  const uint8_t badBox[] = {0, 0, 0, 12, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A, 0, 0, 0, 9, 'f', 't', 'y', 'p', 0};
  for (const auto& bytes : {std::vector<uint8_t>(std::begin(badBox), std::end(badBox)), garbage}) {
    EXPECT_EQ(vexaDecoderJ2kTransform(handle, nullptr, bytes.data(), bytes.size(), 0, &report), VEXA_INVALID_FORMAT);
    vexaJ2kImageInfo_t none{};
    EXPECT_EQ(vexaDecoderJ2kPredecode(&none, bytes.data(), bytes.size()), VEXA_INVALID_FORMAT);
  }

  // Starts at -1 so that the 0 expected below proves that the call wrote the count.
  int32_t left = -1;
  EXPECT_EQ(vexaDecoderJ2kGetNextDecodedImage(handle, &report, nullptr), VEXA_INVALID_VALUE);
  EXPECT_EQ(vexaDecoderJ2kGetNextDecodedImage(handle, &report, &left), VEXA_OK);
  EXPECT_EQ(left, 0);
  EXPECT_EQ(vexaDecoderJ2kDestroy(handle), VEXA_OK);
  // A second Destroy gets a handle that is no longer live and must report that, and the memory
  // query after it must return 0.
  EXPECT_EQ(vexaDecoderJ2kDestroy(handle), VEXA_INVALID_HANDLE);
  EXPECT_EQ(GetDecoderAllocatedGpuMemory(handle), 0u);
  FreeImageInfo(info);

  const std::string text = trace.CloseAndRead();
  // Each line is searched for on its own, so neither the order nor the number of occurrences is
  // checked.
  for (const char* line :
       {"Library Name: J2K Decoder\n", "J2K decoder. Predecode\n", "\tstream size: 300\n",
        "Unable to decode codestream header. See the message below:\n", "\tStatus: VEXA_INVALID_FORMAT\n",
        "J2K decoder. Create\n", "\tvexaDecoderJ2kStaticParameters_t: NULL\n", "\tmax width: 64\n",
        "\tmax batch size: 1\n", "\tdestination buffer:\n", "J2K decoder. Transform\n",
        "\tvexaDecoderJ2kDynamicParameters_t: NULL\n",
        "Error: Unable to decode codestream header. It is too short or has invalid header\n",
        "\tStatus: VEXA_INVALID_HANDLE\n", "J2K decoder. Get next decoded image\n", "\timages left: 0\n",
        "J2K decoder. Destroy\n", "J2K decoder. Destroyed.\n", "\tStatus: VEXA_OK\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line;
  }
}

TEST(DecoderJ2kHandle, RefusesFeaturesItDoesNotDecode) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  // The -M options set code-block styles, -ROI a region of interest, and the nine rates after -r
  // make nine layers.
  for (const char* options : {"-M 1", "-M 8", "-ROI c=0,U=3", "-r 20,18,16,14,12,10,8,6,4"}) {
    SCOPED_TRACE(options);
    const std::vector<uint8_t> stream = Stream(64, 64, 1, options);
    ASSERT_FALSE(stream.empty());
    Decoder d(stream);
    // Predecode and Create accept these streams, and the refusal comes only from Transform.
    ASSERT_EQ(d.status, VEXA_OK);
    EXPECT_EQ(d.Transform(stream), VEXA_UNSUPPORTED_FORMAT);
  }
}

#if !defined(VEXA_USE_CUDA)

TEST(DecoderJ2kHandle, MemoryPlanLimitsAndReallocation) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  // The tiles split the large image into 5 columns and 4 rows, as 300 / 64 and 200 / 64 are
  // rounded up, giving 20 tiles.
  const std::vector<uint8_t> small = Stream(64, 64, 1), large = Stream(300, 200, 1, "-t 64,64");
  ASSERT_FALSE(small.empty());
  ASSERT_FALSE(large.empty());
  {
    // Without reallocation a larger image fails and the block stays for images that fit.
    Trace trace;
    Decoder d(small, 0);
    ASSERT_EQ(d.status, VEXA_OK);
    // Kept as the baseline: an equal amount after the failed Transform shows that the refusal did
    // not change the allocation.
    const uint64_t bytes = GetDecoderAllocatedGpuMemory(d.handle);
    EXPECT_EQ(d.Transform(large), VEXA_INSUFFICIENT_DEVICE_MEMORY);
    EXPECT_EQ(GetDecoderAllocatedGpuMemory(d.handle), bytes);
    EXPECT_EQ(d.Transform(small), VEXA_OK);
    const std::string text = trace.CloseAndRead();
    EXPECT_NE(text.find("Error: more memory is needed to decode this image, but memory reallocation is disabled.\n"),
              std::string::npos);
  }
  {
    Decoder d(small, 1);
    ASSERT_EQ(d.status, VEXA_OK);
    const uint64_t bytes = GetDecoderAllocatedGpuMemory(d.handle);
    EXPECT_EQ(d.Transform(large), VEXA_OK);
    // The growth shows that the larger image was decoded by enlarging the allocation, and the
    // small image must still decode afterwards.
    EXPECT_GT(GetDecoderAllocatedGpuMemory(d.handle), bytes);
    EXPECT_EQ(d.Transform(small), VEXA_OK);
  }
  // Streams whose geometry the image information cannot tell decode in a decoder made from
  // their own information, without reallocation: a tile-grid offset gives one tile more each way
  // than the size over the tile size, or splits an image no larger than a tile into 2 or 4 tiles
  // (the information then reads as untiled); precincts make code-blocks smaller than the main
  // coding style's.
  struct Planned {
    const char* tool;
    int w, h;
    const char* options;
  };
  // In the second case the 12 by 10 image starts at 5,3 and covers x 5 to 16 and y 3 to 12. Tile
  // borders at x = 12 and y = 10 cut it into 4 tiles, although its size equals one tile. In the
  // third, x runs from 11 to 22 and only the border at 16 cuts it, giving 2 tiles.
  for (const Planned& c : {Planned{"grk_compress", 12, 10, "-d 5,3 -T 4,2 -t 4,4 -s 2,2 -n 4"},
                           Planned{"grk_compress", 12, 10, "-d 5,3 -t 12,10 -n 2"},
                           Planned{"grk_compress", 12, 10, "-d 11,0 -t 16,10 -n 2"},
                           Planned{"grk_compress", 12, 10, "-d 0,9 -t 12,16 -n 2"},
                           Planned{"grk_compress", 200, 180, "-d 130,130 -t 256,256 -n 3"},
                           Planned{"opj_compress", 300, 200, "-p CPRL -c [64,64],[32,32],[16,16]"},
                           Planned{"opj_compress", 300, 200, "-b 16,64 -c [64,64]"}}) {
    // A missing tool leaves out only its own cases, so the test can pass without having run all of
    // them.
    if (!HaveTool(c.tool)) continue;
    const std::vector<uint8_t> stream = EncodeWithTool(c.tool, MakeImage(c.w, c.h, 3, 8, 5), c.options);
    ASSERT_FALSE(stream.empty()) << c.options;
    // Reallocation is off, so the plan made by Create must already be large enough. With it on, a
    // plan that is too small would simply grow and go unnoticed.
    Decoder d(stream, 0);
    ASSERT_EQ(d.status, VEXA_OK) << c.options;
    EXPECT_EQ(d.Transform(stream), VEXA_OK) << c.options;
  }
  for (const uint8_t reallocation : {0, 1}) {
    // A surface of fixed size (a maximum window): a larger image is refused for its size before
    // any memory is planned for it.
    Decoder d(small, reallocation, 0, 64);
    ASSERT_EQ(d.status, VEXA_OK);
    const uint64_t bytes = GetDecoderAllocatedGpuMemory(d.handle);
    // The 300 by 200 image exceeds the 64 by 64 window. The size status, rather than the memory
    // status, is expected with and without reallocation, which shows that the size is checked
    // first.
    EXPECT_EQ(d.Transform(large), VEXA_INVALID_SIZE) << int{reallocation};
    EXPECT_EQ(GetDecoderAllocatedGpuMemory(d.handle), bytes);
    EXPECT_EQ(d.Transform(small), VEXA_OK);
  }
  {
    // A limit below what one tile needs: one tile in flight, and the image still decodes.
    Trace trace;
    // The limit is 50 * 2^20 = 52428800 bytes. It reduces how many tiles are worked on together
    // but does not make Create or Transform fail.
    Decoder d(large, 1, 50u << 20);
    ASSERT_EQ(d.status, VEXA_OK);
    EXPECT_EQ(d.Transform(large), VEXA_OK);
    EXPECT_EQ(d.handle->decoder->GetTilesInFlight(), 1);
    const std::string text = trace.CloseAndRead();
    EXPECT_NE(text.find("DecoderJ2kMemorySpace: Not enough memory (within the specified limit) for decoding even "
                        "one tile of the image.\n"),
              std::string::npos);
  }
  {
    // A device too small for the creation's plan.
    vexa::cpu::test::SetDeviceCapacity(size_t{1} << 16);
    Decoder d(large);
    // The capacity is restored right after the creation attempt, before the checks, so that the
    // small device does not carry over into other tests.
    vexa::cpu::test::Reset();
    EXPECT_EQ(d.status, VEXA_INSUFFICIENT_DEVICE_MEMORY);
    EXPECT_EQ(d.handle, nullptr);
  }
}

TEST(DecoderJ2kHandle, GpuFailuresAreReported) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  // Tiles of 32 by 32 split the 100 by 80 image into 4 by 3 tiles.
  const std::vector<uint8_t> stream = Stream(100, 80, 3, "-t 32,32");
  ASSERT_FALSE(stream.empty());
  Decoder d(stream);
  ASSERT_EQ(d.status, VEXA_OK);
  // Set only after the decoder was created, so the failure falls into Transform. The second launch
  // fails rather than the first, so Transform has to stop with device work already begun.
  vexa::cpu::test::FailNthLaunch(2);
  EXPECT_EQ(d.Transform(stream), VEXA_EXECUTION_FAILURE);
  vexa::cpu::test::Reset();
  // The Reset before this clears the launch failure, so that this Transform fails because of the
  // copy alone.
  vexa::cpu::test::FailNthCopy(3);
  EXPECT_EQ(d.Transform(stream), VEXA_EXECUTION_FAILURE);
  vexa::cpu::test::Reset();
  // Uses the same decoder after two aborted runs, so it fails if either of them left the decoder
  // in a state that blocks further work.
  EXPECT_EQ(d.Transform(stream), VEXA_OK) << "the decoder stays usable";
}

#endif

}  // namespace
