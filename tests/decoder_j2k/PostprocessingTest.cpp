// Post-processing kernels against scalar formulas of T.800 Annex G and the bit-depth
// conversion, under every lane order of the CPU stand-in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/SurfaceFormat.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/Postprocessing.h"
#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

// Names the scalar formula a case expects. The launchers never see it: they choose their kernel
// from the image description, so a wrong choice there shows up as wrong pixels.
enum class Kind { Rct, Ict, RctSycc, IctSycc, IntSycc, FloatSycc, IntShift, FloatShift, Lut };

struct Case {
  const char* name;
  Kind kind;
  // Selects the launcher in Check: InverseColorTransform when set, InverseDCLevelShift when not.
  // With a span it is passed on inside the PostprocessCall instead.
  bool mct;
  int32_t components;
  int32_t bitDepth;
  vexaSurfaceFormat_t format;
  // An enumerated JP2 value, or -1 without a colour box and -2 for an ICC profile.
  int32_t colourSpace;
  int32_t w, h;            // full component size (before subsampling)
  int32_t dx[3], dy[3];
  // Makes Check divide the factors by their common divisor; when false they are used as given.
  bool subsampled;
  // Often wider than the bit depth allows, so that results fall below 0 and above the maximum and
  // the clamps are exercised.
  int32_t range;           // samples in [-range, range)
};

// Planes as the decoder holds them: i32 or f32 values centred on 0.
struct Planes {
  std::vector<std::vector<int32_t>> ints;
  std::vector<std::vector<float>> floats;
  int32_t width[3], height[3];
};

// Decides both which of the two sample sets Check uploads and the reversible flag of the image, so
// the plane type and the coding path cannot disagree.
bool IsFloat(Kind k) { return k == Kind::Ict || k == Kind::IctSycc || k == Kind::FloatSycc || k == Kind::FloatShift; }

// Takes 64 bits so that a sample shifted left is still exact when it is compared with the maximum.
int32_t ClampI(int64_t v, int32_t m) { return v < 0 ? 0 : (v > m ? m : static_cast<int32_t>(v)); }
// Reconstructed float samples are rounded to the nearest integer after clamping.
int32_t ClampF(float v, int32_t m) {
  // Written as a negated comparison so that NaN gives 0 as well. The maximum is tested before 0.5
  // is added: 254.6 passes that test and rounds to 255, so the result stays within m.
  if (!(v > 0.0f)) return 0;
  return v >= static_cast<float>(m) ? m : static_cast<int32_t>(v + 0.5f);
}

// Conversion from component depth b to output depth o. At most one of left and right is non-zero;
// scale is the same step for float samples.
struct Conversion {
  int32_t offset, left, right, maximum;
  float scale;
};
Conversion MakeConversion(int32_t b, int32_t o) {
  // From 12 to 8 bits: offset 2048, right 4, maximum 255, scale 1/16. From 8 to 12 bits: offset
  // 128, left 4, maximum 4095, scale 16.
  return {1 << (b - 1), o > b ? o - b : 0, b > o ? b - o : 0, (1 << o) - 1, std::ldexp(1.0f, o - b)};
}

