// Cost of the CPU stand-in against its own baselines (run by hand; not a test):
//  (a) a barrier-free per-element kernel launched FLAT against the same loop under OpenMP;
//  (b) one 256-thread block barrier round against a bare fiber switch round trip of the
//      switching library the stand-in uses (Boost.Context fcontext), per thread.
// Under the CUDA build only (a)'s kernel is timed on the GPU; the fiber figures need the stand-in.
#include <omp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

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

}  // namespace

int main() {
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
  return 0;
}
