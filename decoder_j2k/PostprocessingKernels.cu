// Kernels and launchers of the decoder's post-processing (see Postprocessing.h).
#include <cmath>
#include <type_traits>

#include "decoder_j2k/Postprocessing.h"

namespace {

constexpr uint32_t kBlockThreads = 256;
constexpr uint32_t kMaxBlocks = 65280;  // blocks per launch of a series

// Conversion values and subsampling of one launch, which all its tiles share.
struct PostParams {
  int32_t dx[3], dy[3];
  int64_t pitch;          // output row pitch in samples
  int32_t columnStride;   // samples between neighbouring pixels of one output channel
  int32_t offset, left, right, maximum;
  float offsetF, scale, maximumF;
  int32_t span;           // pixels of one row a thread converts
  int32_t launchIndex;
};
// No pointers (the CPU build's check of kernel arguments asks every record, vexa_cuda.h).
template <class Visit>
void KernelRecordPointers(const PostParams&, Visit&&) {}

// One tile's planes, window and destinations (the first sample of each output channel or colour).
struct PostTile {
  const void* planes[3];
  int32_t planeWidth[3], planeHeight[3];
  int32_t x0, y0;
  int32_t width;          // output pixels per row
  int32_t runs;           // threads per row: width / span, rounded up
  uint64_t threads;       // runs x rows
  void* out[4];
};

// The tiles of one launch, passed by value (within the 4 KiB of kernel parameters every device
// takes): grid row y covers tile y.
struct PostTiles {
  static constexpr int32_t kMaxTiles = 24;
  int32_t count;
  PostTile tile[kMaxTiles];
};
// The device pointers of the tiles in use, for the CPU build's check of kernel arguments.
template <class Visit>
void KernelRecordPointers(const PostTiles& p, Visit&& visit) {
  for (int32_t t = 0; t < p.count && t < PostTiles::kMaxTiles; ++t) {
    for (const void* plane : p.tile[t].planes) visit(plane);
    for (const void* out : p.tile[t].out) visit(out);
  }
}

__device__ __forceinline__ uint64_t PixelIndex(int32_t launchIndex) {
  return (static_cast<uint64_t>(launchIndex) * kMaxBlocks + blockIdx.x) * kBlockThreads + threadIdx.x;
}

// Sample of component c under output pixel (row, column); subsampled components are
// replicated. Indices are held inside the plane, so a window larger than a plane repeats
// its last row or column instead of reading past it.
// Divisions only for subsampled components (they cost more than the rest of a pixel).
template <class T>
__device__ __forceinline__ T Sample(const PostParams& p, const PostTile& t, int c, uint64_t row, uint64_t column) {
  int64_t y = static_cast<int64_t>(p.dy[c] == 1 ? row + t.y0 : (row + t.y0) / p.dy[c]);
  int64_t x = static_cast<int64_t>(p.dx[c] == 1 ? column + t.x0 : (column + t.x0) / p.dx[c]);
  if (y >= t.planeHeight[c]) y = t.planeHeight[c] - 1;
  if (x >= t.planeWidth[c]) x = t.planeWidth[c] - 1;
  return static_cast<const T*>(t.planes[c])[y * t.planeWidth[c] + x];
}

__device__ __forceinline__ int32_t ClampInt(int32_t v, int32_t maximum) {
  return v < 0 ? 0 : (v > maximum ? maximum : v);
}
__device__ __forceinline__ int32_t ShiftClamp(const PostParams& p, int32_t v) {
  return ClampInt((v << p.left) >> p.right, p.maximum);
}
// Clamps in float (NaN goes to 0) and rounds to the nearest integer: truncating the
// reconstructed samples would bias every irreversible decoding by half a step.
__device__ __forceinline__ int32_t ClampFloat(float v, float maximum) {
  if (!(v > 0.0f)) return 0;
  return static_cast<int32_t>((v < maximum ? v : maximum) + 0.5f);
}
__device__ __forceinline__ float Trunc(float v) { return truncf(v); }

template <class OutT>
__device__ __forceinline__ void Store(const PostParams& p, const PostTile& t, int k, uint64_t row, uint64_t column,
                                      int32_t v) {
  static_cast<OutT*>(t.out[k])[row * p.pitch + column * p.columnStride] = static_cast<OutT>(v);
}

// The thread's run of pixels of one row: [first, last) of row `row`, `column` the loop counter.
// Row in 32 bits where the image allows (a 64-bit division costs several).
#define VEXA_PIXEL_LOOP                                                                                    \
  const PostTile& t = tiles.tile[blockIdx.y];                                                              \
  const uint64_t i = PixelIndex(p.launchIndex);                                                            \
  if (i >= t.threads) return;                                                                              \
  const uint64_t row = t.threads <= 0xFFFFFFFFu ? static_cast<uint32_t>(i) / static_cast<uint32_t>(t.runs) \
                                                : i / static_cast<uint64_t>(t.runs);                       \
  const uint64_t first = (i - row * static_cast<uint64_t>(t.runs)) * static_cast<uint64_t>(p.span);        \
  const uint64_t last = first + p.span < static_cast<uint64_t>(t.width) ? first + p.span : t.width;        \
  for (uint64_t column = first; column < last; ++column)

}  // namespace