// The expected R, G, B (or single channel) of one pixel from the component samples.
void ExpectedPixel(Kind k, const Conversion& v, const int32_t* si, const float* sf, const uint32_t* lut,
                   int32_t entries, int32_t channels, int32_t* out) {
  channels = std::min(channels, 3);  // a pixel has at most three samples here
  const int32_t m = v.maximum;
  // From 12 to 8 bits, 4100 becomes 256 and is clamped to 255, while -5 becomes -1 and is clamped
  // to 0. The right shift drops low bits without rounding, unlike the float path.
  auto shift = [&](int32_t x) { return ClampI((int64_t{x} << v.left) >> v.right, m); };
  switch (k) {
    case Kind::Rct: {
      // The shift has to round down for negative sums too. Planes -1, 0, -1 give g = -1 - (-1) = 0
      // before the offset; a division truncating toward zero would give -1. The offset enters once
      // here and reaches red and blue through g.
      const int32_t g = si[0] + v.offset - ((si[1] + si[2]) >> 2);
      out[0] = shift(g + si[2]);
      out[1] = shift(g);
      out[2] = shift(g + si[1]);
      break;
    }
    case Kind::Ict: {
      // Only luma carries the level offset; the chroma planes stay centred on 0.
      const float y = sf[0] + static_cast<float>(v.offset);
      out[0] = ClampF((y + 1.402f * sf[2]) * v.scale, m);
      out[1] = ClampF((y - 0.34413f * sf[1] - 0.71414f * sf[2]) * v.scale, m);
      out[2] = ClampF((y + 1.772f * sf[1]) * v.scale, m);
      break;
    }
    case Kind::RctSycc: {
      // Two transforms in a row: undoing the RCT yields Y, Cb and Cr in place of R, G and B, and
      // these go through the sYCC matrix. The offset is added to Y alone, and nothing is clamped
      // or rounded between the two steps.
      const int32_t g = si[0] - ((si[1] + si[2]) >> 2);
      const float y = static_cast<float>(g + si[2] + v.offset), cb = static_cast<float>(g),
                  cr = static_cast<float>(g + si[1]);
      out[0] = ClampF((y + 1.402f * cr) * v.scale, m);
      out[1] = ClampF((y - 0.34413f * cb - 0.71414f * cr) * v.scale, m);
      out[2] = ClampF((y + 1.772f * cb) * v.scale, m);
      break;
    }
    case Kind::IctSycc: {
      // The first transform gives luma in i0 and chroma in i1 and i2. Unlike the RCT variant, each
      // chroma term is truncated before it is added, while i0 keeps its fraction until ClampF
      // rounds. Merging the two cases would change results by one.
      const float i0 = sf[0] + static_cast<float>(v.offset) + 1.402f * sf[2];
      const float i1 = sf[0] - 0.34413f * sf[1] - 0.71414f * sf[2];
      const float i2 = sf[0] + 1.772f * sf[1];
      out[0] = ClampF((i0 + std::trunc(1.402f * i2)) * v.scale, m);
      out[1] = ClampF((i0 - std::trunc(0.3441f * i1 + 0.7141f * i2)) * v.scale, m);
      out[2] = ClampF((i0 + std::trunc(1.772f * i1)) * v.scale, m);
      break;
    }
    case Kind::IntSycc: {
      // Here the scaling comes first: luma and chroma are cut to whole output units, then each
      // chroma term is cut again, and the sums are integers. Truncation is toward zero, so cr = 3
      // adds 4 (from 4.206) and cr = -3 subtracts 4.
      const int32_t y = static_cast<int32_t>(static_cast<float>(si[0] + v.offset) * v.scale);
      const float cb = std::trunc(static_cast<float>(si[1]) * v.scale);
      const float cr = std::trunc(static_cast<float>(si[2]) * v.scale);
      out[0] = ClampI(y + static_cast<int32_t>(1.402f * cr), m);
      out[1] = ClampI(y - static_cast<int32_t>(0.3441f * cb + 0.7141f * cr), m);
      out[2] = ClampI(y + static_cast<int32_t>(1.772f * cb), m);
      break;
    }
    case Kind::FloatSycc: {
      // Chroma keeps its fraction through the matrix, in contrast to the integer case. The outer
      // truncation leaves a whole number, so the 0.5 added in ClampF no longer changes it.
      const float y = (sf[0] + static_cast<float>(v.offset)) * v.scale;
      const float cb = sf[1] * v.scale, cr = sf[2] * v.scale;
      out[0] = ClampF(std::trunc(y + std::trunc(1.402f * cr)), m);
      out[1] = ClampF(std::trunc(y - std::trunc(0.3441f * cb + 0.7141f * cr)), m);
      out[2] = ClampF(std::trunc(y + std::trunc(1.772f * cb)), m);
      break;
    }
    case Kind::IntShift:
      // No mixing between components; the loop serves one-channel and three-channel surfaces
      // alike.
      for (int c = 0; c < channels; ++c) out[c] = shift(si[c] + v.offset);
      break;
    case Kind::FloatShift:
      for (int c = 0; c < channels; ++c) out[c] = ClampF((sf[c] + static_cast<float>(v.offset)) * v.scale, m);
      break;
    case Kind::Lut:
      for (int c = 0; c < channels; ++c) {
        // The table holds one column of `entries` values per channel, one column after the other.
        // Adding the offset turns a centred sample into an index: at 8 bits -128 reads entry 0 and
        // 127 reads entry 255. Every channel uses the sample of component 0.
        const uint32_t e = (lut[c * entries + si[0] + v.offset] << v.left) >> v.right;
        out[c] = e > static_cast<uint32_t>(m) ? m : static_cast<int32_t>(e);
      }
      break;
  }
}

class PostprocessingTest : public ::testing::Test {
 protected:
  void TearDown() override {
#if !defined(VEXA_USE_CUDA)
    vexa::cpu::test::Reset();
#endif
  }

