// Batch decoding through the entry points: every image of a batch decodes as it does alone,
// also after a failed add, a refused batch and with images of different sizes and windows.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DecoderJ2kFixture.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaSdkContext.h"
#include "core/vexaTrace.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "tests/ScratchFolder.h"

namespace {

using namespace dectest;

// Owns the chain a test needs: image info, decoder and exporter, released in reverse order. The
// surface comes from Create and is not released here. A constructor cannot use ASSERT, which
// returns from the function, so failures are only recorded and a null handle or exporter can
// remain.
struct Batch {
  vexaJ2kImageInfo_t info{};
  vexaDecoderJ2kHandle_t handle = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  vexaExportToHostHandle_t exporter = nullptr;
  Batch(const std::vector<uint8_t>& representative, uint32_t maxWidth, uint32_t maxHeight, uint32_t size) {
    EXPECT_EQ(vexaDecoderJ2kPredecode(&info, representative.data(), representative.size()), VEXA_OK);
    vexaDecoderJ2kStaticParameters_t sp{};
    sp.imageInfo = &info;
    sp.enableMemoryReallocation = 1;
    sp.maxStreamSize = 1 << 16;  // room for any of the test's streams
    EXPECT_EQ(vexaDecoderJ2kCreate(&handle, &sp, maxWidth, maxHeight, size, &surface), VEXA_OK);
    vexaSurfaceFormat_t hostFormat;
    if (surface) {
      EXPECT_EQ(vexaExportToHostCreate(&exporter, &hostFormat, surface), VEXA_OK);
    }
  }
  ~Batch() {
    if (exporter) vexaExportToHostDestroy(exporter);
    if (handle) vexaDecoderJ2kDestroy(handle);
    FreeImageInfo(info);
  }
  // The image now in the output surface (grey or RGB, 8 bits).
  Image Take() {
    Image im;
    im.width = static_cast<int>(surface->width);
    im.height = static_cast<int>(surface->height);
    im.components = static_cast<int>(GetSurfaceChannels(surface->format));
    // Rows are packed without gaps. Samples are interleaved in the host buffer: for RGB, the
    // second component of pixel 2 is host[2 * 3 + 1].
    const uint32_t pitch = surface->width * im.components;
    std::vector<uint8_t> host(static_cast<size_t>(pitch) * surface->height);
    EXPECT_EQ(vexaExportToHostCopy(exporter, host.data(), surface->width, pitch, surface->height, nullptr), VEXA_OK);
    im.planes.assign(im.components, std::vector<uint16_t>(static_cast<size_t>(im.width) * im.height));
    for (size_t i = 0; i < static_cast<size_t>(im.width) * im.height; ++i) {
      for (int c = 0; c < im.components; ++c) im.planes[c][i] = host[i * im.components + c];
    }
    return im;
  }
};

// Frees the comment a previous call handed out, before the next call writes the report.
vexaDecoderJ2kReport_t* Drop(vexaDecoderJ2kReport_t& report) {
  delete[] report.comment;
  report.comment = nullptr;
  return &report;
}

// Without parameters a null pointer is passed, which leaves the image whole, without a window.
vexaStatus_t Add(Batch& b, const std::vector<uint8_t>& stream, const vexaDecoderJ2kDynamicParameters_t* p = nullptr) {
  return vexaDecoderJ2kAddImageToBatch(b.handle, p, stream.data(), stream.size());
}

// Encodes four sources of different sizes, the first being the largest. The encoder is lossless
// with these options, so the tests can demand a difference of 0. A skip or a failed ASSERT in
// SetUp keeps the test body from running.
struct DecoderJ2kBatch : testing::Test {
  void SetUp() override {
    if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
    for (auto [w, h] : {std::pair{64, 48}, std::pair{50, 30}, std::pair{33, 47}, std::pair{40, 20}}) {
      // The width also serves as the seed, so each image has its own content.
      sources.push_back(MakeImage(w, h, 3, 8, static_cast<uint32_t>(w)));
      streams.push_back(EncodeWithTool("opj_compress", sources.back(), "-n 4"));
      ASSERT_FALSE(streams.back().empty());
    }
  }
  std::vector<Image> sources;
  std::vector<std::vector<uint8_t>> streams;
};

TEST_F(DecoderJ2kBatch, HandsBackEveryImageInOrder) {
  // Room for four images, of which at most three are used, so a partly filled batch has to work.
  Batch b(streams[0], 64, 48, 4);
  ASSERT_NE(b.exporter, nullptr);
  vexaDecoderJ2kReport_t report{};
  report.width = 1234;
  ASSERT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_OK);
  EXPECT_EQ(report.width, 1234u) << "nothing added: the report is left as it was";
  // The second round shows that the slots can be filled again once the first batch has been handed
  // out.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (size_t k = 0; k < 3; ++k) ASSERT_EQ(Add(b, streams[k]), VEXA_OK);
    ASSERT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_OK);
    EXPECT_EQ(report.width, 64u);
    EXPECT_GT(report.codeblocks, 0);
    // The transform itself leaves the first image in the surface; the loop below fetches only the
    // others.
    EXPECT_EQ(MaxDifference(b.Take(), sources[0]), 0);
    int32_t left = -1;
    for (size_t k = 1; k < 3; ++k) {
      ASSERT_EQ(vexaDecoderJ2kGetNextDecodedImage(b.handle, Drop(report), &left), VEXA_OK);
      // Counts the images still to come: 1 after the second, 0 after the third.
      EXPECT_EQ(left, static_cast<int32_t>(2 - k));
      EXPECT_EQ(report.width, static_cast<uint32_t>(sources[k].width));
      EXPECT_EQ(MaxDifference(b.Take(), sources[k]), 0);
    }
    // Asking once more after the last image still succeeds and reports none left.
    ASSERT_EQ(vexaDecoderJ2kGetNextDecodedImage(b.handle, Drop(report), &left), VEXA_OK);
    EXPECT_EQ(left, 0);
  }
  // Windows belong to each image.
  vexaDecoderJ2kDynamicParameters_t window{};
  window.windowX0 = 3;
  window.windowY0 = 5;
  window.windowWidth = 20;
  window.windowHeight = 10;
  ASSERT_EQ(Add(b, streams[1], &window), VEXA_OK);
  // Added without a window, so it has to come out whole although its neighbour in the batch is
  // cut.
  ASSERT_EQ(Add(b, streams[3]), VEXA_OK);
  ASSERT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_OK);
  const Image part = b.Take();
  ASSERT_EQ(part.width, 20);
  ASSERT_EQ(part.height, 10);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < 10; ++y) {
      for (int x = 0; x < 20; ++x) {
        // The source is 50 samples wide, so the window's first sample is index 5 * 50 + 3 = 253.
        ASSERT_EQ(part.planes[c][y * 20 + x], sources[1].planes[c][(y + 5) * 50 + x + 3]);
      }
    }
  }
  int32_t left = -1;
  ASSERT_EQ(vexaDecoderJ2kGetNextDecodedImage(b.handle, Drop(report), &left), VEXA_OK);
  EXPECT_EQ(MaxDifference(b.Take(), sources[3]), 0);
  Drop(report);
}