// kClamp: results are clamped to [0, maximum] (every instance clamps).
template <class OutT, bool kClamp>
__global__ void kernel_RCT_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const int32_t y = Sample<int32_t>(p, t, 0, row, column) + p.offset;
    const int32_t c1 = Sample<int32_t>(p, t, 1, row, column), c2 = Sample<int32_t>(p, t, 2, row, column);
    const int32_t gv = y - ((c1 + c2) >> 2);
    Store<OutT>(p, t, 0, row, column, ShiftClamp(p, gv + c2));
    Store<OutT>(p, t, 1, row, column, ShiftClamp(p, gv));
    Store<OutT>(p, t, 2, row, column, ShiftClamp(p, gv + c1));
  }
}

template <class OutT, bool kClamp>
__global__ void kernel_ICT_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const float y = Sample<float>(p, t, 0, row, column) + p.offsetF;
    const float c1 = Sample<float>(p, t, 1, row, column), c2 = Sample<float>(p, t, 2, row, column);
    Store<OutT>(p, t, 0, row, column, ClampFloat((y + 1.402f * c2) * p.scale, p.maximumF));
    Store<OutT>(p, t, 1, row, column, ClampFloat((y - 0.34413f * c1 - 0.71414f * c2) * p.scale, p.maximumF));
    Store<OutT>(p, t, 2, row, column, ClampFloat((y + 1.772f * c1) * p.scale, p.maximumF));
  }
}

// The inverse RCT's outputs taken as Y, Cb, Cr of sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_RCT_sYCC_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const int32_t y = Sample<int32_t>(p, t, 0, row, column);
    const int32_t c1 = Sample<int32_t>(p, t, 1, row, column), c2 = Sample<int32_t>(p, t, 2, row, column);
    const int32_t i1 = y - ((c1 + c2) >> 2);
    const int32_t i0 = i1 + c2, i2 = i1 + c1;
    const float yy = static_cast<float>(i0 + p.offset), cb = static_cast<float>(i1), cr = static_cast<float>(i2);
    Store<OutT>(p, t, 0, row, column, ClampFloat((yy + 1.402f * cr) * p.scale, p.maximumF));
    Store<OutT>(p, t, 1, row, column, ClampFloat((yy - 0.34413f * cb - 0.71414f * cr) * p.scale, p.maximumF));
    Store<OutT>(p, t, 2, row, column, ClampFloat((yy + 1.772f * cb) * p.scale, p.maximumF));
  }
}

// The inverse ICT's outputs (unscaled, only the first with the offset) taken as sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_ICT_sYCC_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const float y = Sample<float>(p, t, 0, row, column);
    const float c1 = Sample<float>(p, t, 1, row, column), c2 = Sample<float>(p, t, 2, row, column);
    const float i0 = y + p.offsetF + 1.402f * c2;
    const float i1 = y - 0.34413f * c1 - 0.71414f * c2;
    const float i2 = y + 1.772f * c1;
    Store<OutT>(p, t, 0, row, column, ClampFloat((i0 + Trunc(1.402f * i2)) * p.scale, p.maximumF));
    Store<OutT>(p, t, 1, row, column, ClampFloat((i0 - Trunc(0.3441f * i1 + 0.7141f * i2)) * p.scale, p.maximumF));
    Store<OutT>(p, t, 2, row, column, ClampFloat((i0 + Trunc(1.772f * i1)) * p.scale, p.maximumF));
  }
}