  // Runs the launcher the case calls for and checks every output sample against the
  // scalar formulas; component planes are seeded from `seed`. outW/outH: the expected output size.
  // span > 0: through PostprocessTiles with that many pixels per thread instead.
  void Check(const Case& c, int32_t outW, int32_t outH, uint32_t seed, const uint32_t* hostLut = nullptr,
             int32_t entries = 0, int32_t span = 0) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(seed);
    PostprocessImage image;
    image.componentCount = c.components;
    image.reversible = !IsFloat(c.kind);
    image.subsampled = c.subsampled;
    image.colourSpace = c.colourSpace;
    image.palette = c.kind == Kind::Lut;
    const int32_t n = c.components < 3 ? c.components : 3;
    std::vector<void*> devPlanes(3, nullptr);
    std::vector<std::vector<int32_t>> ints(3);
    std::vector<std::vector<float>> floats(3);
    for (int32_t k = 0; k < n; ++k) {
      image.bitDepth[k] = c.bitDepth;
      image.dx[k] = c.dx[k];
      image.dy[k] = c.dy[k];
      // Rounds up, so a partly covered last column still has a sample: width 9 at factor 2 gives 5
      // samples, height 7 gives 4.
      image.width[k] = (c.w + c.dx[k] - 1) / c.dx[k];
      image.height[k] = (c.h + c.dy[k] - 1) / c.dy[k];
      const size_t count = size_t(image.width[k]) * image.height[k];
      std::uniform_int_distribution<int32_t> d(-c.range, c.range - 1);
      std::uniform_real_distribution<float> f(-static_cast<float>(c.range), static_cast<float>(c.range));
      ints[k].resize(count);
      floats[k].resize(count);
      for (size_t i = 0; i < count; ++i) {
        // Both sets are drawn for every kind, though only one is uploaded. The integer
        // distribution includes both ends, hence the range - 1 above.
        ints[k][i] = d(rng);
        floats[k][i] = f(rng);
      }
      // Four bytes per sample fits int32_t and float alike.
      ASSERT_EQ(cudaMalloc(&devPlanes[k], count * 4), cudaSuccess);
      cudaMemcpy(devPlanes[k], IsFloat(c.kind) ? static_cast<const void*>(floats[k].data()) : ints[k].data(),
                 count * 4, cudaMemcpyHostToDevice);
    }
    // Reduced subsampling factors, as the launchers apply them.
    int32_t dx[3], dy[3];
    // A factor shared by all components lowers the output size instead of repeating samples: with
    // 2 x 2 everywhere g is 2 and each factor becomes 1. Missing components repeat the factors of
    // component 0, which leaves the divisor unchanged.
    int32_t g = c.subsampled ? GetSubsamplingGcd(c.dx[0], c.dy[0], c.dx[n > 1 ? 1 : 0], c.dy[n > 1 ? 1 : 0],
                                                 c.dx[n > 2 ? 2 : 0], c.dy[n > 2 ? 2 : 0])
                             : 1;
    for (int32_t k = 0; k < 3; ++k) {
      dx[k] = c.dx[k < n ? k : 0] / g;
      dy[k] = c.dy[k < n ? k : 0] / g;
    }

    const int32_t channels = static_cast<int32_t>(GetSurfaceChannels(c.format));
    const uint32_t bytes = GetSurfaceBytesPerChannel(c.format);
    const int32_t o = static_cast<int32_t>(GetSurfaceBitDepth(c.format));
    // GetSurfacePitch returns bytes; from here on the pitch counts samples, so it can index 16-bit
    // data directly.
    const int64_t pitch = GetSurfacePitch(c.format, outW) / bytes;
    const size_t planeSamples = size_t(pitch) * outH;
    // One-byte formats interleave their channels and the pitch already spans them all. Two-byte
    // formats store a full plane per channel, one after another.
    const size_t totalSamples = bytes == 1 ? planeSamples : planeSamples * channels;
    void* devOut = nullptr;
    ASSERT_EQ(cudaMalloc(&devOut, totalSamples * bytes), cudaSuccess);
    // A known fill, so that a sample no kernel wrote reads as 0xEE and not as leftover memory.
    cudaMemset(devOut, 0xEE, totalSamples * bytes);
    void* outputs[3];
    for (int32_t ch = 0; ch < 3; ++ch) {
      // Interleaved channels start one byte apart, planar ones a whole plane apart. The position
      // computed in the comparison loop below must follow the same layout.
      outputs[ch] = static_cast<uint8_t*>(devOut) + (bytes == 1 ? ch : ch * planeSamples * bytes);
    }
    uint32_t* devLut = nullptr;
    if (hostLut) {
      ASSERT_EQ(cudaMalloc(reinterpret_cast<void**>(&devLut), size_t(entries) * 3 * 4), cudaSuccess);
      cudaMemcpy(devLut, hostLut, size_t(entries) * 3 * 4, cudaMemcpyHostToDevice);
    }
    // Planes of missing components point at plane 0, as the expected values do further down.
    PostprocessCall call{c.mct, {devPlanes[0], devPlanes[n > 1 ? 1 : 0], devPlanes[n > 2 ? 2 : 0]},
                         {outputs[0], outputs[1], outputs[2], nullptr}, image, 0, 0, -1, -1};
    // One case can take three routes: the grouped launcher when span is positive, otherwise one of
    // the two single-image launchers. All must give the same pixels, because the expectation below
    // does not depend on the route.
    const cudaError_t err =
        span > 0 ? PostprocessTiles(&call, 1, c.format, outW, devLut, entries, 0, span)
        : c.mct  ? InverseColorTransform(devPlanes.data(), outputs, image, c.format, 0, 0, -1, -1, outW, 0)
                 : InverseDCLevelShift(devPlanes.data(), outputs, image, c.format, 0, 0, -1, -1, outW, devLut, entries, 0);
    ASSERT_EQ(err, cudaSuccess);
    // Launches may return before the kernels finish, so a failure inside one may only be reported
    // here, ahead of the copy.
    ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
    std::vector<uint8_t> out(totalSamples * bytes);
    cudaMemcpy(out.data(), devOut, out.size(), cudaMemcpyDeviceToHost);

