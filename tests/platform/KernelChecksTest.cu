// The stand-in's checks of what a GPU punishes: each faulty kernel below trips its check; the
// codec's own kernels never do (the whole suite runs with every check on): launches above the
// launch bounds, pointers the device cannot address (a sticky fault), threads of a block at
// different barriers, lanes at different warp operations, shuffles from lanes not taking part,
// host code touching protected device memory, reads past an allocation under the sanitizer,
// host pointers inside records passed by value, shared memory read before it is written.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

// A record passed by value with two pointer fields, named for the argument check.
struct TestRecord {
  int* out;
  int add;
  const int* in;
};
template <class Visit>
void KernelRecordPointers(const TestRecord& r, Visit&& visit) {
  visit(r.out);
  visit(r.in);
}
struct TestRecordUnnamed {
  int* out;
};
static_assert(vexa::cpu::NamesItsPointers<TestRecord>);
// A launch with this record does not compile (the stand-in asks every record for its pointers).
static_assert(!vexa::cpu::NamesItsPointers<TestRecordUnnamed>);

__global__ void kernel_TestRecordCopy(TestRecord r) { *r.out = *r.in + r.add; }

constexpr int kSharedWords = 64;

// Reads its word of shared memory before anything of this block wrote it, then writes it: on
// a GPU the read sees whatever the memory last held (here: the poison, not the last block's 7).
__global__ void kernel_TestReadSharedFirst(uint32_t* out) {
  __shared__ uint32_t s[kSharedWords];
  VEXA_POISON_SHARED(s);
  const unsigned int t = threadIdx.x;
  out[blockIdx.x * kSharedWords + t] = s[t];
  s[t] = 7;
}

// Thread 0 fills the block's shared memory, the others read it after the barrier: threads
// passing the declaration after the write must not poison it again, whichever runs first.
__global__ void kernel_TestWriteThenShare(uint32_t* out) {
  __shared__ uint32_t s[kSharedWords];
  VEXA_POISON_SHARED(s);
  if (threadIdx.x == 0)
    for (int i = 0; i < kSharedWords; ++i) s[i] = blockIdx.x * 1000u + static_cast<uint32_t>(i);
  __syncthreads();
  out[blockIdx.x * kSharedWords + threadIdx.x] = s[kSharedWords - 1 - threadIdx.x];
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

// Pointer fields of a record are checked as pointer arguments are: a host address in either
// faults the kernel (nothing written, sticky error, the field named); device, page-locked and
// null fields pass.
TEST_F(KernelChecksTest, RecordHoldingAHostPointerFaultsTheLaunch) {
  int* d = nullptr;
  int* pinned = nullptr;
  ASSERT_EQ(cudaMalloc(&d, 2 * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&pinned, sizeof(int)), cudaSuccess);
  *pinned = 40;
  ASSERT_EQ(cudaMemcpy(d + 1, pinned, sizeof(int), cudaMemcpyHostToDevice), cudaSuccess);
  VEXA_LAUNCH_FLAT(kernel_TestRecordCopy, 1, 1, 0)(TestRecord{d, 2, pinned});
  VEXA_LAUNCH_FLAT(kernel_TestRecordCopy, 1, 1, 0)(TestRecord{pinned, 1, d + 1});
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(*pinned, 41);

  int host = 5;
  struct Case {
    TestRecord record;
    const char* message;
  };
  const Case cases[] = {
      {{&host, 0, d + 1}, "argument 0, pointer field 0 of the record"},
      {{d, 0, &host}, "argument 0, pointer field 1 of the record"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_EQ(cudaMemset(d, 0, sizeof(int)), cudaSuccess);
    testing::internal::CaptureStderr();
    VEXA_LAUNCH_FLAT(kernel_TestRecordCopy, 1, 1, 0)(c.record);
    EXPECT_EQ(cudaDeviceSynchronize(), cudaErrorIllegalAddress);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_NE(message.find(std::string("kernel_TestRecordCopy, ") + c.message), std::string::npos) << message;
    vexa::cpu::test::Reset();
    int got = -1;
    ASSERT_EQ(cudaMemcpy(&got, d, sizeof(int), cudaMemcpyDeviceToHost), cudaSuccess);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(host, 5);
  }
  cudaFree(d);
  cudaFreeHost(pinned);
}

// Every block starts with its shared memory poisoned, in fiber and FLAT launches, with the
// pattern of device memory (also while device memory is not poisoned); blocks run one after
// another on each worker, so without it all but the first block of a worker would read the 7
// the previous block left.
TEST_F(KernelChecksTest, SharedMemoryReadBeforeWrittenSeesThePoison) {
  constexpr int kBlocks = 48;
  uint32_t* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, kBlocks * kSharedWords * sizeof(uint32_t)), cudaSuccess);
  for (const auto& [pattern, deviceMemory] : {std::pair<uint8_t, bool>{0xA5, true}, {0x3C, false}}) {
    vexa::cpu::test::SetPoisonDeviceMemory(deviceMemory, pattern);
    const uint32_t expected = pattern * 0x01010101u;
    for (bool flat : {false, true}) {
      SCOPED_TRACE(flat ? "FLAT" : "fibers");
      ASSERT_EQ(cudaMemset(d, 0, kBlocks * kSharedWords * sizeof(uint32_t)), cudaSuccess);
      if (flat)
        VEXA_LAUNCH_FLAT(kernel_TestReadSharedFirst, kBlocks, kSharedWords, 0)(d);
      else
        VEXA_LAUNCH(kernel_TestReadSharedFirst, kBlocks, kSharedWords, 0)(d);
      std::vector<uint32_t> got(kBlocks * kSharedWords);
      ASSERT_EQ(cudaMemcpy(got.data(), d, got.size() * sizeof(uint32_t), cudaMemcpyDeviceToHost), cudaSuccess);
      for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected) << "word " << i;
    }
  }
  cudaFree(d);
}

TEST_F(KernelChecksTest, SharedMemoryWrittenInABlockIsNotPoisonedAgain) {
  constexpr int kBlocks = 16;
  uint32_t* d = nullptr;
  ASSERT_EQ(cudaMalloc(&d, kBlocks * kSharedWords * sizeof(uint32_t)), cudaSuccess);
  using vexa::cpu::test::LaneOrder;
  for (LaneOrder order : {LaneOrder::Forward, LaneOrder::Reverse, LaneOrder::Shuffled}) {
    SCOPED_TRACE(static_cast<int>(order));
    vexa::cpu::test::SetLaneOrder(order, 11);
    VEXA_LAUNCH(kernel_TestWriteThenShare, kBlocks, kSharedWords, 0)(d);
    std::vector<uint32_t> got(kBlocks * kSharedWords);
    ASSERT_EQ(cudaMemcpy(got.data(), d, got.size() * sizeof(uint32_t), cudaMemcpyDeviceToHost), cudaSuccess);
    for (int b = 0; b < kBlocks; ++b)
      for (int t = 0; t < kSharedWords; ++t)
        ASSERT_EQ(got[b * kSharedWords + t], b * 1000u + (kSharedWords - 1 - t)) << b << " " << t;
  }
  cudaFree(d);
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
