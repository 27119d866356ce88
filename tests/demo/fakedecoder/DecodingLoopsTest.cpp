// The program's single and batch decoding loops over a stand-in decoder: every image written
// once, in order and numbered from the -o template, batches flushed when full (or in groups with
// -dynamicAllocation), a refused stream costing only its own image and a refused batch decoded
// image by image, outputs numbered by the inputs' places, later images larger
// than the first, and the statuses the run returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/BytestreamLoading.h"
#include "demo/ImageInfoListings.h"
#include "demo/J2kDecoderDispatch.h"
#include "tests/demo/CommandLine.h"
#include "tests/demo/ConsoleCapture.h"
#include "tests/demo/fakedecoder/FakeDecoder.h"
#include "tests/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

struct Input {
  uint32_t width, height;
  uint8_t channels, bytes, flags;
};

struct Outcome {
  vexaStatus_t status;
  std::string out, err;
};

class DecodingLoops : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }

  // Writes the inputs as in/NN.j2k and runs the loops over them as the program does after
  // loading, with `args` added to a folder run into the template out_*.<extension>.
  Outcome Run(const std::vector<Input>& inputs, std::vector<std::string> args, const std::string& extension = "pgm") {
    fs::create_directories(dir_ / "in");
    for (size_t i = 0; i < inputs.size(); ++i) {
      const Input& in = inputs[i];
      std::ofstream(dir_ / "in" / (std::to_string(10 + i) + ".j2k"), std::ios::binary)
          << FakeStream(in.width, in.height, in.channels, in.bytes, in.flags, static_cast<uint32_t>(i));
    }
    const std::string mask = (dir_ / "in" / "*.j2k").string();
    const std::string out = (dir_ / ("out_*." + extension)).string();
    std::vector<std::string> line = {"-if", mask, "-o", out};
    if (std::find(args.begin(), args.end(), "-maxWidth") == args.end())
      line.insert(line.end(), {"-maxWidth", "64", "-maxHeight", "64"});
    line.insert(line.end(), args.begin(), args.end());
    CommandLine command(line);
    J2kDecoderOptions options;
    EXPECT_TRUE(options.Parse(command.argc(), command.argv()));
    std::vector<HostBytestream> streams;
    EXPECT_EQ(LoadBytestreamFolder(mask, streams), VEXA_OK);
    vexaJ2kImageInfo_t info{};
    EXPECT_EQ(vexaDecoderJ2kPredecode(&info, streams[0].data.get(), streams[0].size), VEXA_OK);
    auto run = CaptureConsole([&] { return DecodeInputs(options, info, streams); });
    FreeImageInfo(info);
    return {run.result, run.out, run.err};
  }

  // The samples of out_N.pgm/.ppm, or empty when there is no such file.
  std::vector<uint8_t> Written(int n, const std::string& extension = "pgm") const {
    std::ifstream f(dir_ / ("out_" + std::to_string(n) + "." + extension), std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(f)), {});
    size_t pos = 0;
    for (int fields = 0; fields < 4 && pos != std::string::npos; ++fields) pos = data.find('\n', pos + (fields > 0));
    if (data.empty() || pos == std::string::npos) return {};
    return std::vector<uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(pos) + 1, data.end());
  }

  // The written files are exactly the given inputs (by index) in order.
  void ExpectWritten(const std::vector<Input>& inputs, const std::vector<size_t>& order, const char* what) const {
    for (size_t n = 0; n < order.size(); ++n) {
      const Input& in = inputs[order[n]];
      EXPECT_EQ(Written(static_cast<int>(n)),
                FakeSamples(in.width, in.height, in.channels, in.bytes, static_cast<uint32_t>(order[n])))
          << what << ": file " << n;
    }
    EXPECT_TRUE(Written(static_cast<int>(order.size())).empty()) << what << ": more files than images";
  }

  // Each input (-repeat 1) is written under its own place in the listing, or not at all when it
  // is not among `written`: a failed image leaves its number out.
  void ExpectWrittenByPlace(const std::vector<Input>& inputs, const std::vector<size_t>& written,
                            const char* what) const {
    for (size_t i = 0; i <= inputs.size(); ++i) {
      const bool kept = std::find(written.begin(), written.end(), i) != written.end();
      const std::vector<uint8_t> file = Written(static_cast<int>(i));
      if (!kept) {
        EXPECT_TRUE(file.empty()) << what << ": file " << i << " should not exist";
        continue;
      }
      const Input& in = inputs[i];
      EXPECT_EQ(file, FakeSamples(in.width, in.height, in.channels, in.bytes, static_cast<uint32_t>(i)))
          << what << ": file " << i;
    }
  }

  ScratchFolder scratch_{"vexa_loops"};
  fs::path dir_;
};