    const Conversion v = MakeConversion(c.bitDepth, o);
    int errors = 0;
    // Both loops stop once five samples are wrong, so a broken kernel does not flood the log; the
    // channels of the current pixel are still all compared.
    for (int32_t row = 0; row < outH && errors < 5; ++row) {
      for (int32_t col = 0; col < outW && errors < 5; ++col) {
        int32_t si[3], want[3];
        float sf[3];
        for (int32_t k = 0; k < 3; ++k) {
          const int32_t src = k < n ? k : 0;
          // Integer division repeats a subsampled sample over its block: with a factor of 2,
          // columns 4 and 5 both read sample 2. The row stride is the component's own width,
          // because planes carry no padding.
          const size_t idx = size_t(row / dy[k]) * image.width[src] + col / dx[k];
          si[k] = ints[src][idx];
          sf[k] = floats[src][idx];
        }
        ExpectedPixel(c.kind, v, si, sf, hostLut, entries, channels, want);
        for (int32_t ch = 0; ch < channels; ++ch) {
          const size_t pos = bytes == 1 ? size_t(row) * pitch + size_t(col) * channels + ch
                                        : ch * planeSamples + size_t(row) * pitch + col;
          const int32_t got = bytes == 1 ? out[pos] : reinterpret_cast<const uint16_t*>(out.data())[pos];
          if (got != want[ch]) {
            ++errors;
            ADD_FAILURE() << "pixel " << col << "," << row << " channel " << ch << ": " << got << " != " << want[ch];
          }
        }
      }
    }
    // Nothing is written past the output rows (one plane or three).
    for (size_t i = size_t(outH) * pitch * bytes; i < planeSamples * bytes; ++i) ASSERT_EQ(out[i], 0xEE);
    for (void* p : devPlanes) cudaFree(p);
    cudaFree(devOut);
    cudaFree(devLut);
  }

  template <typename Body>
  void ForEachLaneOrder(Body body) {
#if !defined(VEXA_USE_CUDA)
    using vexa::cpu::test::LaneOrder;
    for (LaneOrder order : {LaneOrder::Forward, LaneOrder::Reverse, LaneOrder::Shuffled}) {
      vexa::cpu::test::SetLaneOrder(order, 3);
      body();
    }
#else
    body();
#endif
  }
};

// The positive values are the enumerated colour spaces of JP2; kNone stands for a file without a
// colour box.
constexpr int32_t kNone = -1, kSrgb = 16, kGrey = 17, kSycc = 18;

