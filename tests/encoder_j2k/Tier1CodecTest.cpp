// Tier-1, rate control and gathering inside a whole codestream, checked by independent
// decoders (OpenJPEG's and Grok's command-line tools, run as black boxes): a grey image
// through the 5/3 transform, the GPU coder and the Tier-2 writer must decode losslessly;
// through the 9/7 transform with a byte target it must fit the target and decode close.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "Tier1PoolFixture.h"
#include "encoder_j2k/CodeblockGathering.h"
#include "encoder_j2k/CodeblockJobs.h"
#include "encoder_j2k/CodestreamBuffer.h"
#include "encoder_j2k/CodestreamWriter.h"
#include "encoder_j2k/ForwardDWT.h"
#include "encoder_j2k/Quantization.h"
#include "encoder_j2k/SubbandTree.h"
#include "encoder_j2k/Tier1Encode.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/TileGrid.h"
#include "tests/ScratchFolder.h"

namespace {

bool HaveTool(const char* tool) {
  // The shell's command -v exits with 0 when it finds the tool; its output is discarded to keep
  // the test log short.
  return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

// Smooth content with texture and a few edges, like a natural grey image.
std::vector<uint8_t> TestImage(int w, int h) {
  // The fixed seed makes repeated calls return the same image, so separate encodings of one size
  // can be compared.
  std::mt19937 rng(21);
  std::vector<uint8_t> img(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // The jump from -20 to +30 past the middle column forms a vertical edge of 50 grey levels,
      // and the noise adds 0 to 8. The sum stays between 48 and 226, so the clamp does not flatten
      // any content.
      double v = 128 + 60 * std::sin(x * 0.07) * std::cos(y * 0.05) + (x > w / 2 ? 30 : -20) + (rng() % 9);
      img[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(std::min(255.0, std::max(0.0, v)));
    }
  }
  return img;
}

bool ReadPgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  // Width, height and maximum value, in the order the format stores them. Comments may stand
  // before any of the three, hence the inner loop.
  int fields[3] = {0, 0, 0};
  for (int& field : fields) {
    in >> std::ws;
    while (in.peek() == '#') {  // comment lines, as decoders write them
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> field;
  }
  // Exactly one whitespace byte separates the header from the pixels. Skipping with std::ws here
  // would also swallow leading pixels whose values happen to be whitespace codes, such as 10 or
  // 32.
  in.get();
  *w = fields[0];
  *h = fields[1];
  // Accepts binary 8-bit grey alone. The sizes are already stored by now, so on a false return the
  // caller may still see them set.
  if (!in || magic != "P5" || fields[2] != 255) return false;
  pixels->resize(static_cast<size_t>(*w) * *h);
  in.read(reinterpret_cast<char*>(pixels->data()), pixels->size());
  // A read that ends early sets the stream's fail bit, so truncated pixel data returns false.
  return static_cast<bool>(in);
}

// Encodes one untiled grey image; returns the codestream.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& img, int w, int h, bool lossless, int target,
                            int levels, int cbw, int cbh) {
  const float quality = 1.0f;
  TileGrid grid;
  // The tile size equals the image size, so there is one tile, and tiles[0] below covers the whole
  // image.
  grid.Init(VEXA_I8, 8, w, h, w, h);
  // Counting trailing zeros gives the exponent for powers of two only: 32 becomes 5, 8 becomes 3.
  grid.codeblockWidthExponent = __builtin_ctz(cbw);
  grid.codeblockHeightExponent = __builtin_ctz(cbh);
  grid.ComputeTiles(VEXA_I8, target);
  EncoderTile& tile = grid.tiles[0];

  const size_t samples = static_cast<size_t>(w) * h;
  std::vector<uint8_t> plane(samples * 4);
  for (size_t i = 0; i < samples; ++i) {
    // The level shift moves 0..255 to -128..127. Each sample then takes four bytes, as an integer
    // for the reversible transform or as a float for the irreversible one.
    const int v = img[i] - 128;
    if (lossless) {
      std::memcpy(&plane[4 * i], &v, 4);
    } else {
      const float f = static_cast<float>(v);
      std::memcpy(&plane[4 * i], &f, 4);
    }
  }
  void* planes[2] = {nullptr, nullptr};
  cudaMalloc(&planes[0], samples * 4 + 1024);
  cudaMalloc(&planes[1], samples * 4 + 1024);
  cudaMemcpy(planes[0], plane.data(), samples * 4, cudaMemcpyHostToDevice);
  EncoderSubband* trees[1] = {nullptr};
  ForwardDWT(lossless, grid, tile, levels, trees, planes, quality, nullptr, nullptr, nullptr);
  // trees is a local array, so the tile must drop this pointer before the function returns.
  tile.bandTrees = trees;

  const int capacity = GetMaxCodeblocksNumber(w, h, w, h, levels, cbw, cbh);
  // For lossy coding the bound comes from the smallest step of all bands, since a finer step
  // leaves larger magnitudes and so more bit-planes.
  const int bound = GetBitplanesNumber(lossless, lossless ? 1.0f : GetMinQuantizationStep(quality, levels, 8), 8);
  const int mq = GetMQBufferSize(lossless, cbw, cbh, quality, 8);
  tier1test::PoolFixture f(&grid, capacity, cbw, cbh, bound, mq);
  const bool rateControl = !lossless && target > 0;
  Tier1Encode(f.pool, f.devicePool, 0, false, cbw, cbh, lossless, rateControl, nullptr);
  // Kernels run asynchronously, so waiting here makes their errors surface before later stages use
  // the results.
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  int32_t* dPartial = f.Device<int32_t>(capacity / 4 + 1);
  std::vector<int32_t> hostPartial(capacity / 4 + 1);
  RateControlItem rc{f.pool.codeblocks[0], f.pool.truncations[0], f.pool.jobCount[0], capacity, 0.0f, dPartial,
                     hostPartial.data()};
  // Runs without a byte target as well, with rateControl false, so both modes take the same path
  // to gathering.
  RunPCRD(rateControl, tile, rc, f.pool.largestSlope[0], cbw, cbh, 1, nullptr, false);

  // Three bytes per sample, with a floor of 3072 bytes for tiny images; a 97x61 image gets 17751.
  const uint32_t gatherCapacity = static_cast<uint32_t>(std::max<size_t>(samples, 1024) * 3);
  uint8_t* dGather = f.Device<uint8_t>(gatherCapacity);
  uint32_t* dCounter = f.Device<uint32_t>(1);
  int32_t hostCount = 0;
  GatherItem item{f.pool.codeblocks[0], f.pool.jobCount[0], dCounter, &hostCount, dGather, gatherCapacity};
  std::vector<uint8_t> gathered(gatherCapacity);
  // The order matters: the compressed bytes are gathered into the host buffer first,
  // CopyTileToHost then works with that buffer and the host table, and the zero bit-planes must be
  // known before Tier-2 writes packet headers.
  GatherCodeblockBuffers(item, gathered.data(), nullptr);
  HostGatherState host{f.hostTable.data(), capacity, 0, gathered.data(), gatherCapacity, 0};
  CopyTileToHost(item, tile, host, nullptr);
  const Tier1ImageStatus status = ComputeZeroBitplanesOfImage(grid);
  EXPECT_EQ(status.shortenedCodeblocks, 0);

  std::vector<CodestreamBuffer> buffers(2);
  Tier2Encode(buffers.data(), 2, grid, levels, lossless, quality, 1, 8, nullptr);
  std::vector<uint8_t> out(samples * 4 + 65536);
  vexaEncoderJ2kOutput_t output{out.data(), out.size(), 0, 0};
  WriteCodestream(buffers.data(), 2, &output);
  EXPECT_EQ(output.overflow, 0);
  // Cuts the generous buffer down to the bytes written, so that callers can use size() as the
  // codestream length.
  out.resize(output.size);

  // Clears the pointer to the local array first, then frees the tree, and last the device planes
  // it was built over.
  tile.bandTrees = nullptr;
  FreeSubbandTree(trees[0]);
  cudaFree(planes[0]);
  cudaFree(planes[1]);
  return out;
}

// Decodes with each available tool; returns the images decoded.
std::vector<std::vector<uint8_t>> DecodeWithTools(const std::vector<uint8_t>& codestream, int w, int h,
                                                  const std::string& name) {
  const std::string dir = ProcessScratchFolder().path().string() + "/";
  const std::string j2k = dir + name + ".j2k";
  std::ofstream(j2k, std::ios::binary).write(reinterpret_cast<const char*>(codestream.data()), codestream.size());
  std::vector<std::vector<uint8_t>> images;
  struct Tool {
    const char* name;
    const char* options;
    const std::string& input;
  };
  const Tool tools[] = {{"opj_decompress", "", j2k}, {"grk_decompress", " -H 1", j2k}};
  for (const Tool& tool : tools) {
    // Absent tools are skipped, so the result may hold fewer images than there are tools and
    // callers loop over whatever came back.
    if (!HaveTool(tool.name)) continue;
    const std::string pgm = dir + name + "_" + tool.name + ".pgm";
    const std::string cmd =
        std::string(tool.name) + tool.options + " -i " + tool.input + " -o " + pgm + " > /dev/null 2>&1";
    // EXPECT rather than ASSERT, because the fatal form needs a function returning void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    int dw = 0, dh = 0;
    std::vector<uint8_t> pixels;
    EXPECT_TRUE(ReadPgm(pgm, &dw, &dh, &pixels)) << tool.name;
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    images.push_back(pixels);
    std::remove(pgm.c_str());
  }
  // The codestream is kept for inspection once anything in the current test has failed; the
  // decoded images are removed either way.
  if (!::testing::Test::HasFailure()) std::remove(j2k.c_str());
  return images;
}

TEST(Tier1Codec, LosslessImagesDecodeExactlyWithIndependentDecoders) {
  if (!HaveTool("opj_decompress") && !HaveTool("grk_decompress")) GTEST_SKIP() << "no decoder tools";
  struct Case {
    int w, h, levels, cbw, cbh;
  };
  // The cases mix odd image sizes, square and oblong codeblocks, and 2 to 5 levels; at five levels
  // the 37 rows shrink to 19, 10, 5, 3 and 2.
  for (const Case& c : {Case{97, 61, 3, 32, 32}, Case{64, 64, 2, 16, 64}, Case{130, 37, 5, 64, 8}}) {
    const std::vector<uint8_t> img = TestImage(c.w, c.h);
    const std::vector<uint8_t> cs = Encode(img, c.w, c.h, true, 0, c.levels, c.cbw, c.cbh);
    for (const auto& decoded : DecodeWithTools(cs, c.w, c.h, "tier1_lossless")) {
      EXPECT_EQ(decoded, img) << c.w << "x" << c.h;
    }
  }
}

TEST(Tier1Codec, RateControlledImageFitsTheTargetAndDecodes) {
  if (!HaveTool("opj_decompress") && !HaveTool("grk_decompress")) GTEST_SKIP() << "no decoder tools";
  const int w = 128, h = 96;
  const std::vector<uint8_t> img = TestImage(w, h);
  const int target = w * h / 8;  // 1 bit per sample
  const std::vector<uint8_t> cs = Encode(img, w, h, false, target, 4, 32, 32);
  // The target is 128 * 96 / 8 = 1536 bytes, so the accepted range is 768 to 1689.
  EXPECT_LE(static_cast<int>(cs.size()), target + target / 10) << "header estimate aside, near the target";
  EXPECT_GE(static_cast<int>(cs.size()), target / 2) << "truncated near the target, not far below";
  const std::vector<uint8_t> full = Encode(img, w, h, false, 0, 4, 32, 32);
  EXPECT_GT(full.size(), cs.size() * 2) << "the target really truncates";
  for (const auto& decoded : DecodeWithTools(cs, w, h, "tier1_pcrd")) {
    double err = 0;
    // The 8-bit operands are promoted to int before the subtraction, so negative differences do
    // not wrap.
    for (size_t i = 0; i < img.size(); ++i) err += (decoded[i] - img[i]) * (decoded[i] - img[i]);
    // The small term keeps the division defined when the images are identical. The 28 dB limit
    // corresponds to a mean squared error of about 103.
    const double psnr = 10 * std::log10(255.0 * 255.0 / (err / img.size() + 1e-9));
    EXPECT_GT(psnr, 28.0);
  }
}

}  // namespace
