// The stand-in's fibers under the sanitizers. AddressSanitizer: a block leaves no poisoned
// shadow on its fiber stacks (a later mapping there, such as another thread's stacks, would
// otherwise report the locals of its kernels as overflows). ThreadSanitizer: manual checks that
// races between blocks, and between a kernel and the host, are reported.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/cuda/vexa_cuda.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

#if defined(__SANITIZE_ADDRESS__)
// Every thread notes where its frame lies on its fiber stack, with a local array the compiler
// must keep in memory (under AddressSanitizer it is framed by redzones).
__global__ void kernel_TestFrameAddress(uintptr_t* frames, int* sums) {
  volatile int local[64];
  for (int i = 0; i < 64; ++i) local[i] = i + static_cast<int>(threadIdx.x);
  __syncthreads();
  int sum = 0;
  for (int i = 0; i < 64; ++i) sum += local[i];
  const unsigned int t = blockIdx.x * blockDim.x + threadIdx.x;
  sums[t] = sum;
  frames[t] = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
}

TEST(FiberSanitizer, BlocksLeaveNoPoisonOnTheirFiberStacks) {
  constexpr int kThreads = 128, kBlocks = 3;
  uintptr_t* frames = nullptr;
  int* sums = nullptr;
  ASSERT_EQ(cudaMalloc(&frames, kThreads * kBlocks * sizeof(uintptr_t)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&sums, kThreads * kBlocks * sizeof(int)), cudaSuccess);
  // On this thread and on a thread that ends (its stacks are unmapped with it).
  for (int round = 0; round < 2; ++round) {
    std::vector<uintptr_t> host(kThreads * kBlocks);
    auto run = [&] {
      VEXA_LAUNCH(kernel_TestFrameAddress, kBlocks, kThreads, 0)(frames, sums);
      ASSERT_EQ(cudaMemcpy(host.data(), frames, host.size() * sizeof(uintptr_t), cudaMemcpyDeviceToHost),
                cudaSuccess);
    };
    if (round == 0)
      run();
    else
      std::thread(run).join();
    // Between a thread's frame and the top of its stack lie only the frames of the fiber's start,
    // all left by now: none of it may stay poisoned.
    for (uintptr_t f : host) {
      ASSERT_NE(f, 0u);
      EXPECT_EQ(__asan_region_is_poisoned(reinterpret_cast<void*>(f), 2048), nullptr)
          << "round " << round << ", frame at 0x" << std::hex << f;
    }
  }
  cudaFree(frames);
  cudaFree(sums);
}
#endif

// Each block waits (up to two seconds) until every block has arrived, so that they run on
// different workers, then writes the same word without an atomic: a race on any device.
__global__ void kernel_TestBlocksWriteOneWord(unsigned int* arrived, int* word) {
  atomicAdd(arrived, 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (atomicAdd(arrived, 0u) < gridDim.x && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  *word = static_cast<int>(blockIdx.x) + 1;
}

__global__ void kernel_TestFillWords(int* out, int n, int value) {
  const int i = static_cast<int>(blockIdx.x * blockDim.x + threadIdx.x);
  if (i < n) out[i] = value;
}

// Manual checks for the ThreadSanitizer build (each is a race on purpose, so it cannot pass there):
//   build-tsan/bin/platform_tests --gtest_also_run_disabled_tests
//     --gtest_filter='FiberSanitizer.DISABLED_*'
// must print "WARNING: ThreadSanitizer: data race" for each: between the kernel's two blocks,
// and between the host's read and the kernel's write.
TEST(FiberSanitizer, DISABLED_TwoBlocksWritingOneWordIsARace) {
  unsigned int* arrived = nullptr;
  int* word = nullptr;
  ASSERT_EQ(cudaMalloc(&arrived, sizeof(unsigned int)), cudaSuccess);
  ASSERT_EQ(cudaMalloc(&word, sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMemset(arrived, 0, sizeof(unsigned int)), cudaSuccess);
  VEXA_LAUNCH(kernel_TestBlocksWriteOneWord, 2, 1, 0)(arrived, word);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cudaFree(arrived);
  cudaFree(word);
}

// The host reads the kernel's output before it synchronises with the stream. (In deferred mode the
// kernel runs only then, after the read; the order that counts is the one CUDA gives.)
TEST(FiberSanitizer, DISABLED_HostReadBeforeStreamSyncIsARace) {
  vexa::cpu::test::Reset();
  vexa::cpu::test::SetDeferredStreams(true);
  constexpr int kWords = 256;
  int* out = nullptr;
  int* host = nullptr;
  ASSERT_EQ(cudaMalloc(&out, kWords * sizeof(int)), cudaSuccess);
  ASSERT_EQ(cudaMallocHost(&host, kWords * sizeof(int)), cudaSuccess);
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreateWithFlags(&s, cudaStreamNonBlocking), cudaSuccess);
  VEXA_LAUNCH_FLAT(kernel_TestFillWords, 1, kWords, s)(out, kWords, 7);
  for (int i = 0; i < kWords; ++i) host[i] = out[i];  // the stream is not synchronised here
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  cudaStreamDestroy(s);
  vexa::cpu::test::Reset();
  cudaFree(out);
  cudaFreeHost(host);
}

}  // namespace

#endif  // !VEXA_USE_CUDA