// Every kernel at 8-bit and 16-bit output, bit depths 8..16, clamping ranges beyond the
// output's, subsampled chroma replicated.
TEST_F(PostprocessingTest, KernelsMatchScalarFormulas) {
  // Besides the arithmetic, the rows pin down which kernel is chosen. Three subsampled components
  // without a colour box are treated as sYCC, while the same layout marked sRGB, or three
  // components with an ICC profile, get only the level shift. With the colour transform on, sYCC
  // adds the second matrix and a missing colour box does not.
  const Case cases[] = {
      {"RCT 8 -> RGB8", Kind::Rct, true, 3, 8, VEXA_RGB8, kSrgb, 37, 11, {1, 1, 1}, {1, 1, 1}, false, 200},
      {"RCT 12 -> RGB8", Kind::Rct, true, 3, 12, VEXA_RGB8, kNone, 19, 7, {1, 1, 1}, {1, 1, 1}, false, 3000},
      {"RCT 10 -> RGB16 planes", Kind::Rct, true, 3, 10, VEXA_RGB16_PLANAR, kSrgb, 23, 9, {1, 1, 1}, {1, 1, 1}, false, 700},
      {"ICT 8 -> RGB8 clamped", Kind::Ict, true, 3, 8, VEXA_RGB8, kSrgb, 31, 13, {1, 1, 1}, {1, 1, 1}, false, 300},
      {"ICT 12 -> RGB12 planes", Kind::Ict, true, 3, 12, VEXA_RGB12_PLANAR, kSrgb, 17, 5, {1, 1, 1}, {1, 1, 1}, false, 2500},
      {"RCT sYCC", Kind::RctSycc, true, 3, 8, VEXA_RGB8, kSycc, 21, 6, {1, 1, 1}, {1, 1, 1}, false, 150},
      {"ICT sYCC 16", Kind::IctSycc, true, 3, 9, VEXA_RGB16_PLANAR, kSycc, 21, 6, {1, 1, 1}, {1, 1, 1}, false, 300},
      {"int sYCC, no colour box", Kind::IntSycc, false, 3, 8, VEXA_RGB8, kNone, 20, 10, {1, 2, 2}, {1, 2, 2}, true, 140},
      {"float sYCC", Kind::FloatSycc, false, 3, 12, VEXA_RGB8, kSycc, 15, 4, {1, 1, 1}, {1, 1, 1}, false, 2100},
      {"shift 3 sRGB, chroma 2x2", Kind::IntShift, false, 3, 8, VEXA_RGB8, kSrgb, 9, 7, {1, 2, 2}, {1, 2, 2}, true, 140},
      {"shift 3, ICC profile", Kind::IntShift, false, 3, 8, VEXA_RGB8, -2, 9, 4, {1, 1, 1}, {1, 1, 1}, false, 140},
      {"shift grey 12 -> I8", Kind::IntShift, false, 1, 12, VEXA_I8, kGrey, 33, 3, {1, 1, 1}, {1, 1, 1}, false, 2100},
      {"float shift 12 -> I8", Kind::FloatShift, false, 1, 12, VEXA_I8, kGrey, 33, 3, {1, 1, 1}, {1, 1, 1}, false, 2100},
      {"float shift 3 sRGB 16", Kind::FloatShift, false, 3, 16, VEXA_RGB16_PLANAR, kSrgb, 8, 8, {1, 1, 1}, {1, 1, 1}, false, 40000},
  };
  ForEachLaneOrder([&] {
    // Restarted inside the body, so every lane order works on the same samples.
    uint32_t seed = 1;
    for (const Case& c : cases) Check(c, c.w, c.h, seed++);
  });
  // Every pixel per thread, a run of a row per thread, and runs that do not divide the rows.
  for (int32_t span : {1, 4, 128}) {
    SCOPED_TRACE(span);
    // Starts again at 1, so PostprocessTiles gets the very planes that the single-image launchers
    // had above.
    uint32_t seed = 1;
    for (const Case& c : cases) Check(c, c.w, c.h, seed++, nullptr, 0, span);
  }
}

TEST_F(PostprocessingTest, ShiftCoversBitDepths8To16) {
  const vexaSurfaceFormat_t formats[] = {VEXA_I8, VEXA_I10, VEXA_I12, VEXA_I14, VEXA_I16};
  uint32_t seed = 50;
  for (vexaSurfaceFormat_t f : formats) {
    // Going through depths 8 to 16 for each format covers the left shift, the right shift and the
    // case where neither is needed.
    for (int32_t b = 8; b <= 16; ++b) {
      // Case keeps only the pointer to this text, so the string has to outlive both Check calls.
      const std::string name = std::string(GetSurfaceFormatName(f)) + " from " + std::to_string(b);
      // The range is the exact one for the depth, -128 to 127 at 8 bits, so in the integer check
      // clamping is not what shapes the result.
      Case ci{name.c_str(), Kind::IntShift, false, 1, b, f, kGrey, 13, 5, {1, 1, 1}, {1, 1, 1}, false, 1 << (b - 1)};
      Check(ci, ci.w, ci.h, seed++);
      Case cf = ci;
      cf.kind = Kind::FloatShift;
      cf.range = (1 << (b - 1)) + 5;  // a little beyond, for the clamping
      Check(cf, cf.w, cf.h, seed++);
    }
  }
}

