// Cost of the CPU stand-in against its own baselines (run by hand; not a test):
//  (a) a barrier-free per-element kernel launched FLAT against the same loop under OpenMP;
//  (b) one 256-thread block barrier round against a bare fiber switch round trip of the
//      switching library the stand-in uses (Boost.Context fcontext), per thread;
//  (c) start-up: the program's bandwidth test (100 MiB page-locked block filled, copied to a
//      device block, both freed) on fresh memory and again on reused memory, and a first and a
//      second 1024-thread fiber launch on every worker;
//  (d) the forward wavelet of a 2048 x 1556 plane, 6 levels, 5/3 and 9/7, block kernels against
//      phase kernels.
// Under the CUDA build (a) and (d) are timed on the GPU; the fiber figures need the stand-in.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "encoder_j2k/ForwardWavelet.h"
#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include <boost/context/detail/fcontext.hpp>
#endif

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kElements = 16 << 20;
constexpr int kBlock = 256;
constexpr int kRepeats = 3;

__global__ void kernel_BenchSaxpy(const float* __restrict__ x, float* __restrict__ y, float a, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) y[i] = a * x[i] + y[i];
}

template <class F>
double BestSeconds(F f) {
  double best = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

#if !defined(VEXA_USE_CUDA)
__global__ void kernel_BenchBarrier(int rounds, int* out) {
  __shared__ int s[kBlock];
  VEXA_POISON_SHARED(s);
  int v = 0;
  for (int r = 0; r < rounds; ++r) {
    s[threadIdx.x] = r;
    __syncthreads();
    v += s[(threadIdx.x + 1) % kBlock];
  }
  out[threadIdx.x] = v;
}

namespace fc = boost::context::detail;

void PingPong(fc::transfer_t t) {
  for (;;) t = fc::jump_fcontext(t.fctx, nullptr);
}

double SwitchRoundTripNs(int trips) {
  std::vector<unsigned char> stack(64 * 1024);
  fc::fcontext_t fiber = fc::make_fcontext(stack.data() + stack.size(), stack.size(), &PingPong);
  fiber = fc::jump_fcontext(fiber, nullptr).fctx;  // start it
  auto t0 = Clock::now();
  for (int i = 0; i < trips; ++i) fiber = fc::jump_fcontext(fiber, nullptr).fctx;
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / trips;
}
#endif

double Seconds(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The program's start-up bandwidth test; returns its wall time.
double BandwidthTestSeconds() {
  constexpr size_t kBytes = 100u << 20;
  const auto t0 = Clock::now();
  unsigned char* host = nullptr;
  void* device = nullptr;
  if (cudaMallocHost(reinterpret_cast<void**>(&host), kBytes) != cudaSuccess || cudaMalloc(&device, kBytes) != cudaSuccess) {
    std::fprintf(stderr, "allocation failed\n");
    return 0;
  }
  for (size_t i = 0; i < kBytes; ++i) host[i] = static_cast<unsigned char>(i);
  cudaMemcpy(device, host, kBytes, cudaMemcpyHostToDevice);
  cudaFreeHost(host);
  cudaFree(device);
  return Seconds(t0);
}

__global__ void kernel_BenchWideBlock(int* out) {
  __syncthreads();
  if (threadIdx.x == 0) out[blockIdx.x] = 1;
}

// One launch of a 1024-thread fiber block per worker (and a few more); returns its wall time.
double WideLaunchSeconds(int* out, int blocks) {
  const auto t0 = Clock::now();
  VEXA_LAUNCH(kernel_BenchWideBlock, blocks, 1024, cudaStreamPerThread)(out);
  cudaStreamSynchronize(cudaStreamPerThread);
  return Seconds(t0);
}

template <typename T, typename Run>
double WaveletSeconds(T* src, const std::vector<T>& plane, Run run) {
  double best = 1e30;
  for (int r = 0; r < kRepeats; ++r) {
    cudaMemcpy(src, plane.data(), plane.size() * sizeof(T), cudaMemcpyHostToDevice);
    const auto t0 = Clock::now();
    run();
    cudaStreamSynchronize(cudaStreamPerThread);
    best = std::min(best, Seconds(t0));
  }
  return best;
}

void BenchWavelets() {
  constexpr int32_t kW = 2048, kH = 1556, kLevels = 6;
  std::vector<int32_t> ints(size_t{kW} * kH);
  for (size_t i = 0; i < ints.size(); ++i) ints[i] = static_cast<int32_t>((i * 2654435761u) >> 24) - 128;
  const std::vector<float> floats(ints.begin(), ints.end());
  void *src = nullptr, *dst = nullptr;
  cudaMalloc(&src, ints.size() * 4);
  cudaMalloc(&dst, ints.size() * 4);
  auto* si = static_cast<int32_t*>(src);
  auto* di = static_cast<int32_t*>(dst);
  auto* sf = static_cast<float*>(src);
  auto* df = static_cast<float*>(dst);
  const cudaStream_t s = cudaStreamPerThread;
  std::printf("(d) forward wavelet, %dx%d plane, %d levels      block kernels   phase kernels\n", kW, kH, kLevels);
  const double b53 = WaveletSeconds(si, ints, [&] { FDWT_CDF53(si, di, kW, kH, kLevels, s, KernelShape::Blocks); });
  const double p53 = WaveletSeconds(si, ints, [&] { FDWT_CDF53(si, di, kW, kH, kLevels, s, KernelShape::Phases); });
  std::printf("    5/3 strip                           : %8.2f ms     %8.2f ms\n", b53 * 1e3, p53 * 1e3);
  const double b97 = WaveletSeconds(sf, floats, [&] { FDWT_CDF97(sf, df, kW, kH, kLevels, s, KernelShape::Blocks); });
  const double p97 = WaveletSeconds(sf, floats, [&] { FDWT_CDF97(sf, df, kW, kH, kLevels, s, KernelShape::Phases); });
  std::printf("    9/7 strip                           : %8.2f ms     %8.2f ms\n", b97 * 1e3, p97 * 1e3);
  const double d53 = WaveletSeconds(si, ints, [&] { DirectCDF53Lifting(si, di, kW, kH, 1, 1, kLevels, s, KernelShape::Blocks); });
  const double q53 = WaveletSeconds(si, ints, [&] { DirectCDF53Lifting(si, di, kW, kH, 1, 1, kLevels, s, KernelShape::Phases); });
  std::printf("    5/3 direct, origin (1, 1)           : %8.2f ms     %8.2f ms\n", d53 * 1e3, q53 * 1e3);
  cudaFree(src);
  cudaFree(dst);
}

}  // namespace

int main() {
#if !defined(VEXA_USE_CUDA)
  {  // first, while every page and every fiber stack is still fresh
    const double fresh = BandwidthTestSeconds();
    const double reused = BandwidthTestSeconds();
    int* out = nullptr;
    cudaMalloc(&out, 64 * sizeof(int));
    const double first = WideLaunchSeconds(out, 64);
    const double second = WideLaunchSeconds(out, 64);
    cudaFree(out);
    std::printf("(c) start-up\n");
    std::printf("    bandwidth test, fresh memory : %8.2f ms\n", fresh * 1e3);
    std::printf("    bandwidth test, reused memory: %8.2f ms\n", reused * 1e3);
    std::printf("    64 blocks of 1024 fibers     : %8.2f ms first, %8.2f ms second launch\n", first * 1e3, second * 1e3);
  }
#endif
  std::vector<float> hx(kElements), hy(kElements);
  for (int i = 0; i < kElements; ++i) {
    hx[i] = static_cast<float>(i % 1000) * 0.5f;
    hy[i] = 1.0f;
  }
  float *dx = nullptr, *dy = nullptr;
  if (cudaMalloc(&dx, kElements * sizeof(float)) != cudaSuccess ||
      cudaMalloc(&dy, kElements * sizeof(float)) != cudaSuccess) {
    std::fprintf(stderr, "cudaMalloc failed\n");
    return 1;
  }
  cudaMemcpy(dx, hx.data(), kElements * sizeof(float), cudaMemcpyHostToDevice);
  cudaMemcpy(dy, hy.data(), kElements * sizeof(float), cudaMemcpyHostToDevice);
  const int blocks = (kElements + kBlock - 1) / kBlock;

  float* px = hx.data();
  float* py = hy.data();
  // Interleaved and best of many, as the two figures are compared on a shared machine.
  double kernel = 1e30, openmp = 1e30;
  for (int r = 0; r < 3 * kRepeats; ++r) {
    kernel = std::min(kernel, BestSeconds([&] {
      VEXA_LAUNCH_FLAT(kernel_BenchSaxpy, blocks, kBlock, cudaStreamPerThread)(dx, dy, 1.0001f, kElements);
      cudaStreamSynchronize(cudaStreamPerThread);
    }));
    openmp = std::min(openmp, BestSeconds([&] {
#pragma omp parallel for schedule(static)
      for (int i = 0; i < kElements; ++i) py[i] = 1.0001f * px[i] + py[i];
    }));
  }
  std::printf("(a) FLAT per-element kernel, %d elements, %d-thread blocks (%d blocks)\n", kElements, kBlock, blocks);
  std::printf("    stand-in launch: %8.3f ms\n", kernel * 1e3);
  std::printf("    OpenMP loop    : %8.3f ms  (%d threads)\n", openmp * 1e3, omp_get_max_threads());
  std::printf("    ratio          : %8.2fx  (goal <= 1.5x)\n", kernel / openmp);

#if !defined(VEXA_USE_CUDA)
  int* dout = nullptr;
  cudaMalloc(&dout, kBlock * sizeof(int));
  const int rounds = 20000;
  // Interleaved and best of many: the two figures are compared, so both see the same machine.
  double barrier = 1e30, trip = 1e30;
  for (int r = 0; r < 7 * kRepeats; ++r) {
    auto t0 = Clock::now();
    VEXA_LAUNCH(kernel_BenchBarrier, 1, kBlock, cudaStreamPerThread)(rounds, dout);
    cudaStreamSynchronize(cudaStreamPerThread);
    barrier = std::min(barrier, std::chrono::duration<double>(Clock::now() - t0).count());
    trip = std::min(trip, SwitchRoundTripNs(rounds * kBlock / 2));
  }
  const double perRound = barrier / rounds * 1e9;
  std::printf("(b) block barrier, %d threads, %d rounds\n", kBlock, rounds);
  std::printf("    one barrier round       : %8.1f ns  (%.2f ns per thread)\n", perRound, perRound / kBlock);
  std::printf("    bare fcontext round trip: %8.2f ns\n", trip);
  std::printf("    ratio per thread        : %8.2fx  (goal <= 2x)\n", perRound / kBlock / trip);
  cudaFree(dout);
#endif
  cudaFree(dx);
  cudaFree(dy);
  BenchWavelets();
  return 0;
}