// Three components without a transform, read as sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_int_sYCC_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const int32_t y = static_cast<int32_t>(static_cast<float>(Sample<int32_t>(p, t, 0, row, column) + p.offset) * p.scale);
    const float cb = Trunc(static_cast<float>(Sample<int32_t>(p, t, 1, row, column)) * p.scale);
    const float cr = Trunc(static_cast<float>(Sample<int32_t>(p, t, 2, row, column)) * p.scale);
    Store<OutT>(p, t, 0, row, column, ClampInt(y + static_cast<int32_t>(1.402f * cr), p.maximum));
    Store<OutT>(p, t, 1, row, column, ClampInt(y - static_cast<int32_t>(0.3441f * cb + 0.7141f * cr), p.maximum));
    Store<OutT>(p, t, 2, row, column, ClampInt(y + static_cast<int32_t>(1.772f * cb), p.maximum));
  }
}

template <class OutT, bool kClamp>
__global__ void kernel_float_sYCC_RGB(PostParams p, PostTiles tiles) {
  VEXA_PIXEL_LOOP {
    const float y = (Sample<float>(p, t, 0, row, column) + p.offsetF) * p.scale;
    const float cb = Sample<float>(p, t, 1, row, column) * p.scale, cr = Sample<float>(p, t, 2, row, column) * p.scale;
    Store<OutT>(p, t, 0, row, column, ClampFloat(Trunc(y + Trunc(1.402f * cr)), p.maximumF));
    Store<OutT>(p, t, 1, row, column, ClampFloat(Trunc(y - Trunc(0.3441f * cb + 0.7141f * cr)), p.maximumF));
    Store<OutT>(p, t, 2, row, column, ClampFloat(Trunc(y + Trunc(1.772f * cb)), p.maximumF));
  }
}

// One output channel from component c.
template <class OutT, bool kClamp>
__global__ void kernel_Reversible_Shift(PostParams p, PostTiles tiles, int32_t ch, int32_t c) {
  VEXA_PIXEL_LOOP {
    Store<OutT>(p, t, ch, row, column, ShiftClamp(p, Sample<int32_t>(p, t, c, row, column) + p.offset));
  }
}

template <class OutT, bool kClamp>
__global__ void kernel_Irreversible_Shift(PostParams p, PostTiles tiles, int32_t ch, int32_t c) {
  VEXA_PIXEL_LOOP {
    Store<OutT>(p, t, ch, row, column, ClampFloat((Sample<float>(p, t, c, row, column) + p.offsetF) * p.scale, p.maximumF));
  }
}

// One output channel from palette column `channel` (columns lutEntries apart) indexed by
// component 0. Indices outside [0, lutEntries) are held at the nearest end of the table.
template <class OutT>
__global__ void kernel_Reversible_LUT(PostParams p, PostTiles tiles, const uint32_t* lut, int32_t lutEntries,
                                      int32_t channel) {
  VEXA_PIXEL_LOOP {
    int32_t index = Sample<int32_t>(p, t, 0, row, column) + p.offset;
    index = index < 0 ? 0 : (index >= lutEntries ? lutEntries - 1 : index);
    const uint32_t value = (lut[int64_t{channel} * lutEntries + index] << p.left) >> p.right;
    Store<OutT>(p, t, channel, row, column, static_cast<int32_t>(value > static_cast<uint32_t>(p.maximum) ? p.maximum : value));
  }
}

#undef VEXA_PIXEL_LOOP