// An 8-bit RGB image put through the forward RCT decodes back exactly.
TEST_F(PostprocessingTest, ReversibleRctRoundTripIsExact) {
  const int32_t w = 29, h = 6;
  std::mt19937 rng(9);
  std::vector<uint8_t> rgb(size_t(w) * h * 3);
  for (auto& x : rgb) x = static_cast<uint8_t>(rng());
  std::vector<int32_t> planes[3];
  for (auto& p : planes) p.resize(size_t(w) * h);
  for (size_t i = 0; i < size_t(w) * h; ++i) {
    // Centres the samples on 0, as the decoder's planes are; the kernel adds the 128 back.
    const int32_t r = rgb[3 * i] - 128, g = rgb[3 * i + 1] - 128, b = rgb[3 * i + 2] - 128;
    // Forward RCT. Pixel (255, 0, 0) is centred to (127, -128, -128) and gives -257 >> 2 = -65, 0
    // and 255. The inverse finds g = -65 - (255 >> 2) = -128, so r = 127 and b = -128, the
    // starting values. Both directions round down, which is why nothing is lost.
    planes[0][i] = (r + 2 * g + b) >> 2;
    planes[1][i] = b - g;
    planes[2][i] = r - g;
  }
  void* dev[3];
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(cudaMalloc(&dev[k], planes[k].size() * 4), cudaSuccess);
    cudaMemcpy(dev[k], planes[k].data(), planes[k].size() * 4, cudaMemcpyHostToDevice);
  }
  const int64_t pitch = GetSurfacePitch(VEXA_RGB8, w);
  void* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, size_t(pitch) * h), cudaSuccess);
  // Interleaved output: the three channel pointers lie one byte apart in the same surface.
  void* outputs[3] = {out, static_cast<uint8_t*>(out) + 1, static_cast<uint8_t*>(out) + 2};
  // The reversible flag and the subsampling factors are not set in this test, so it relies on the
  // defaults of PostprocessImage.
  PostprocessImage image;
  image.componentCount = 3;
  for (int k = 0; k < 3; ++k) {
    image.bitDepth[k] = 8;
    image.width[k] = w;
    image.height[k] = h;
  }
  image.colourSpace = kSrgb;
  ASSERT_EQ(InverseColorTransform(dev, outputs, image, VEXA_RGB8, 0, 0, 0, 0, w, 0), cudaSuccess);
  std::vector<uint8_t> got(size_t(pitch) * h);
  cudaMemcpy(got.data(), out, got.size(), cudaMemcpyDeviceToHost);
  for (int32_t y = 0; y < h; ++y) {
    // Compared row by row because the surface pitch may be larger than the 3 * w bytes of a row.
    ASSERT_EQ(0, std::memcmp(got.data() + y * pitch, rgb.data() + size_t(y) * w * 3, size_t(w) * 3)) << "row " << y;
  }
  for (void* p : dev) cudaFree(p);
  cudaFree(out);
}

// All three components subsampled 2 x 2 decode at half size, without upsampling.
TEST_F(PostprocessingTest, UniformSubsamplingDecodesAtHalfSize) {
  // Planes of 9 x 5 with a common factor of 2: the output is 9 x 5 and each sample is used once.
  Case c{"2x2 everywhere", Kind::IntShift, false, 3, 8, VEXA_RGB8, kSrgb, 18, 10, {2, 2, 2}, {2, 2, 2}, true, 128};
  Check(c, 9, 5, 77);
  // The divisor of 2, 2, 4, 2, 4 and 2 is 2, leaving luma at 1 x 1 and chroma at 2 x 1. The output
  // is 8 x 4, and each chroma sample covers two neighbouring columns.
  Case mixed{"4x2 and 2x2", Kind::IntShift, false, 3, 8, VEXA_RGB8, kSrgb, 16, 8, {2, 4, 4}, {2, 2, 2}, true, 128};
  Check(mixed, 8, 4, 78);
}

TEST_F(PostprocessingTest, PaletteLooksUpEveryColumn) {
  // Far more entries than the 256 that 8-bit samples can reach. The column stride is this count
  // and not 256, so a kernel using the wrong stride would read the wrong colours.
  const int32_t entries = 4096;
  std::vector<uint32_t> lut(size_t(entries) * 3);
  std::mt19937 rng(5);
  // Entries are kept to 8 bits, the bit depth of the case, so the conversion of the looked-up
  // value starts from the right range.
  for (auto& e : lut) e = rng() & 0xFF;
  Case c{"palette 8", Kind::Lut, false, 1, 8, VEXA_RGB8, kSrgb, 17, 9, {1, 1, 1}, {1, 1, 1}, false, 128};
  ForEachLaneOrder([&] { Check(c, c.w, c.h, 31, lut.data(), entries); });
  // The same palette through the grouped launcher, with runs of 5 pixels that do not divide the
  // row of 17.
  Check(c, c.w, c.h, 31, lut.data(), entries, 5);
  // With 16-bit planes the looked-up value is widened by the left shift, so this covers the other
  // branch of the table conversion.
  Case wide = c;
  wide.name = "palette 8 -> RGB16 planes";
  wide.format = VEXA_RGB16_PLANAR;
  Check(wide, wide.w, wide.h, 32, lut.data(), entries);
}

