// Kernels and launchers of the encoder's first GPU stage (see Preprocessing.h).
#include "encoder_j2k/Preprocessing.h"

#include <type_traits>

#include "core/vexaException.h"
#include "encoder_j2k/TileGrid.h"

namespace {

// Record types by sample width.
template <typename TSample>
struct SampleTraits;
template <>
struct SampleTraits<uint8_t> {
  using CtParam = CT_RGB_Param;
  using ShiftParam = Shift_Kernel_Param;
};
template <>
struct SampleTraits<uint16_t> {
  using CtParam = CT_RGB_Param16;
  using ShiftParam = Shift_Kernel_Param16;
};

// The 8-bit part of a record (the record itself, or the base of a 16-bit record).
template <typename TParam>
__host__ __device__ __forceinline__ auto& Base(TParam& p) {
  using Plain = std::remove_const_t<TParam>;
  if constexpr (std::is_same_v<Plain, CT_RGB_Param16> || std::is_same_v<Plain, Shift_Kernel_Param16>) {
    return p.base;
  } else {
    return p;
  }
}

// Element index of this thread in a per-pixel launch series (64-bit: tiles may exceed 2^31).
__device__ __forceinline__ uint64_t PixelIndex(int32_t launchIndex) {
  return (static_cast<uint64_t>(launchIndex) * kMaxPixelBlocks + blockIdx.x) * kPixelBlockThreads +
         threadIdx.x;
}

// One source sample, level-shifted, as an integer: 8-bit samples minus 128; 16-bit samples
// shifted to the coded depth N, clamped to it, minus the DC offset.
template <int N>
__device__ __forceinline__ int32_t Shifted(uint8_t v, int32_t /*shift*/, int32_t /*offset*/) {
  return static_cast<int32_t>(v) - 128;
}
template <int N>
__device__ __forceinline__ int32_t Shifted(uint16_t v, int32_t shift, int32_t offset) {
  int32_t s = static_cast<int32_t>(v) >> shift;
  if (s > (1 << N) - 1) s = (1 << N) - 1;
  return s - offset;
}
__device__ __forceinline__ int32_t DcOffset(const CT_RGB_Param&) { return 128; }
__device__ __forceinline__ int32_t DcOffset(const CT_RGB_Param16& p) { return p.dcOffset; }
__device__ __forceinline__ int32_t Shift(const CT_RGB_Param&) { return 0; }
__device__ __forceinline__ int32_t Shift(const CT_RGB_Param16& p) { return p.shift; }
__device__ __forceinline__ uint64_t PlaneStride(const CT_RGB_Param16& p) { return p.planeStride; }
__device__ __forceinline__ int32_t DcOffset(const Shift_Kernel_Param&) { return 128; }
__device__ __forceinline__ int32_t DcOffset(const Shift_Kernel_Param16& p) { return p.dcOffset; }
__device__ __forceinline__ int32_t Shift(const Shift_Kernel_Param&) { return 0; }
__device__ __forceinline__ int32_t Shift(const Shift_Kernel_Param16& p) { return p.shift; }

// Loads the level-shifted R, G, B of pixel i: interleaved for 8-bit data, three planes for
// 16-bit data.
template <int N, typename TSample, typename TParam>
__device__ __forceinline__ void LoadRGBAt(const TSample* src, const TParam& p, uint64_t row, uint64_t col,
                                          int32_t& r, int32_t& g, int32_t& b) {
  const CT_RGB_Param& q = Base(p);
  const int32_t off = DcOffset(p), sh = Shift(p);
  if constexpr (std::is_same_v<TSample, uint8_t>) {
    const TSample* s = src + row * static_cast<uint64_t>(q.pitch) + col * 3;
    r = Shifted<N>(s[0], sh, off);
    g = Shifted<N>(s[1], sh, off);
    b = Shifted<N>(s[2], sh, off);
  } else {
    const TSample* s = src + row * static_cast<uint64_t>(q.pitch) + col;
    const uint64_t stride = PlaneStride(p);
    r = Shifted<N>(s[0], sh, off);
    g = Shifted<N>(s[stride], sh, off);
    b = Shifted<N>(s[2 * stride], sh, off);
  }
}
template <int N, typename TSample, typename TParam>
__device__ __forceinline__ void LoadRGB(const TSample* src, const TParam& p, uint64_t i, int32_t& r,
                                        int32_t& g, int32_t& b) {
  const uint64_t width = static_cast<uint64_t>(Base(p).width);
  LoadRGBAt<N>(src, p, i / width, i % width, r, g, b);
}

// The colour transforms of one pixel into the three planes. Reversible: ITU-T T.800 G.2.1.
__device__ __forceinline__ void StoreRCT(const CT_RGB_Param& q, uint64_t i, int32_t r, int32_t g, int32_t b) {
  static_cast<int32_t*>(q.out0)[i] = (r + 2 * g + b) >> 2;
  static_cast<int32_t*>(q.out1)[i] = b - g;
  static_cast<int32_t*>(q.out2)[i] = r - g;
}
// Irreversible, ITU-T T.800 G.3.1, each sum as a chain of fused multiply-adds. kRound: outputs
// rounded to nearest i32 (the reversible path of a subsampled image, whose components are
// declared YCbCr); otherwise f32.
template <bool kRound>
__device__ __forceinline__ void StoreICT(const CT_RGB_Param& q, uint64_t i, int32_t ri, int32_t gi, int32_t bi) {
  const float r = static_cast<float>(ri), g = static_cast<float>(gi), b = static_cast<float>(bi);
  const float y = fmaf(b, 0.114f, fmaf(r, 0.299f, g * 0.587f));
  const float cb = fmaf(b, 0.5f, fmaf(r, -0.1687f, g * -0.3313f));
  const float cr = fmaf(b, -0.0813f, fmaf(r, 0.5f, g * -0.4187f));
  if constexpr (kRound) {
    static_cast<int32_t*>(q.out0)[i] = __float2int_rn(y);
    static_cast<int32_t*>(q.out1)[i] = __float2int_rn(cb);
    static_cast<int32_t*>(q.out2)[i] = __float2int_rn(cr);
  } else {
    static_cast<float*>(q.out0)[i] = y;
    static_cast<float*>(q.out1)[i] = cb;
    static_cast<float*>(q.out2)[i] = cr;
  }
}

// Reversible colour transform, ITU-T T.800 G.2.1.
template <bool kFlag, int N, typename TSample>
__global__ void kernel_RCT_RGB_Aligned(const TSample* __restrict__ src,
                                       typename SampleTraits<TSample>::CtParam p) {
  const CT_RGB_Param& q = Base(p);
  const uint64_t i = PixelIndex(q.launchIndex);
  if (i >= q.count) return;
  int32_t r, g, b;
  LoadRGB<N>(src, p, i, r, g, b);
  StoreRCT(q, i, r, g, b);
}

// Irreversible colour transform (see StoreICT).
template <bool kRound, int N, typename TSample>
__global__ void kernel_ICT_RGB_Aligned(const TSample* __restrict__ src,
                                       typename SampleTraits<TSample>::CtParam p) {
  const CT_RGB_Param& q = Base(p);
  const uint64_t i = PixelIndex(q.launchIndex);
  if (i >= q.count) return;
  int32_t ri, gi, bi;
  LoadRGB<N>(src, p, i, ri, gi, bi);
  StoreICT<kRound>(q, i, ri, gi, bi);
}

// The colour transforms with one thread per run of kPixelRun consecutive pixels (row by row),
// for devices where a thread costs more than a pixel's arithmetic (the CPU stand-in): the
// same pixels, loads and arithmetic as the kernels above. One launch covers the plane.
constexpr uint64_t kPixelRun = 512;
template <bool kRct, bool kRound, int N, typename TSample>
__global__ void kernel_ColorTransformRuns(const TSample* __restrict__ src,
                                          typename SampleTraits<TSample>::CtParam p) {
  const CT_RGB_Param& q = Base(p);
  const uint64_t first = (static_cast<uint64_t>(blockIdx.x) * blockDim.x + threadIdx.x) * kPixelRun;
  if (first >= q.count) return;
  const uint64_t end = first + kPixelRun < q.count ? first + kPixelRun : q.count;
  const uint64_t width = static_cast<uint64_t>(q.width);
  uint64_t row = first / width, col = first % width;
  for (uint64_t i = first; i < end; ++i) {
    int32_t r, g, b;
    LoadRGBAt<N>(src, p, row, col, r, g, b);
    if constexpr (kRct) {
      StoreRCT(q, i, r, g, b);
    } else {
      StoreICT<kRound>(q, i, r, g, b);
    }
    if (++col == width) {
      col = 0;
      ++row;
    }
  }
}

template <int N, typename TSample, typename TParam>
__device__ __forceinline__ bool LoadShifted(const TSample* src, const TParam& p, uint64_t& i,
                                            int32_t& v) {
  const Shift_Kernel_Param& q = Base(p);
  i = PixelIndex(q.launchIndex);
  if (i >= q.count) return false;
  const uint64_t row = i / static_cast<uint64_t>(q.width);
  const uint64_t col = i % static_cast<uint64_t>(q.width);
  v = Shifted<N>(src[row * static_cast<uint64_t>(q.pitch) + col * static_cast<uint64_t>(q.sampleStride)],
                 Shift(p), DcOffset(p));
  return true;
}

template <bool kFlag, int N, typename TSample>
__global__ void kernel_Reversible_Shift_Aligned(const TSample* __restrict__ src,
                                                typename SampleTraits<TSample>::ShiftParam p) {
  uint64_t i;
  int32_t v;
  if (!LoadShifted<N>(src, p, i, v)) return;
  static_cast<int32_t*>(Base(p).out)[i] = v;
}

template <bool kFlag, int N, typename TSample>
__global__ void kernel_Irreversible_Shift_Aligned(const TSample* __restrict__ src,
                                                  typename SampleTraits<TSample>::ShiftParam p) {
  uint64_t i;
  int32_t v;
  if (!LoadShifted<N>(src, p, i, v)) return;
  static_cast<float*>(Base(p).out)[i] = static_cast<float>(v);
}

// Mean of the box of output (x, y) over the samples the tile holds; sum in f32 column by
// column, within a column row by row.
template <typename T>
__device__ __forceinline__ float BoxMean(const Subsampling_Kernel_Param& p, uint64_t i) {
  const int32_t x = static_cast<int32_t>(i % static_cast<uint64_t>(p.width));
  const int32_t y = static_cast<int32_t>(i / static_cast<uint64_t>(p.width));
  const int32_t cx0 = max(x * p.dx + p.phaseX, 0), cx1 = min((x + 1) * p.dx + p.phaseX, p.inWidth);
  const int32_t cy0 = max(y * p.dy + p.phaseY, 0), cy1 = min((y + 1) * p.dy + p.phaseY, p.inHeight);
  const T* in = static_cast<const T*>(p.in);
  float sum = 0.0f;
  for (int32_t cx = cx0; cx < cx1; ++cx) {
    for (int32_t cy = cy0; cy < cy1; ++cy) {
      sum += static_cast<float>(in[static_cast<int64_t>(cy) * p.inWidth + cx]);
    }
  }
  const int32_t n = (cx1 - cx0) * (cy1 - cy0);
  return n > 0 ? sum / static_cast<float>(n) : 0.0f;
}

__global__ void kernel_Reversible_Subsampling(Subsampling_Kernel_Param p) {
  const uint64_t i = PixelIndex(p.launchIndex);
  if (i >= p.count) return;
  static_cast<int32_t*>(p.out)[i] = __float2int_rz(BoxMean<int32_t>(p, i));
}

__global__ void kernel_Irreversible_Subsampling(Subsampling_Kernel_Param p) {
  const uint64_t i = PixelIndex(p.launchIndex);
  if (i >= p.count) return;
  static_cast<float*>(p.out)[i] = BoxMean<float>(p, i);
}

// ---- host side ----

struct SourceGeometry {
  int32_t bytesPerSample;
  int32_t pitch;          // row pitch in samples (bytes for 8-bit data)
  uint64_t planeStride;   // samples between planes of a planar 16-bit source
  int32_t shift;
  int32_t dcOffset;
};

SourceGeometry GetSourceGeometry(const TileGrid& grid, vexaSurfaceFormat_t format,
                                 int32_t sourceBitDepth, int32_t codedBitDepth) {
  if (codedBitDepth < 8 || codedBitDepth > 16) {
    throw vexaException(VEXA_INVALID_VALUE, "Preprocessing", __LINE__);
  }
  SourceGeometry g{};
  g.bytesPerSample = static_cast<int32_t>(GetSurfaceBytesPerChannel(format));
  if (g.bytesPerSample != 1 && g.bytesPerSample != 2) {
    throw vexaException(VEXA_UNSUPPORTED_SURFACE, "Preprocessing", __LINE__);
  }
  g.pitch = static_cast<int32_t>(GetSurfacePitch(format, static_cast<uint32_t>(grid.width)) /
                                 static_cast<uint32_t>(g.bytesPerSample));
  g.planeStride = grid.sourcePlaneStride ? grid.sourcePlaneStride
                                         : static_cast<uint64_t>(g.pitch) * grid.height;
  g.shift = sourceBitDepth > codedBitDepth ? sourceBitDepth - codedBitDepth : 0;
  g.dcOffset = 1 << (codedBitDepth - 1);
  return g;
}

// Calls launch(grid, p) for each launch of a series over the record's count, p being a copy
// of the record with its launch index set.
template <typename TParam, typename Fn>
void ForEachLaunchOf(const TParam& rec, Fn&& launch) {
  ForEachPixelLaunch(Base(rec).count, [&](uint32_t blocks, int32_t index) {
    TParam p = rec;
    Base(p).launchIndex = index;
    launch(dim3(blocks), p);
  });
}

template <bool kFlag, int N, typename TSample>
void LaunchColorTransform(bool rct, const TSample* src, const typename SampleTraits<TSample>::CtParam& rec,
                          cudaStream_t stream, KernelShape kernels) {
  if (kernels == KernelShape::Phases) {
    constexpr uint32_t kRunThreads = 4;  // small blocks: a small image still spreads over every worker
    const uint64_t runs = (Base(rec).count + kPixelRun - 1) / kPixelRun;
    const dim3 grid(static_cast<uint32_t>((runs + kRunThreads - 1) / kRunThreads));
    if (rct) {
      VEXA_LAUNCH_FLAT((kernel_ColorTransformRuns<true, false, N, TSample>), grid, dim3(kRunThreads), stream)(src, rec);
    } else {
      VEXA_LAUNCH_FLAT((kernel_ColorTransformRuns<false, kFlag, N, TSample>), grid, dim3(kRunThreads), stream)(src,
                                                                                                              rec);
    }
    return;
  }
  const dim3 block(kPixelBlockThreads);
  ForEachLaunchOf(rec, [&](dim3 grid, const auto& p) {
    if (rct) {
      VEXA_LAUNCH_FLAT((kernel_RCT_RGB_Aligned<kFlag, N, TSample>), grid, block, stream)(src, p);
    } else {
      VEXA_LAUNCH_FLAT((kernel_ICT_RGB_Aligned<kFlag, N, TSample>), grid, block, stream)(src, p);
    }
  });
}

template <int N, typename TSample>
void LaunchShift(bool reversible, const TSample* src, const typename SampleTraits<TSample>::ShiftParam& rec,
                 cudaStream_t stream) {
  const dim3 block(kPixelBlockThreads);
  ForEachLaunchOf(rec, [&](dim3 grid, const auto& p) {
    if (reversible) {
      VEXA_LAUNCH_FLAT((kernel_Reversible_Shift_Aligned<false, N, TSample>), grid, block, stream)(src, p);
    } else {
      VEXA_LAUNCH_FLAT((kernel_Irreversible_Shift_Aligned<false, N, TSample>), grid, block, stream)(src, p);
    }
  });
}

// Calls fn(std::integral_constant<int, N>) for the coded depth 8..16.
template <typename Fn>
void DispatchBits(int32_t bits, Fn&& fn) {
  switch (bits) {
    case 8: fn(std::integral_constant<int, 8>{}); break;
    case 9: fn(std::integral_constant<int, 9>{}); break;
    case 10: fn(std::integral_constant<int, 10>{}); break;
    case 11: fn(std::integral_constant<int, 11>{}); break;
    case 12: fn(std::integral_constant<int, 12>{}); break;
    case 13: fn(std::integral_constant<int, 13>{}); break;
    case 14: fn(std::integral_constant<int, 14>{}); break;
    case 15: fn(std::integral_constant<int, 15>{}); break;
    case 16: fn(std::integral_constant<int, 16>{}); break;
    default: throw vexaException(VEXA_INVALID_VALUE, "Preprocessing", __LINE__);
  }
}

CT_RGB_Param MakeCtParam(const TileGrid& grid, const EncoderTile& tile, void* const* planes, int32_t pitch) {
  CT_RGB_Param p{};
  p.count = static_cast<uint64_t>(tile.width) * static_cast<uint64_t>(tile.height);
  p.width = tile.width;
  p.pitch = pitch;
  p.x0 = tile.x0;
  p.y0 = tile.y0;
  p.imageWidth = grid.width;
  p.imageHeight = grid.height;
  p.out0 = planes[0];
  p.out1 = planes[1];
  p.out2 = planes[2];
  return p;
}

Shift_Kernel_Param MakeShiftParam(const TileGrid& grid, const EncoderTile& tile, int32_t width,
                                  int32_t height, int32_t pitch, void* out, int32_t stride) {
  Shift_Kernel_Param p{};
  p.count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  p.width = width;
  p.pitch = pitch;
  p.height = height;
  p.x0 = tile.x0;
  p.y0 = tile.y0;
  p.imageWidth = grid.width;
  p.imageHeight = grid.height;
  p.out = out;
  p.sampleStride = stride;
  return p;
}

// Level shift of one component series from src (8-bit or 16-bit samples).
void ShiftComponent(const SourceGeometry& g, const Shift_Kernel_Param& base, const void* src,
                    bool reversible, int32_t codedBitDepth, cudaStream_t stream) {
  if (base.count == 0) return;
  if (g.bytesPerSample == 1) {
    LaunchShift<8, uint8_t>(reversible, static_cast<const uint8_t*>(src), base, stream);
    return;
  }
  Shift_Kernel_Param16 p{};
  p.base = base;
  p.dcOffset = g.dcOffset;
  p.shift = g.shift;
  DispatchBits(codedBitDepth, [&](auto n) {
    LaunchShift<decltype(n)::value, uint16_t>(reversible, static_cast<const uint16_t*>(src), p, stream);
  });
}

}  // namespace