const Input kA{20, 16, 1, 1, 0}, kB{33, 21, 1, 1, 0}, kC{40, 30, 1, 1, 0}, kD{17, 17, 1, 1, 0}, kE{64, 48, 1, 1, 0};
const Input kRefused{8, 8, 1, 1, kFakeRefused}, kNoBatch{8, 8, 1, 1, kFakeNoBatching};
const Input kNoHandBack{8, 8, 1, 1, kFakeNoHandBack};

TEST_F(DecodingLoops, EveryImageIsWrittenOnceInOrder) {
  const std::vector<Input> five = {kA, kB, kC, kD, kE};
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<size_t> order;
    int batches;
  } cases[] = {
      {"single", {}, {0, 1, 2, 3, 4}, 0},
      {"-b 3", {"-b", "3"}, {0, 1, 2, 3, 4}, 2},
      {"-b 3 -repeat 2", {"-b", "3", "-repeat", "2"}, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}, 4},
      {"-b 3 -dynamicAllocation", {"-b", "3", "-dynamicAllocation"}, {0, 1, 2, 3, 4}, 2},
      {"-b 5", {"-b", "5"}, {0, 1, 2, 3, 4}, 1},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    const Outcome r = Run(five, c.args);
    EXPECT_EQ(r.status, VEXA_OK) << c.what << ": " << r.err;
    ExpectWritten(five, c.order, c.what);
    EXPECT_EQ(FakeCalls().batches, c.batches) << c.what;
    EXPECT_EQ(FakeCalls().handBacks, static_cast<int>(c.order.size())) << c.what;
  }
}

TEST_F(DecodingLoops, AnImageThatOnlyFitsFirstStartsTheNextBatch) {
  const Input firstOnly{30, 30, 1, 1, kFakeFirstOnly};
  const std::vector<Input> inputs = {kA, kB, firstOnly, kC};
  const Outcome r = Run(inputs, {"-b", "3"});
  EXPECT_EQ(r.status, VEXA_OK) << r.err;
  ExpectWritten(inputs, {0, 1, 2, 3}, "first only");
  EXPECT_EQ(FakeCalls().batches, 2);
}

TEST_F(DecodingLoops, OneFileFillsAWholeBatch) {
  const Outcome r = Run({kB}, {"-b", "4"});
  EXPECT_EQ(r.status, VEXA_OK) << r.err;
  ExpectWritten({kB}, {0, 0, 0, 0}, "-b 4");
  EXPECT_EQ(FakeCalls().batches, 1);
}

