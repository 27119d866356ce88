// Kernels and launchers of the decoder's post-processing (see Postprocessing.h).
#include <cmath>
#include <type_traits>

#include "decoder_j2k/Postprocessing.h"

namespace {

constexpr uint32_t kBlockThreads = 256;
constexpr uint32_t kMaxBlocks = 65280;  // blocks per launch of a series

// Geometry and conversion values of one call, passed by value to every kernel.
struct PostParams {
  const void* planes[3];
  int32_t planeWidth[3], planeHeight[3], dx[3], dy[3];
  int32_t x0, y0;
  int32_t width;          // output pixels per row
  uint64_t count;         // output pixels
  int64_t pitch;          // output row pitch in samples
  int32_t columnStride;   // samples between neighbouring pixels of one output channel
  int32_t offset, left, right, maximum;
  float offsetF, scale, maximumF;
  int32_t launchIndex;
};
// The device pointers of the record, for the CPU build's check of kernel arguments (vexa_cuda.h).
template <class Visit>
void KernelRecordPointers(const PostParams& p, Visit&& visit) {
  for (const void* plane : p.planes) visit(plane);
}

__device__ __forceinline__ uint64_t PixelIndex(int32_t launchIndex) {
  return (static_cast<uint64_t>(launchIndex) * kMaxBlocks + blockIdx.x) * kBlockThreads + threadIdx.x;
}

// Sample of component c under output pixel (row, column); subsampled components are
// replicated. Indices are held inside the plane, so a window larger than a plane repeats
// its last row or column instead of reading past it.
// Divisions only for subsampled components (they cost more than the rest of a pixel).
template <class T>
__device__ __forceinline__ T Sample(const PostParams& p, int c, uint64_t row, uint64_t column) {
  int64_t y = static_cast<int64_t>(p.dy[c] == 1 ? row + p.y0 : (row + p.y0) / p.dy[c]);
  int64_t x = static_cast<int64_t>(p.dx[c] == 1 ? column + p.x0 : (column + p.x0) / p.dx[c]);
  if (y >= p.planeHeight[c]) y = p.planeHeight[c] - 1;
  if (x >= p.planeWidth[c]) x = p.planeWidth[c] - 1;
  return static_cast<const T*>(p.planes[c])[y * p.planeWidth[c] + x];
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
__device__ __forceinline__ void Store(const PostParams& p, OutT* out, uint64_t row, uint64_t column, int32_t v) {
  out[row * p.pitch + column * p.columnStride] = static_cast<OutT>(v);
}

// Row and column in 32 bits where the image allows (a 64-bit division costs several).
#define VEXA_PIXEL_PROLOGUE                                                                              \
  const uint64_t i = PixelIndex(p.launchIndex);                                                          \
  if (i >= p.count) return;                                                                              \
  const uint64_t row = p.count <= 0xFFFFFFFFu ? static_cast<uint32_t>(i) / static_cast<uint32_t>(p.width) \
                                              : i / p.width;                                             \
  const uint64_t column = i - row * p.width;

}  // namespace

// kClamp: results are clamped to [0, maximum] (every instance clamps).
template <class OutT, bool kClamp>
__global__ void kernel_RCT_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const int32_t y = Sample<int32_t>(p, 0, row, column) + p.offset;
  const int32_t c1 = Sample<int32_t>(p, 1, row, column), c2 = Sample<int32_t>(p, 2, row, column);
  const int32_t gv = y - ((c1 + c2) >> 2);
  Store(p, r, row, column, ShiftClamp(p, gv + c2));
  Store(p, g, row, column, ShiftClamp(p, gv));
  Store(p, b, row, column, ShiftClamp(p, gv + c1));
}

template <class OutT, bool kClamp>
__global__ void kernel_ICT_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const float y = Sample<float>(p, 0, row, column) + p.offsetF;
  const float c1 = Sample<float>(p, 1, row, column), c2 = Sample<float>(p, 2, row, column);
  Store(p, r, row, column, ClampFloat((y + 1.402f * c2) * p.scale, p.maximumF));
  Store(p, g, row, column, ClampFloat((y - 0.34413f * c1 - 0.71414f * c2) * p.scale, p.maximumF));
  Store(p, b, row, column, ClampFloat((y + 1.772f * c1) * p.scale, p.maximumF));
}