cudaError_t ForwardColorTransform(const TileGrid& grid, const EncoderTile& tile, void* const* planes,
                                  bool reversible, vexaSurfaceFormat_t format,
                                  int32_t sourceBitDepth, int32_t codedBitDepth,
                                  cudaStream_t stream, KernelShape kernels) {
  const SourceGeometry g = GetSourceGeometry(grid, format, sourceBitDepth, codedBitDepth);
  if (grid.components < 3) throw vexaException(VEXA_INVALID_VALUE, "Preprocessing", __LINE__);
  const CT_RGB_Param base = MakeCtParam(grid, tile, planes, g.pitch);
  if (base.count == 0) return cudaPeekAtLastError();
  // A subsampled image is declared sYCC: its components must be YCbCr, so the reversible
  // path rounds the ICT's outputs instead of applying the RCT.
  const bool rct = reversible && !grid.subsampled;
  const bool roundIct = reversible && grid.subsampled;
  if (g.bytesPerSample == 1) {
    const auto* src = static_cast<const uint8_t*>(tile.data);
    if (roundIct) {
      LaunchColorTransform<true, 8, uint8_t>(false, src, base, stream, kernels);
    } else {
      LaunchColorTransform<false, 8, uint8_t>(rct, src, base, stream, kernels);
    }
    return cudaPeekAtLastError();
  }
  CT_RGB_Param16 p{};
  p.base = base;
  p.dcOffset = g.dcOffset;
  p.shift = g.shift;
  p.planeStride = g.planeStride;
  const auto* src = static_cast<const uint16_t*>(tile.data);
  DispatchBits(codedBitDepth, [&](auto n) {
    constexpr int N = decltype(n)::value;
    if (roundIct) {
      LaunchColorTransform<true, N, uint16_t>(false, src, p, stream, kernels);
    } else {
      LaunchColorTransform<false, N, uint16_t>(rct, src, p, stream, kernels);
    }
  });
  return cudaPeekAtLastError();
}

