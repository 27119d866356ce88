// The stand-in's checks of what a GPU punishes: each faulty kernel below trips its check; the
// codec's own kernels never do (the whole suite runs with every check on): launches above the
// launch bounds, pointers the device cannot address (a sticky fault), threads of a block at
// different barriers, lanes at different warp operations, shuffles from lanes not taking part,
// host code touching protected device memory, reads past an allocation under the sanitizer.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/cuda/vexa_cuda.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

constexpr int kBound = 64;

__global__ void __launch_bounds__(kBound) kernel_TestBounded(int* out) { atomicAdd(out, 1); }

__global__ void kernel_TestStore(int* out, int value) { *out = value; }

// Odd and even threads wait at two different barriers.
__global__ void kernel_TestSplitBarrier(int* out) {
  if (threadIdx.x & 1) {
    __syncthreads();
  } else {
    __syncthreads();
  }
  out[threadIdx.x] = 1;
}

// Even lanes wait at a __syncwarp, odd lanes at a ballot, both naming the whole warp.
__global__ void kernel_TestMixedWarpOps(int* out) {
  if (threadIdx.x & 1) {
    out[threadIdx.x] = static_cast<int>(__ballot_sync(0xffffffffu, 1));
  } else {
    __syncwarp(0xffffffffu);
  }
}

// The upper half-warp exits; the lower half reads from it.
__global__ void kernel_TestShuffleFromExited(int* out) {
  const int lane = static_cast<int>(threadIdx.x);
  if (lane >= 16) return;
  out[lane] = __shfl_sync(0x0000ffffu, 100 + lane, lane + 16);
}

class KernelChecksTest : public ::testing::Test {
 protected:
  void TearDown() override { vexa::cpu::test::Reset(); }
};

TEST_F(KernelChecksTest, LaunchAboveTheRecordedBoundFailsAndRunsNothing) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
  VEXA_RECORD_LAUNCH_BOUNDS(kernel_TestBounded, kBound);
  VEXA_LAUNCH(kernel_TestBounded, 2, kBound, 0)(d);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  for (dim3 block : {dim3(kBound + 1), dim3(8, 9), dim3(1024)}) {
    VEXA_LAUNCH(kernel_TestBounded, 1, block, 0)(d);
    EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchOutOfResources) << block.x << "x" << block.y;
  }
  int runs = 0;
  ASSERT_EQ(cudaMemcpy(&runs, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(runs, 2 * kBound);
  cudaFree(d);
}

// A pointer the device cannot address makes the kernel fault: nothing is written, the next
// synchronisation and every later call report cudaErrorIllegalAddress, until a reset.
TEST_F(KernelChecksTest, HostPointerArgumentFaultsTheDeviceStickily) {
  for (bool deferred : {false, true}) {
    SCOPED_TRACE(deferred ? "deferred streams" : "eager streams");
    vexa::cpu::test::SetDeferredStreams(deferred);
    int host = 0;
    VEXA_LAUNCH_FLAT(kernel_TestStore, 1, 1, 0)(&host, 7);
    if (deferred) {
      EXPECT_EQ(cudaGetLastError(), cudaSuccess);  // queued: the fault comes when it runs
    }
    EXPECT_EQ(cudaStreamSynchronize(0), cudaErrorIllegalAddress);
    EXPECT_EQ(host, 0);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);  // reading does not clear it
    void* p = nullptr;
    EXPECT_EQ(cudaMalloc(&p, 16), cudaErrorIllegalAddress);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    VEXA_LAUNCH_FLAT(kernel_TestStore, 1, 1, 0)(nullptr, 7);
    EXPECT_EQ(cudaGetLastError(), cudaErrorIllegalAddress);
    vexa::cpu::test::Reset();
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  }
}