// The tiles of a tiled image (8 x 8 tiles clipped at the far edges, a window starting inside the
// first tile row and column, some tiles without the colour transform, more tiles than one launch
// takes) into one surface: calls grouped in PostprocessTiles give the bytes of one call per tile
// with one pixel per thread.
TEST_F(PostprocessingTest, TileGroupsMatchCallsOneByOne) {
  // The grid is 9 x 6 = 54 tiles. The last column is 6 wide and the last row 5 high. The window
  // leaves an output of 67 x 43, of which the first tile supplies 5 x 6 pixels.
  const int32_t kTile = 8, imageW = 70, imageH = 45, wx = 3, wy = 2;
  const int32_t outW = imageW - wx, outH = imageH - wy;
  for (vexaSurfaceFormat_t format : {VEXA_RGB8, VEXA_RGB16_PLANAR}) {
    for (bool reversible : {true, false}) {
      SCOPED_TRACE(::testing::Message() << GetSurfaceFormatName(format) << (reversible ? " 5/3" : " 9/7"));
      const uint32_t bytes = GetSurfaceBytesPerChannel(format);
      const int64_t pitch = GetSurfacePitch(format, outW);
      const size_t planeBytes = size_t(pitch) * outH;
      const size_t surfaceBytes = bytes == 1 ? planeBytes : planeBytes * 3;
      std::vector<PostprocessCall> calls;
      // Plane memory is freed only after the stream has been synchronized, since queued launches
      // may still be reading it.
      std::vector<void*> allocations;
      std::mt19937 rng(11);
      void* surfaces[3];
      // Each surface receives the whole image by a different way of launching; all start with the
      // same fill so that they can be compared byte for byte.
      for (void*& surface : surfaces) {
        ASSERT_EQ(cudaMalloc(&surface, surfaceBytes), cudaSuccess);
        cudaMemset(surface, 0xEE, surfaceBytes);
      }
      // Per tile nine pointers, the one for surface s and channel ch at index s * 3 + ch. They are
      // kept apart from the calls, whose outputs are rewritten for each surface.
      std::vector<std::vector<void*>> outputs;
      for (int32_t ty = 0; ty * kTile < imageH; ++ty) {
        for (int32_t tx = 0; tx * kTile < imageW; ++tx) {
          const int32_t pw = std::min(kTile, imageW - tx * kTile), ph = std::min(kTile, imageH - ty * kTile);
          PostprocessCall call{};
          // Leaves out the transform for every fourth tile along a row and column, so one group
          // mixes both kinds of call and has to keep them apart.
          call.colourTransform = (tx + ty) % 4 != 3;
          call.image.componentCount = 3;
          call.image.reversible = reversible;
          call.image.colourSpace = kSrgb;
          for (int32_t c = 0; c < 3; ++c) {
            call.image.bitDepth[c] = 8;
            call.image.width[c] = pw;
            call.image.height[c] = ph;
            std::vector<int32_t> ints(size_t(pw) * ph);
            std::vector<float> floats(ints.size());
            for (size_t i = 0; i < ints.size(); ++i) {
              // Values from -150 to 149 go beyond the 8-bit range of -128 to 127, so some pixels
              // are clamped.
              ints[i] = static_cast<int32_t>(rng() % 300) - 150;
              // A quarter is exact in float and keeps the samples off whole numbers, so the float
              // kernels have a fraction to round.
              floats[i] = static_cast<float>(ints[i]) + 0.25f;
            }
            ASSERT_EQ(cudaMalloc(&call.planes[c], ints.size() * 4), cudaSuccess);
            cudaMemcpy(call.planes[c], reversible ? static_cast<const void*>(ints.data()) : floats.data(),
                       ints.size() * 4, cudaMemcpyHostToDevice);
            allocations.push_back(call.planes[c]);
          }
          // Only the first tile column and row are cut by the window: x0 and y0 skip samples
          // inside the tile, and the output size shrinks to match.
          call.x0 = tx == 0 ? wx : 0;
          call.y0 = ty == 0 ? wy : 0;
          call.outputWidth = pw - call.x0;
          call.outputHeight = ph - call.y0;
          // Position of the tile in the output. Tile column 1 starts at 8 - 3 = 5, right after the
          // 5 pixels left of column 0, so the tiles meet without gap or overlap.
          const int64_t dx = tx == 0 ? 0 : tx * kTile - wx, dy = ty == 0 ? 0 : ty * kTile - wy;
          std::vector<void*> at;
          for (int s = 0; s < 3; ++s) {
            for (int32_t ch = 0; ch < 3; ++ch) {
              // Pointers advance in bytes: three per pixel when interleaved, two within a 16-bit
              // plane.
              at.push_back(static_cast<uint8_t*>(surfaces[s]) + dy * pitch +
                           (bytes == 1 ? size_t(dx) * 3 + ch : ch * planeBytes + size_t(dx) * 2));
            }
          }
          outputs.push_back(at);
          calls.push_back(call);
        }
      }
      // Guards the purpose of the test: with a larger kTile or a smaller image the calls might no
      // longer fill several launches.
      ASSERT_GT(calls.size(), 2u * 24u);
      // Surface 0: one call per tile, one pixel per thread; 1: grouped at the device's span; 2: grouped, span 3.
      for (size_t k = 0; k < calls.size(); ++k) {
        for (int32_t ch = 0; ch < 3; ++ch) calls[k].outputs[ch] = outputs[k][ch];
        ASSERT_EQ(PostprocessTiles(&calls[k], 1, format, outW, nullptr, 0, 0, 1), cudaSuccess);
      }
      for (int s = 1; s < 3; ++s) {
        // Only the output pointers change; planes, windows and flags are those already used for
        // surface 0.
        for (size_t k = 0; k < calls.size(); ++k)
          for (int32_t ch = 0; ch < 3; ++ch) calls[k].outputs[ch] = outputs[k][s * 3 + ch];
        ASSERT_EQ(PostprocessTiles(calls.data(), static_cast<int32_t>(calls.size()), format, outW, nullptr, 0, 0,
                                   s == 1 ? kDevicePostprocessSpan : 3),
                  cudaSuccess);
      }
      ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
      std::vector<uint8_t> got[3];
      for (int s = 0; s < 3; ++s) {
        got[s].resize(surfaceBytes);
        cudaMemcpy(got[s].data(), surfaces[s], surfaceBytes, cudaMemcpyDeviceToHost);
        cudaFree(surfaces[s]);
      }
      for (void* a : allocations) cudaFree(a);
      // Whole surfaces are compared, row padding included, so a write outside the tiles made by
      // only one of the ways is caught as well. The arithmetic itself is not checked here; Check
      // does that.
      EXPECT_EQ(got[0], got[1]);
      EXPECT_EQ(got[0], got[2]);
    }
  }
}