cudaError_t DCLevelShift(const TileGrid& grid, const EncoderTile& tile, void* const* planes,
                         bool reversible, vexaSurfaceFormat_t format, int32_t sourceBitDepth,
                         int32_t codedBitDepth, cudaStream_t stream) {
  const SourceGeometry g = GetSourceGeometry(grid, format, sourceBitDepth, codedBitDepth);
  for (int32_t c = 0; c < tile.components; ++c) {
    const void* src;
    int32_t stride;
    if (g.bytesPerSample == 1) {
      src = static_cast<const uint8_t*>(tile.data) + c;
      stride = tile.components;
    } else {
      src = static_cast<const uint16_t*>(tile.data) + static_cast<uint64_t>(c) * g.planeStride;
      stride = 1;
    }
    const Shift_Kernel_Param p =
        MakeShiftParam(grid, tile, tile.width, tile.height, g.pitch, planes[c], stride);
    ShiftComponent(g, p, src, reversible, codedBitDepth, stream);
  }
  return cudaPeekAtLastError();
}

cudaError_t DCLevelShiftPerComponent(const TileGrid& grid, const EncoderTile& tile,
                                     void* const* planes, bool reversible,
                                     vexaSurfaceFormat_t format, int32_t sourceBitDepth,
                                     int32_t codedBitDepth, cudaStream_t stream) {
  const SourceGeometry g = GetSourceGeometry(grid, format, sourceBitDepth, codedBitDepth);
  const uint32_t channels = GetSurfaceChannels(format);
  uint64_t planeStart = 0;  // samples from the tile's data pointer
  for (int32_t c = 0; c < tile.components; ++c) {
    const int32_t cw = tile.componentWidths[c], ch = tile.componentHeights[c];
    uint32_t pitch = GetSurfacePitch(format, static_cast<uint32_t>(cw)) /
                     static_cast<uint32_t>(g.bytesPerSample);
    if (channels > 0 && pitch >= channels * static_cast<uint32_t>(cw)) pitch /= channels;
    const void* src = static_cast<const uint8_t*>(tile.data) + planeStart * g.bytesPerSample;
    const Shift_Kernel_Param p =
        MakeShiftParam(grid, tile, cw, ch, static_cast<int32_t>(pitch), planes[c], 1);
    ShiftComponent(g, p, src, reversible, codedBitDepth, stream);
    planeStart += static_cast<uint64_t>(pitch) * static_cast<uint64_t>(ch);
  }
  return cudaPeekAtLastError();
}