// Device memory (anywhere up to its end), page-locked host memory and null pass.
TEST_F(KernelChecksTest, DeviceAndPageLockedPointersPass) {
  int* d = nullptr;
  int* pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 4 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, sizeof(int)), cudaSuccess);
  VEXA_LAUNCH_FLAT(kernel_TestStore, 1, 1, 0)(d + 3, 5);
  VEXA_LAUNCH_FLAT(kernel_TestStore, 1, 1, 0)(pinned, 6);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  int got = 0;
  cudaMemcpy(&got, d + 3, sizeof(int), cudaMemcpyDeviceToHost);
  EXPECT_EQ(got, 5);
  EXPECT_EQ(*pinned, 6);
  cudaFree(d);
  cudaFreeHost(pinned);
}

// Test programs start with device memory poisoned, and Reset() keeps it so.
TEST_F(KernelChecksTest, FreshDeviceMemoryHoldsThePoisonPattern) {
  vexa::cpu::test::Reset();
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64), cudaSuccess);
  unsigned char got[64];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof(got), cudaMemcpyDeviceToHost), cudaSuccess);
  for (unsigned char b : got) ASSERT_EQ(b, 0xA5);
  cudaFree(d);
}

#if defined(__SANITIZE_ADDRESS__)
__global__ void kernel_TestReadByte(const unsigned char* in, unsigned char* out, int at) { *out = in[at]; }
#endif

// Under AddressSanitizer an allocation ends at its requested size, not at the 256-byte
// granule: a copy or a kernel reading past it is caught.
TEST_F(KernelChecksTest, AllocationsEndAtTheirSizeUnderTheSanitizer) {
  unsigned char* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 100), cudaSuccess);
  unsigned char host[101];
  const cudaError_t copy = cudaMemcpy(host, d, sizeof(host), cudaMemcpyDeviceToHost);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(copy, cudaErrorInvalidValue);
  unsigned char* out = nullptr;
  ASSERT_EQ(cudaMalloc(&out, 1), cudaSuccess);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(VEXA_LAUNCH_FLAT(kernel_TestReadByte, 1, 1, 0)(d, out, 100), "heap-buffer-overflow");
  cudaFree(out);
#else
  EXPECT_EQ(copy, cudaSuccess);  // inside the granule
#endif
  cudaFree(d);
}

TEST_F(KernelChecksTest, ShuffleFromAnExitedLaneReadsGarbage) {
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 16 * sizeof(int)), cudaSuccess);
  VEXA_LAUNCH(kernel_TestShuffleFromExited, 1, 32, 0)(d);
  int got[16];
  ASSERT_EQ(cudaMemcpy(got, d, sizeof(got), cudaMemcpyDeviceToHost), cudaSuccess);
  for (int lane = 0; lane < 16; ++lane) EXPECT_EQ(static_cast<uint32_t>(got[lane]), 0xDEADBEEFu) << lane;
  cudaFree(d);
}

TEST(KernelChecksDeath, ThreadsAtDifferentBarriersAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 64 * sizeof(int)), cudaSuccess);
  EXPECT_DEATH(VEXA_LAUNCH(kernel_TestSplitBarrier, 1, 64, 0)(d), "kernel_TestSplitBarrier.*different barriers");
  cudaFree(d);
}

TEST(KernelChecksDeath, LanesAtDifferentWarpOperationsAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 32 * sizeof(int)), cudaSuccess);
  EXPECT_DEATH(VEXA_LAUNCH(kernel_TestMixedWarpOps, 1, 32, 0)(d), "kernel_TestMixedWarpOps.*different warp operations");
  cudaFree(d);
}

// With protected device memory, kernels and copies reach device memory and host code cannot.
TEST(KernelChecksDeath, HostCodeTouchingProtectedDeviceMemoryCrashes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  vexa::cpu::test::SetProtectedDeviceMemory(true);
  int* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, sizeof(int)), cudaSuccess);
  VEXA_LAUNCH_FLAT(kernel_TestStore, 1, 1, 0)(d, 9);
  int got = 0;
  ASSERT_EQ(cudaMemcpy(&got, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(got, 9);
  EXPECT_DEATH(got = *static_cast<volatile int*>(d), "");
  EXPECT_DEATH(*static_cast<volatile int*>(d) = 1, "");
  cudaFree(d);
  vexa::cpu::test::Reset();
}

}  // namespace
#endif