// The launchers' view of the image model: depths, plane sizes and factors per component,
// the coding path from the wavelet, colour space and palette from the JP2 information.
TEST(PostprocessImageTest, IsTakenFromTheTileComponentRecords) {
  JP2FileInfo jp2;
  jp2.hasColourSpec = 1;
  jp2.enumeratedColourspace = 18;
  // The codestream record is given the address of jp2, and the changes to jp2 further down show in
  // the next image without rebuilding the records.
  CodestreamInfo info(&jp2);
  info.componentCount = 3;
  info.subsampled = 1;
  TileComponentInfo records[3];
  const TileComponentInfo* list[3];
  for (int c = 0; c < 3; ++c) {
    auto comp = std::make_unique<ComponentInfo>();
    comp->bitDepth = 10 + c;
    comp->subsamplingX = c == 0 ? 1 : 2;
    comp->subsamplingY = c == 0 ? 1 : 4;
    info.components.push_back(std::move(comp));
    // Sizes belong to the component's own grid: 20 x 16 for the first, 10 x 4 for the other two.
    records[c].width = 20 / (c == 0 ? 1 : 2);
    records[c].height = 16 / (c == 0 ? 1 : 4);
    records[c].wavelet = 0;
    // The way from a record back to the component list and the JP2 information;
    // MakePostprocessImage gets nothing but the records.
    records[c].owner = &info;
    list[c] = &records[c];
  }
  const PostprocessImage image = MakePostprocessImage(list);
  EXPECT_EQ(image.componentCount, 3);
  EXPECT_FALSE(image.reversible);
  EXPECT_TRUE(image.subsampled);
  EXPECT_EQ(image.colourSpace, 18);
  EXPECT_FALSE(image.palette);
  EXPECT_EQ(image.bitDepth[2], 12);
  EXPECT_EQ(image.width[1], 10);
  EXPECT_EQ(image.height[2], 4);
  EXPECT_EQ(image.dx[1], 2);
  EXPECT_EQ(image.dy[2], 4);
  jp2.hasColourSpec = 0;
  jp2.hasPalette = 1;
  jp2.componentCount = 1;  // the palette maps the one codestream component
  // Only the first record changes; the other two keep wavelet 0, yet the image is expected to be
  // reversible.
  records[0].wavelet = 1;
  const PostprocessImage other = MakePostprocessImage(list);
  // Without a colour box the result is -1, although enumeratedColourspace still holds 18 from
  // above.
  EXPECT_EQ(other.colourSpace, -1);
  EXPECT_TRUE(other.palette);
  EXPECT_TRUE(other.reversible);
  jp2.componentCount = 3;  // a palette box beside three codestream components is not applied
  EXPECT_FALSE(MakePostprocessImage(list).palette);
  jp2.hasColourSpec = 1;
  jp2.enumeratedColourspace = -1;  // an ICC profile
  // An ICC profile must stay distinct from a missing colour box: -2 here against -1 above. The
  // kernel choice for subsampled components depends on it.
  EXPECT_EQ(MakePostprocessImage(list).colourSpace, -2);
}

// Both axes of all components share one divisor, so dividing by it keeps their proportions. A
// single factor of 1 makes the result 1 and leaves the sizes alone; 4, 4, 8, 4, 4, 12 gives 4,
// even though one component differs between its axes.
TEST(SubsamplingGcdTest, IsTheGcdOfAllSixFactors) {
  EXPECT_EQ(GetSubsamplingGcd(2, 2, 2, 2, 2, 2), 2);
  EXPECT_EQ(GetSubsamplingGcd(2, 2, 4, 4, 4, 4), 2);
  EXPECT_EQ(GetSubsamplingGcd(1, 1, 2, 2, 2, 2), 1);
  EXPECT_EQ(GetSubsamplingGcd(4, 4, 8, 4, 4, 12), 4);
  EXPECT_EQ(GetSubsamplingGcd(3, 6, 9, 3, 3, 3), 3);
}

}  // namespace