TEST_F(DecodingLoops, RefusedStreamsAndBatchesCostOnlyTheirImages) {
  struct Case {
    const char* what;
    std::vector<Input> inputs;
    std::vector<std::string> args;
    std::vector<size_t> order;
    vexaStatus_t status;
    std::vector<size_t> failed;
  } cases[] = {
      {"single", {kA, kRefused, kB}, {}, {0, 2}, VEXA_INVALID_FORMAT, {1}},
      {"failed add", {kA, kRefused, kB, kC}, {"-b", "2"}, {0, 2, 3}, VEXA_INVALID_FORMAT, {1}},
      // [A B] [N C] [D]: the decoder refuses the second batch, whose images then decode alone.
      {"refused batch", {kA, kB, kNoBatch, kC, kD}, {"-b", "2"}, {0, 1, 2, 3, 4}, VEXA_OK, {}},
      {"refused add and batch", {kA, kRefused, kNoBatch, kC}, {"-b", "2"}, {0, 2, 3}, VEXA_INVALID_FORMAT, {1}},
      // The images after a failed hand-back keep their own names; the next batch starts empty.
      {"failed hand-back", {kA, kNoHandBack, kB, kC, kD, kE}, {"-b", "4"}, {0, 2, 3, 4, 5}, VEXA_EXECUTION_FAILURE,
       {1}},
      {"refused group", {kA, kNoBatch, kB, kC}, {"-b", "2", "-dynamicAllocation"}, {0, 1, 2, 3}, VEXA_OK, {}},
  };
  for (const Case& c : cases) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    const Outcome r = Run(c.inputs, c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    ExpectWrittenByPlace(c.inputs, c.order, c.what);
    for (size_t i : c.failed)
      EXPECT_NE(r.err.find(std::to_string(10 + i) + ".j2k was not decoded"), std::string::npos) << c.what << r.err;
  }
}

TEST_F(DecodingLoops, LaterImagesMayBeLargerThanTheFirst) {
  // The host buffer follows each image, not the first one.
  const std::vector<Input> inputs = {{8, 8, 3, 1, 0}, {60, 50, 3, 1, 0}, {9, 3, 3, 1, 0}};
  for (const char* batch : {"1", "3"}) {
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    const Outcome r = Run(inputs, {"-b", batch, "-dynamicAllocation"}, "ppm");
    EXPECT_EQ(r.status, VEXA_OK) << r.err;
    for (int n = 0; n < 3; ++n) {
      const Input& in = inputs[static_cast<size_t>(n)];
      EXPECT_EQ(Written(n, "ppm"), FakeSamples(in.width, in.height, 3, 1, static_cast<uint32_t>(n)))
          << "-b " << batch << " file " << n;
    }
  }
}

TEST_F(DecodingLoops, DiscardDecodesWithoutWriting) {
  const Outcome r = Run({kA, kB}, {"-discard", "-b", "2"});
  EXPECT_EQ(r.status, VEXA_OK);
  EXPECT_EQ(FakeCalls().handBacks, 2);
  EXPECT_TRUE(Written(0).empty());
  EXPECT_NE(r.out.find("Total decode time excluding device-to-host transfer for 2 images"), std::string::npos);
}

TEST_F(DecodingLoops, FailedWritesAreReportedAfterEveryImageWasTried) {
  const Input wide{8, 4, 1, 2, 0};
  const Outcome r = Run({wide, wide}, {}, "bmp");
  EXPECT_EQ(r.status, VEXA_UNSUPPORTED_FORMAT);
  EXPECT_EQ(FakeCalls().handBacks, 2);
  EXPECT_EQ(r.err,
            "BMP file is not support two byte per channel format.\n"
            "BMP file is not support two byte per channel format.\n");
}

TEST_F(DecodingLoops, InfoPrintsOneReportPerImage) {
  const Outcome r = Run({kA, kB}, {"-info"});
  EXPECT_EQ(r.status, VEXA_OK) << r.err;
  EXPECT_NE(r.out.find("Input image : "), std::string::npos);
  EXPECT_NE(r.out.find("10.j2k (20x16 pixels; 1 8-bit channel(s))\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("11.j2k (33x21 pixels; 1 8-bit channel(s))\n"), std::string::npos);
  EXPECT_NE(r.out.find("Total decode time for 2 images = "), std::string::npos);
}

}  // namespace