TEST_F(DecoderJ2kBatch, FailedAddsAndRefusedBatchesFreeTheirSlots) {
  const std::string path = ScratchPath("decoder_batch.log");
  // Opened before the decoder calls, so that the messages searched for at the end are in the file.
  ASSERT_EQ(vexaTraceCreate(path.c_str()), VEXA_OK);
  vexaSdkContext_t* context = nullptr;
  ASSERT_EQ(vexaGetSdkContext(&context), VEXA_OK);
  ASSERT_EQ(vexaDecoderJ2kLibraryInit(context), VEXA_OK);
  {
    // The size of 2 makes a lost slot visible: if a failed add kept its place, the later adds
    // would no longer fit. The scope ends the decoder before the trace is closed.
    Batch b(streams[1], 64, 48, 2);
    vexaDecoderJ2kReport_t report{};
    const std::vector<uint8_t> garbage(200, 0x33);
    EXPECT_EQ(Add(b, garbage), VEXA_INVALID_FORMAT) << "the box reader's message";
    ASSERT_EQ(Add(b, streams[1]), VEXA_OK);
    // Larger than the first image of the batch: refused, and the batch goes on.
    EXPECT_EQ(Add(b, streams[0]), VEXA_INSUFFICIENT_DEVICE_MEMORY);
    ASSERT_EQ(Add(b, streams[3]), VEXA_OK);
    EXPECT_EQ(Add(b, streams[3]), VEXA_INVALID_VALUE) << "more images than the batch size";
    ASSERT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_OK);
    // The two accepted images come out as first and second, so the refused ones between and after
    // them left no gap.
    EXPECT_EQ(MaxDifference(b.Take(), sources[1]), 0);
    int32_t left = -1;
    ASSERT_EQ(vexaDecoderJ2kGetNextDecodedImage(b.handle, Drop(report), &left), VEXA_OK);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(MaxDifference(b.Take(), sources[3]), 0);

    // Mixed filters, then a tiled image: refused, every slot freed, the next batch decodes.
    const std::vector<uint8_t> lossy = EncodeWithTool("opj_compress", sources[1], "-n 4 -I");
    const std::vector<uint8_t> tiled = EncodeWithTool("opj_compress", sources[1], "-n 3 -t 32,16");
    ASSERT_EQ(Add(b, streams[1]), VEXA_OK);
    ASSERT_EQ(Add(b, lossy), VEXA_OK);
    EXPECT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_UNAPPLICABLE_OPERATION);
    // This add only fits because the refused batch gave back both of its slots.
    ASSERT_EQ(Add(b, tiled), VEXA_OK);
    EXPECT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_UNAPPLICABLE_OPERATION);
    ASSERT_EQ(Add(b, streams[3]), VEXA_OK);
    ASSERT_EQ(vexaDecoderJ2kTransformBatch(b.handle, Drop(report)), VEXA_OK);
    EXPECT_EQ(MaxDifference(b.Take(), sources[3]), 0);
    Drop(report);
  }
  // Closed before reading, so that the whole text is in the file.
  vexaTraceClose();
  const std::vector<uint8_t> bytes = ReadFile(path);
  const std::string text(bytes.begin(), bytes.end());
  std::remove(path.c_str());
  // Each message has to appear at least once; the search checks neither order nor number.
  for (const char* line :
       {"J2K decoder. Add image to batch\n", "J2K decoder. Transform batch\n",
        "Error: more memory is needed to decode this image, but memory reallocation is only allowed for the first "
        "image in batch.\n",
        "Error: Images with different parameters (reversible/irreversible compression, codeblock width and height) "
        "cannot be processed in one batch for now.\n",
        "Error: Tiled images are not supported in the batch mode yet.\n", "\tStatus: VEXA_UNAPPLICABLE_OPERATION\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line;
  }
}

}  // namespace