// The inverse RCT's outputs taken as Y, Cb, Cr of sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_RCT_sYCC_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const int32_t y = Sample<int32_t>(p, 0, row, column);
  const int32_t c1 = Sample<int32_t>(p, 1, row, column), c2 = Sample<int32_t>(p, 2, row, column);
  const int32_t i1 = y - ((c1 + c2) >> 2);
  const int32_t i0 = i1 + c2, i2 = i1 + c1;
  const float yy = static_cast<float>(i0 + p.offset), cb = static_cast<float>(i1), cr = static_cast<float>(i2);
  Store(p, r, row, column, ClampFloat((yy + 1.402f * cr) * p.scale, p.maximumF));
  Store(p, g, row, column, ClampFloat((yy - 0.34413f * cb - 0.71414f * cr) * p.scale, p.maximumF));
  Store(p, b, row, column, ClampFloat((yy + 1.772f * cb) * p.scale, p.maximumF));
}

// The inverse ICT's outputs (unscaled, only the first with the offset) taken as sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_ICT_sYCC_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const float y = Sample<float>(p, 0, row, column);
  const float c1 = Sample<float>(p, 1, row, column), c2 = Sample<float>(p, 2, row, column);
  const float i0 = y + p.offsetF + 1.402f * c2;
  const float i1 = y - 0.34413f * c1 - 0.71414f * c2;
  const float i2 = y + 1.772f * c1;
  Store(p, r, row, column, ClampFloat((i0 + Trunc(1.402f * i2)) * p.scale, p.maximumF));
  Store(p, g, row, column, ClampFloat((i0 - Trunc(0.3441f * i1 + 0.7141f * i2)) * p.scale, p.maximumF));
  Store(p, b, row, column, ClampFloat((i0 + Trunc(1.772f * i1)) * p.scale, p.maximumF));
}

// Three components without a transform, read as sYCC.
template <class OutT, bool kClamp>
__global__ void kernel_int_sYCC_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const int32_t y = static_cast<int32_t>(static_cast<float>(Sample<int32_t>(p, 0, row, column) + p.offset) * p.scale);
  const float cb = Trunc(static_cast<float>(Sample<int32_t>(p, 1, row, column)) * p.scale);
  const float cr = Trunc(static_cast<float>(Sample<int32_t>(p, 2, row, column)) * p.scale);
  Store(p, r, row, column, ClampInt(y + static_cast<int32_t>(1.402f * cr), p.maximum));
  Store(p, g, row, column, ClampInt(y - static_cast<int32_t>(0.3441f * cb + 0.7141f * cr), p.maximum));
  Store(p, b, row, column, ClampInt(y + static_cast<int32_t>(1.772f * cb), p.maximum));
}

template <class OutT, bool kClamp>
__global__ void kernel_float_sYCC_RGB(PostParams p, OutT* r, OutT* g, OutT* b) {
  VEXA_PIXEL_PROLOGUE
  const float y = (Sample<float>(p, 0, row, column) + p.offsetF) * p.scale;
  const float cb = Sample<float>(p, 1, row, column) * p.scale, cr = Sample<float>(p, 2, row, column) * p.scale;
  Store(p, r, row, column, ClampFloat(Trunc(y + Trunc(1.402f * cr)), p.maximumF));
  Store(p, g, row, column, ClampFloat(Trunc(y - Trunc(0.3441f * cb + 0.7141f * cr)), p.maximumF));
  Store(p, b, row, column, ClampFloat(Trunc(y + Trunc(1.772f * cb)), p.maximumF));
}

// One output channel from component c.
template <class OutT, bool kClamp>
__global__ void kernel_Reversible_Shift(PostParams p, OutT* out, int32_t c) {
  VEXA_PIXEL_PROLOGUE
  Store(p, out, row, column, ShiftClamp(p, Sample<int32_t>(p, c, row, column) + p.offset));
}