namespace {

// Shared set-up of every call: subsampling reduction, output size, conversion values.
// Returns false when there is nothing to write.
bool PrepareParams(PostParams& p, PostTile& t, void* const* planes, PostprocessImage image, vexaSurfaceFormat_t format,
                   int32_t x0, int32_t y0, int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth) {
  const int32_t n = image.componentCount < 3 ? image.componentCount : 3;
  if (n <= 0) return false;
  for (int c = n; c < 3; ++c) {  // absent components read as component 0
    image.width[c] = image.width[0];
    image.height[c] = image.height[0];
    image.dx[c] = image.dx[0];
    image.dy[c] = image.dy[0];
    image.bitDepth[c] = image.bitDepth[0];
  }
  int32_t fullW = image.width[0] * image.dx[0], fullH = image.height[0] * image.dy[0];
  for (int c = 0; c < 3; ++c) {
    if (image.dx[c] < 1) image.dx[c] = 1;
    if (image.dy[c] < 1) image.dy[c] = 1;
  }
  if (image.subsampled) {
    const int32_t g = GetSubsamplingGcd(image.dx[0], image.dy[0], image.dx[1], image.dy[1], image.dx[2], image.dy[2]);
    if (g > 1) {
      for (int c = 0; c < 3; ++c) {
        image.dx[c] /= g;
        image.dy[c] /= g;
      }
    }
    // The reduced size: the extent every component covers after the reduction (a
    // component's plane times its factor may exceed the image by the rounding up).
    for (int c = 0; c < n; ++c) {
      fullW = image.width[c] * image.dx[c] < fullW || c == 0 ? image.width[c] * image.dx[c] : fullW;
      fullH = image.height[c] * image.dy[c] < fullH || c == 0 ? image.height[c] * image.dy[c] : fullH;
    }
  }
  int32_t w = outputWidth > 0 ? outputWidth : fullW - x0;
  const int32_t h = outputHeight > 0 ? outputHeight : fullH - y0;
  if (pitchWidth > 0 && w > pitchWidth) w = pitchWidth;  // rows never run into the next one
  if (w <= 0 || h <= 0) return false;
  for (int c = 0; c < 3; ++c) {
    if (image.width[c] <= 0 || image.height[c] <= 0) return false;
    t.planes[c] = planes[c < n ? c : 0];
    t.planeWidth[c] = image.width[c];
    t.planeHeight[c] = image.height[c];
    p.dx[c] = image.dx[c];
    p.dy[c] = image.dy[c];
  }
  const int32_t b = image.bitDepth[0] < 1 ? 1 : (image.bitDepth[0] > 31 ? 31 : image.bitDepth[0]);
  const int32_t o = static_cast<int32_t>(GetSurfaceBitDepth(format));
  const uint32_t bytes = GetSurfaceBytesPerChannel(format);
  if (o <= 0 || o > 16 || bytes == 0) return false;
  t.x0 = x0 < 0 ? 0 : x0;
  t.y0 = y0 < 0 ? 0 : y0;
  t.width = w;
  t.runs = 1;
  t.threads = static_cast<uint64_t>(h);  // rows; the caller gives them runs of its span
  p.pitch = GetSurfacePitch(format, static_cast<uint32_t>(pitchWidth > 0 ? pitchWidth : w)) / bytes;
  p.columnStride = o <= 8 ? static_cast<int32_t>(GetSurfaceChannels(format)) : 1;
  p.offset = int32_t{1} << (b - 1);
  p.offsetF = static_cast<float>(p.offset);
  p.left = o > b ? o - b : 0;
  p.right = b > o ? b - o : 0;
  p.scale = std::ldexp(1.0f, o - b);
  p.maximum = (int32_t{1} << o) - 1;
  p.maximumF = static_cast<float>(p.maximum);
  return true;
}

enum class PostKernel { Rct, Ict, RctSycc, IctSycc, IntSycc, FloatSycc, IntShift, FloatShift, Lut };

constexpr int32_t kSycc = 18;

// What the tiles of one series of launches share: the kernel and the conversion values; for the
// shift and palette kernels one launch per output channel, from component `component[ch]`.
struct PostLaunch {
  PostKernel kernel = PostKernel::IntShift;
  int32_t channels = 0;
  int32_t component[4] = {0, 0, 0, 0};
  PostParams p{};
};

bool SameLaunch(const PostLaunch& a, const PostLaunch& b) {
  if (a.kernel != b.kernel || a.channels != b.channels) return false;
  for (int k = 0; k < 4; ++k)
    if (a.component[k] != b.component[k]) return false;
  const PostParams &x = a.p, &y = b.p;
  for (int c = 0; c < 3; ++c)
    if (x.dx[c] != y.dx[c] || x.dy[c] != y.dy[c]) return false;
  return x.span == y.span && x.pitch == y.pitch && x.columnStride == y.columnStride && x.offset == y.offset &&
         x.left == y.left && x.right == y.right && x.maximum == y.maximum && x.offsetF == y.offsetF &&
         x.scale == y.scale && x.maximumF == y.maximumF;
}

// The kernel, values and tile record of one call; false when it writes nothing.
bool PlanCall(const PostprocessCall& call, vexaSurfaceFormat_t format, int32_t pitchWidth, const uint32_t* lut,
              int32_t lutEntries, int32_t span, PostLaunch& plan, PostTile& tile) {
  const PostprocessImage& image = call.image;
  if (call.colourTransform && image.componentCount < 3) return false;  // a transform needs three components
  if (!PrepareParams(plan.p, tile, call.planes, image, format, call.x0, call.y0, call.outputWidth, call.outputHeight,
                     pitchWidth)) {
    return false;
  }
  plan.p.span = span;
  tile.runs = static_cast<int32_t>((int64_t{tile.width} + span - 1) / span);
  tile.threads *= static_cast<uint64_t>(tile.runs);
  const int32_t channels = static_cast<int32_t>(GetSurfaceChannels(format));
  for (int k = 0; k < 4; ++k) tile.out[k] = k < channels ? call.outputs[k] : nullptr;
  if (call.colourTransform) {
    const bool sycc = image.colourSpace == kSycc;
    plan.kernel = image.reversible ? (sycc ? PostKernel::RctSycc : PostKernel::Rct)
                                   : (sycc ? PostKernel::IctSycc : PostKernel::Ict);
    return true;
  }
  // Without a JP2 colour box ('colr') only subsampled chroma is taken as sYCC (the layout YCbCr
  // codestreams use, our encoder's among them); full-size components without a transform are
  // RGB as they stand, as every other reader takes them.
  const bool sycc = image.componentCount == 3 && channels >= 3 && !image.palette &&
                    (image.colourSpace == kSycc || (image.colourSpace == -1 && image.subsampled));
  if (sycc) {
    plan.kernel = image.reversible ? PostKernel::IntSycc : PostKernel::FloatSycc;
    return true;
  }
  const bool useLut = image.palette && image.reversible && lut != nullptr && lutEntries > 0;
  plan.kernel = useLut ? PostKernel::Lut : image.reversible ? PostKernel::IntShift : PostKernel::FloatShift;
  // The indices are level-shifted by their own depth; the palette's depth converts its values.
  if (useLut && image.paletteIndexDepth >= 1 && image.paletteIndexDepth <= 31)
    plan.p.offset = int32_t{1} << (image.paletteIndexDepth - 1);
  plan.channels = channels < 4 ? channels : 4;
  for (int32_t ch = 0; ch < plan.channels; ++ch) plan.component[ch] = ch < image.componentCount && ch < 3 ? ch : 0;
  return true;
}

// Grid rows are the tiles; columns are chunks of at most kMaxBlocks blocks, each chunk a launch
// with its index.
template <class OutT>
void LaunchTiles(const PostLaunch& b, const PostTiles& t, const uint32_t* lut, int32_t lutEntries,
                 cudaStream_t stream) {
  uint64_t blocks = 0;
  for (int32_t k = 0; k < t.count; ++k) {
    const uint64_t n = (t.tile[k].threads + kBlockThreads - 1) / kBlockThreads;
    blocks = n > blocks ? n : blocks;
  }
  const dim3 block(kBlockThreads);
  for (uint64_t first = 0, index = 0; first < blocks; first += kMaxBlocks, ++index) {
    const uint64_t n = blocks - first < kMaxBlocks ? blocks - first : kMaxBlocks;
    const dim3 grid(static_cast<uint32_t>(n), static_cast<uint32_t>(t.count));
    PostParams p = b.p;
    p.launchIndex = static_cast<int32_t>(index);
    switch (b.kernel) {
      case PostKernel::Rct:
        VEXA_LAUNCH_FLAT((kernel_RCT_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::Ict:
        VEXA_LAUNCH_FLAT((kernel_ICT_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::RctSycc:
        VEXA_LAUNCH_FLAT((kernel_RCT_sYCC_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::IctSycc:
        VEXA_LAUNCH_FLAT((kernel_ICT_sYCC_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::IntSycc:
        VEXA_LAUNCH_FLAT((kernel_int_sYCC_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::FloatSycc:
        VEXA_LAUNCH_FLAT((kernel_float_sYCC_RGB<OutT, true>), grid, block, stream)(p, t);
        break;
      case PostKernel::IntShift:
        for (int32_t ch = 0; ch < b.channels; ++ch)
          VEXA_LAUNCH_FLAT((kernel_Reversible_Shift<OutT, true>), grid, block, stream)(p, t, ch, b.component[ch]);
        break;
      case PostKernel::FloatShift:
        for (int32_t ch = 0; ch < b.channels; ++ch)
          VEXA_LAUNCH_FLAT((kernel_Irreversible_Shift<OutT, true>), grid, block, stream)(p, t, ch, b.component[ch]);
        break;
      case PostKernel::Lut:
        for (int32_t ch = 0; ch < b.channels; ++ch)
          VEXA_LAUNCH_FLAT(kernel_Reversible_LUT<OutT>, grid, block, stream)(p, t, lut, lutEntries, ch);
        break;
    }
  }
}

template <class Fn>
void ByDepth(vexaSurfaceFormat_t format, Fn&& fn) {
  if (GetSurfaceBitDepth(format) <= 8) {
    fn(static_cast<uint8_t*>(nullptr));
  } else {
    fn(static_cast<uint16_t*>(nullptr));
  }
}

}  // namespace

int32_t GetSubsamplingGcd(int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2) {
  auto gcd = [](int32_t a, int32_t b) {
    a = a < 0 ? -a : a;
    b = b < 0 ? -b : b;
    while (b != 0) {
      const int32_t t = a % b;
      a = b;
      b = t;
    }
    return a;
  };
  return gcd(gcd(gcd(dx0, dy0), gcd(dx1, dy1)), gcd(dx2, dy2));
}

cudaError_t PostprocessTiles(const PostprocessCall* calls, int32_t count, vexaSurfaceFormat_t format,
                             int32_t pitchWidth, const uint32_t* lut, int32_t lutEntries, cudaStream_t stream,
                             int32_t pixelsPerThread) {
  const int32_t span = pixelsPerThread > 0 ? pixelsPerThread : 1;
  // Consecutive calls that share a launch go together, up to the tiles a launch takes.
  PostLaunch launch;
  PostTiles tiles;
  tiles.count = 0;
  auto flush = [&] {
    if (tiles.count == 0) return;
    ByDepth(format, [&](auto* tag) {
      LaunchTiles<std::remove_pointer_t<decltype(tag)>>(launch, tiles, lut, lutEntries, stream);
    });
    tiles.count = 0;
  };
  for (int32_t k = 0; k < count; ++k) {
    PostLaunch plan;
    PostTile tile{};
    if (!PlanCall(calls[k], format, pitchWidth, lut, lutEntries, span, plan, tile)) continue;
    if (tiles.count == PostTiles::kMaxTiles || (tiles.count > 0 && !SameLaunch(launch, plan))) flush();
    if (tiles.count == 0) launch = plan;
    tiles.tile[tiles.count++] = tile;
  }
  flush();
  return cudaPeekAtLastError();
}

cudaError_t InverseDCLevelShift(void* const* componentPlanes, void* const* outputChannels,
                                const PostprocessImage& image, vexaSurfaceFormat_t format, int32_t x0, int32_t y0,
                                int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth, const uint32_t* lut,
                                int32_t lutEntries, cudaStream_t stream) {
  PostprocessCall call{};
  call.colourTransform = false;
  for (int c = 0; c < 3; ++c) call.planes[c] = componentPlanes[c < image.componentCount ? c : 0];
  const uint32_t channels = GetSurfaceChannels(format);
  for (uint32_t k = 0; k < channels && k < 4; ++k) call.outputs[k] = outputChannels[k];
  call.image = image;
  call.x0 = x0;
  call.y0 = y0;
  call.outputWidth = outputWidth;
  call.outputHeight = outputHeight;
  return PostprocessTiles(&call, 1, format, pitchWidth, lut, lutEntries, stream);
}

cudaError_t InverseColorTransform(void* const* componentPlanes, void* const* outputs, const PostprocessImage& image,
                                  vexaSurfaceFormat_t format, int32_t x0, int32_t y0, int32_t outputWidth,
                                  int32_t outputHeight, int32_t pitchWidth, cudaStream_t stream) {
  if (image.componentCount < 3) return cudaSuccess;  // a transform needs three components
  PostprocessCall call{};
  call.colourTransform = true;
  for (int c = 0; c < 3; ++c) {
    call.planes[c] = componentPlanes[c];
    call.outputs[c] = outputs[c];
  }
  call.image = image;
  call.x0 = x0;
  call.y0 = y0;
  call.outputWidth = outputWidth;
  call.outputHeight = outputHeight;
  return PostprocessTiles(&call, 1, format, pitchWidth, nullptr, 0, stream);
}