cudaError_t TileGrid::SubsampleComponent(const EncoderTile& tile, void* const* planes, bool reversible,
                                         int32_t component, int32_t xrsiz, int32_t yrsiz,
                                         cudaStream_t stream) {
  if (xrsiz < 1 || yrsiz < 1) throw vexaException(VEXA_INVALID_VALUE, "TileGrid", __LINE__);
  Subsampling_Kernel_Param p{};
  p.width = tile.componentWidths[component];
  p.height = tile.componentHeights[component];
  p.count = static_cast<uint64_t>(p.width) * static_cast<uint64_t>(p.height);
  p.inWidth = tile.width;
  p.inHeight = tile.height;
  p.dx = xrsiz;
  p.dy = yrsiz;
  p.phaseX = tile.componentX0[component] * xrsiz - tile.x0;
  p.phaseY = tile.componentY0[component] * yrsiz - tile.y0;
  p.in = planes[component];
  p.out = planes[tile.components];
  if (p.count == 0) return cudaPeekAtLastError();
  const dim3 block(kPixelBlockThreads);
  ForEachPixelLaunch(p.count, [&](uint32_t blocks, int32_t launch) {
    Subsampling_Kernel_Param q = p;
    q.launchIndex = launch;
    if (reversible) {
      VEXA_LAUNCH_FLAT(kernel_Reversible_Subsampling, dim3(blocks), block, stream)(q);
    } else {
      VEXA_LAUNCH_FLAT(kernel_Irreversible_Subsampling, dim3(blocks), block, stream)(q);
    }
  });
  cudaMemcpyAsync(planes[component], planes[tile.components], p.count * 4, cudaMemcpyDeviceToDevice,
                  stream);
  return cudaPeekAtLastError();
}