template <class OutT, bool kClamp>
__global__ void kernel_Irreversible_Shift(PostParams p, OutT* out, int32_t c) {
  VEXA_PIXEL_PROLOGUE
  Store(p, out, row, column, ClampFloat((Sample<float>(p, c, row, column) + p.offsetF) * p.scale, p.maximumF));
}

// One output channel from palette column `channel` (columns lutEntries apart) indexed by
// component 0. Indices outside [0, lutEntries) are held at the nearest end of the table.
template <class OutT>
__global__ void kernel_Reversible_LUT(PostParams p, OutT* out, const uint32_t* lut, int32_t lutEntries,
                                      int32_t channel) {
  VEXA_PIXEL_PROLOGUE
  int32_t index = Sample<int32_t>(p, 0, row, column) + p.offset;
  index = index < 0 ? 0 : (index >= lutEntries ? lutEntries - 1 : index);
  const uint32_t value = (lut[int64_t{channel} * lutEntries + index] << p.left) >> p.right;
  Store(p, out, row, column, static_cast<int32_t>(value > static_cast<uint32_t>(p.maximum) ? p.maximum : value));
}

#undef VEXA_PIXEL_PROLOGUE

namespace {

// Calls launch(grid, p) for each launch of the series covering p.count pixels.
template <class Fn>
void ForEachLaunch(PostParams p, Fn&& launch) {
  const uint64_t blocks = (p.count + kBlockThreads - 1) / kBlockThreads;
  for (uint64_t first = 0, index = 0; first < blocks; first += kMaxBlocks, ++index) {
    const uint64_t n = blocks - first < kMaxBlocks ? blocks - first : kMaxBlocks;
    p.launchIndex = static_cast<int32_t>(index);
    launch(dim3(static_cast<uint32_t>(n)), p);
  }
}

// Shared set-up of both launchers: subsampling reduction, output size, conversion values.
// Returns false when there is nothing to write.
bool PrepareParams(PostParams& p, void* const* planes, PostprocessImage image, vexaSurfaceFormat_t format,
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
    p.planes[c] = planes[c < n ? c : 0];
    p.planeWidth[c] = image.width[c];
    p.planeHeight[c] = image.height[c];
    p.dx[c] = image.dx[c];
    p.dy[c] = image.dy[c];
  }
  const int32_t b = image.bitDepth[0] < 1 ? 1 : (image.bitDepth[0] > 31 ? 31 : image.bitDepth[0]);
  const int32_t o = static_cast<int32_t>(GetSurfaceBitDepth(format));
  const uint32_t bytes = GetSurfaceBytesPerChannel(format);
  if (o <= 0 || o > 16 || bytes == 0) return false;
  p.x0 = x0 < 0 ? 0 : x0;
  p.y0 = y0 < 0 ? 0 : y0;
  p.width = w;
  p.count = uint64_t(w) * uint64_t(h);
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

template <class OutT>
void LaunchShift(const PostParams& base, const PostprocessImage& image, void* const* outputs, int32_t channels,
                 const uint32_t* lut, int32_t lutEntries, cudaStream_t stream) {
  const bool useLut = image.palette && image.reversible && lut != nullptr && lutEntries > 0;
  for (int32_t ch = 0; ch < channels; ++ch) {
    OutT* out = static_cast<OutT*>(outputs[ch]);
    const int32_t c = ch < image.componentCount && ch < 3 ? ch : 0;
    ForEachLaunch(base, [&](dim3 grid, const PostParams& p) {
      if (useLut) {
        VEXA_LAUNCH_FLAT(kernel_Reversible_LUT<OutT>, grid, dim3(kBlockThreads), stream)(p, out, lut, lutEntries, ch);
      } else if (image.reversible) {
        VEXA_LAUNCH_FLAT((kernel_Reversible_Shift<OutT, true>), grid, dim3(kBlockThreads), stream)(p, out, c);
      } else {
        VEXA_LAUNCH_FLAT((kernel_Irreversible_Shift<OutT, true>), grid, dim3(kBlockThreads), stream)(p, out, c);
      }
    });
  }
}

enum class ColourKernel { Rct, Ict, RctSycc, IctSycc, IntSycc, FloatSycc };

template <class OutT>
void LaunchColour(const PostParams& base, ColourKernel k, void* const* outputs, cudaStream_t stream) {
  OutT* r = static_cast<OutT*>(outputs[0]);
  OutT* g = static_cast<OutT*>(outputs[1]);
  OutT* b = static_cast<OutT*>(outputs[2]);
  const dim3 block(kBlockThreads);
  ForEachLaunch(base, [&](dim3 grid, const PostParams& p) {
    switch (k) {
      case ColourKernel::Rct:
        VEXA_LAUNCH_FLAT((kernel_RCT_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
      case ColourKernel::Ict:
        VEXA_LAUNCH_FLAT((kernel_ICT_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
      case ColourKernel::RctSycc:
        VEXA_LAUNCH_FLAT((kernel_RCT_sYCC_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
      case ColourKernel::IctSycc:
        VEXA_LAUNCH_FLAT((kernel_ICT_sYCC_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
      case ColourKernel::IntSycc:
        VEXA_LAUNCH_FLAT((kernel_int_sYCC_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
      case ColourKernel::FloatSycc:
        VEXA_LAUNCH_FLAT((kernel_float_sYCC_RGB<OutT, true>), grid, block, stream)(p, r, g, b);
        break;
    }
  });
}

template <class Fn>
void ByDepth(vexaSurfaceFormat_t format, Fn&& fn) {
  if (GetSurfaceBitDepth(format) <= 8) {
    fn(static_cast<uint8_t*>(nullptr));
  } else {
    fn(static_cast<uint16_t*>(nullptr));
  }
}

constexpr int32_t kSycc = 18;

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

cudaError_t InverseDCLevelShift(void* const* componentPlanes, void* const* outputChannels,
                                const PostprocessImage& image, vexaSurfaceFormat_t format, int32_t x0, int32_t y0,
                                int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth, const uint32_t* lut,
                                int32_t lutEntries, cudaStream_t stream) {
  PostParams p{};
  if (!PrepareParams(p, componentPlanes, image, format, x0, y0, outputWidth, outputHeight, pitchWidth)) {
    return cudaSuccess;
  }
  const int32_t channels = static_cast<int32_t>(GetSurfaceChannels(format));
  // Without a JP2 colour box ('colr') only subsampled chroma is taken as sYCC (the layout YCbCr
  // codestreams use, our encoder's among them); full-size components without a transform are
  // RGB as they stand, as every other reader takes them.
  const bool sycc = image.componentCount == 3 && channels >= 3 && !image.palette &&
                    (image.colourSpace == kSycc || (image.colourSpace == -1 && image.subsampled));
  ByDepth(format, [&](auto* tag) {
    using OutT = std::remove_pointer_t<decltype(tag)>;
    if (sycc) {
      LaunchColour<OutT>(p, image.reversible ? ColourKernel::IntSycc : ColourKernel::FloatSycc, outputChannels, stream);
    } else {
      LaunchShift<OutT>(p, image, outputChannels, channels, lut, lutEntries, stream);
    }
  });
  return cudaPeekAtLastError();
}

cudaError_t InverseColorTransform(void* const* componentPlanes, void* const* outputs, const PostprocessImage& image,
                                  vexaSurfaceFormat_t format, int32_t x0, int32_t y0, int32_t outputWidth,
                                  int32_t outputHeight, int32_t pitchWidth, cudaStream_t stream) {
  if (image.componentCount < 3) return cudaSuccess;  // a transform needs three components
  PostParams p{};
  if (!PrepareParams(p, componentPlanes, image, format, x0, y0, outputWidth, outputHeight, pitchWidth)) {
    return cudaSuccess;
  }
  const bool sycc = image.colourSpace == kSycc;
  const ColourKernel k = image.reversible ? (sycc ? ColourKernel::RctSycc : ColourKernel::Rct)
                                          : (sycc ? ColourKernel::IctSycc : ColourKernel::Ict);
  ByDepth(format, [&](auto* tag) { LaunchColour<std::remove_pointer_t<decltype(tag)>>(p, k, outputs, stream); });
  return cudaPeekAtLastError();
}
