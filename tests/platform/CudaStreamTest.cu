// Streams and events of the CPU stand-in: handles, event timing, and in deferred mode the
// ordering rules callers rely on (a missing synchronisation shows as stale data).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/cuda/vexa_cuda.h"

#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"

namespace {

class CudaStream : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa::cpu::test::Reset();
    cudaGetLastError();
    ASSERT_EQ(cudaMalloc(&device_, kBytes), cudaSuccess);
    ASSERT_EQ(cudaMallocHost(&host_, kBytes), cudaSuccess);
    ASSERT_EQ(cudaMemset(device_, 0, kBytes), cudaSuccess);
    std::memset(host_, 0x55, kBytes);
  }
  void TearDown() override {
    vexa::cpu::test::Reset();
    cudaFree(device_);
    cudaFreeHost(host_);
  }
  static constexpr size_t kBytes = 4096;
  unsigned char* device_ = nullptr;
  unsigned char* host_ = nullptr;
};

__global__ void kernel_TestIncrement(unsigned char* p, int n) {
  int i = blockIdx.x * blockDim.x + threadIdx.x;
  if (i < n) p[i] = static_cast<unsigned char>(p[i] + 1);
}

// Stand-in only: sets flag[1], spins until the host sets flag[0] (or 5 s pass), then writes 1
// (or 2) to *result.
__global__ void kernel_TestWaitForHost(int* flag, unsigned char* result) {
  __atomic_store_n(flag + 1, 1, __ATOMIC_RELEASE);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (__atomic_load_n(flag, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  *result = __atomic_load_n(flag, __ATOMIC_ACQUIRE) ? 1 : 2;
}

// Stand-in only: a slow producer, so that a consumer not ordered after it would overtake it.
__global__ void kernel_TestSlowFill(unsigned char* p, int n, unsigned char value) {
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  for (int i = 0; i < n; ++i) p[i] = value;
}

}  // namespace

TEST_F(CudaStream, HandlesAreChecked) {
  cudaStream_t s = nullptr;
  cudaEvent_t e = nullptr;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&e), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(e, s), cudaSuccess);
  EXPECT_EQ(cudaStreamWaitEvent(cudaStreamPerThread, e, 0), cudaSuccess);
  EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaMemsetAsync(device_, 0, 1, s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamDestroy(s), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
  EXPECT_EQ(cudaEventRecord(e, 0), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventSynchronize(e), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(cudaStreamLegacy), cudaSuccess);
  EXPECT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
}

TEST_F(CudaStream, EventTiming) {
  cudaEvent_t start, stop, untimed, never;
  ASSERT_EQ(cudaEventCreate(&start), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&stop, cudaEventDefault), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&untimed, cudaEventDisableTiming), cudaSuccess);
  ASSERT_EQ(cudaEventCreate(&never), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(start, cudaStreamPerThread), cudaSuccess);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(cudaEventRecord(stop, cudaStreamPerThread), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(untimed, cudaStreamPerThread), cudaSuccess);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  float ms = -1;
  ASSERT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  EXPECT_GE(ms, 19.5f);  // the sleep is a lower bound; no upper bound is asserted
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, untimed), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, never), cudaErrorInvalidResourceHandle);
  EXPECT_EQ(cudaEventElapsedTime(nullptr, start, stop), cudaErrorInvalidValue);
  EXPECT_EQ(cudaEventQuery(never), cudaSuccess);
  EXPECT_EQ(cudaEventSynchronize(never), cudaSuccess);

  vexa::cpu::test::SetDeferredStreams(true);
  ASSERT_EQ(cudaEventRecord(stop, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(stop), cudaErrorNotReady);
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaErrorNotReady);
  ASSERT_EQ(cudaEventSynchronize(stop), cudaSuccess);
  EXPECT_EQ(cudaEventQuery(stop), cudaSuccess);
  EXPECT_EQ(cudaEventElapsedTime(&ms, start, stop), cudaSuccess);
  for (cudaEvent_t e : {start, stop, untimed, never}) EXPECT_EQ(cudaEventDestroy(e), cudaSuccess);
}

TEST_F(CudaStream, DeferredWorkRunsInOrderOnlyWhenWaitedFor) {
  vexa::cpu::test::SetDeferredStreams(true);
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(device_, 1, kBytes, s), cudaSuccess);
  VEXA_LAUNCH_FLAT(kernel_TestIncrement, kBytes / 256, 256, s)(device_, static_cast<int>(kBytes));
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, kBytes, cudaMemcpyDeviceToHost, s), cudaSuccess);
  EXPECT_EQ(host_[0], 0x55) << "read before the stream was synchronised";
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady);
  ASSERT_EQ(cudaStreamSynchronize(s), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(host_[i], 2) << i;
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(CudaStream, SyncAfterLaunchRunsEachLaunchAtOnce) {
  vexa::cpu::test::SetDeferredStreams(true);
  vexa::cpu::test::SetSyncAfterLaunch(true);
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(device_, 4, kBytes, s), cudaSuccess);
  EXPECT_EQ(cudaStreamQuery(s), cudaErrorNotReady);
  VEXA_LAUNCH(kernel_TestIncrement, kBytes / 256, 256, s)(device_, static_cast<int>(kBytes));
  EXPECT_EQ(cudaStreamQuery(s), cudaSuccess);  // the launch and the work before it have run
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(CudaStream, DeferredCrossStreamOrderNeedsWaitEvent) {
  vexa::cpu::test::SetDeferredStreams(true);
  cudaStream_t a, b;
  cudaEvent_t done;
  ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaEventCreateWithFlags(&done, cudaEventDisableTiming), cudaSuccess);

  // Without a wait, b's copy does not see a's memset.
  ASSERT_EQ(cudaMemsetAsync(device_, 7, kBytes, a), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, kBytes, cudaMemcpyDeviceToHost, b), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(b), cudaSuccess);
  EXPECT_EQ(host_[0], 0);
  ASSERT_EQ(cudaStreamSynchronize(a), cudaSuccess);

  // With an event recorded on a and waited on by b, it does; syncing b alone is enough.
  ASSERT_EQ(cudaMemsetAsync(device_, 9, kBytes, a), cudaSuccess);
  ASSERT_EQ(cudaEventRecord(done, a), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(device_, 11, kBytes, a), cudaSuccess);  // after the event: not waited for
  ASSERT_EQ(cudaStreamWaitEvent(b, done, 0), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, kBytes, cudaMemcpyDeviceToHost, b), cudaSuccess);
  EXPECT_EQ(host_[0], 0);
  ASSERT_EQ(cudaStreamSynchronize(b), cudaSuccess);
  EXPECT_EQ(host_[0], 9);
  EXPECT_EQ(cudaStreamQuery(a), cudaErrorNotReady);

  // A synchronous copy waits for everything.
  unsigned char one = 0;
  ASSERT_EQ(cudaMemcpy(&one, device_, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(one, 11);
  EXPECT_EQ(cudaStreamQuery(a), cudaSuccess);
  cudaStreamDestroy(a);
  cudaStreamDestroy(b);
  cudaEventDestroy(done);
}

TEST_F(CudaStream, DeferredLegacyStreamOrdersBlockingStreams) {
  vexa::cpu::test::SetDeferredStreams(true);
  cudaStream_t s;
  ASSERT_EQ(cudaStreamCreate(&s), cudaSuccess);  // blocking: ordered with the legacy stream
  ASSERT_EQ(cudaMemsetAsync(device_, 3, kBytes, s), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, kBytes, cudaMemcpyDeviceToHost, 0), cudaSuccess);
  ASSERT_EQ(cudaStreamSynchronize(0), cudaSuccess);
  EXPECT_EQ(host_[kBytes - 1], 3);
  ASSERT_EQ(cudaStreamDestroy(s), cudaSuccess);
}

TEST_F(CudaStream, DeviceSynchronizeAndModeSwitchRunQueuedWork) {
  vexa::cpu::test::SetDeferredStreams(true);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, 16, cudaMemcpyDeviceToHost, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(host_[0], 0x55);
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(host_[0], 0);
  std::memset(host_, 0x55, 16);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, 16, cudaMemcpyDeviceToHost, cudaStreamPerThread), cudaSuccess);
  vexa::cpu::test::SetDeferredStreams(false);
  EXPECT_EQ(host_[0], 0);
  // Eager mode: asynchronous work is complete on return.
  std::memset(host_, 0x55, 16);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, 16, cudaMemcpyDeviceToHost, cudaStreamPerThread), cudaSuccess);
  EXPECT_EQ(host_[0], 0);
}

TEST_F(CudaStream, PerThreadStreamWorkOfAnotherThreadRunsAtItsExit) {
  vexa::cpu::test::SetDeferredStreams(true);
  std::thread([&] {
    ASSERT_EQ(cudaMemsetAsync(device_, 5, 8, cudaStreamPerThread), cudaSuccess);
  }).join();
  ASSERT_EQ(cudaStreamSynchronize(cudaStreamPerThread), cudaSuccess);
  vexa::cpu::test::SetDeferredStreams(false);
  unsigned char v = 0;
  ASSERT_EQ(cudaMemcpy(&v, device_, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(v, 5);
}

TEST_F(CudaStream, DeferredStreamsOverlap) {
  vexa::cpu::test::SetDeferredStreams(true);
  cudaStream_t a, b;
  ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
  int* flag = reinterpret_cast<int*>(device_);
  unsigned char* result = device_ + 64;
  unsigned char* data = device_ + 256;
  VEXA_LAUNCH_FLAT(kernel_TestWaitForHost, 1, 1, a)(flag, result);
  VEXA_LAUNCH_FLAT(kernel_TestIncrement, 1, 256, b)(data, 256);
  ASSERT_EQ(cudaMemcpyAsync(host_, data, 256, cudaMemcpyDeviceToHost, b), cudaSuccess);
  std::thread waiter([&] { EXPECT_EQ(cudaStreamSynchronize(a), cudaSuccess); });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (__atomic_load_n(flag + 1, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  ASSERT_EQ(__atomic_load_n(flag + 1, __ATOMIC_ACQUIRE), 1) << "a's kernel did not start";
  // b's kernel and copy complete while a's earlier kernel is still blocked.
  ASSERT_EQ(cudaStreamSynchronize(b), cudaSuccess);
  EXPECT_EQ(host_[255], 1);
  EXPECT_EQ(cudaStreamQuery(a), cudaErrorNotReady);
  __atomic_store_n(flag, 1, __ATOMIC_RELEASE);
  waiter.join();
  unsigned char r = 0;
  ASSERT_EQ(cudaMemcpy(&r, result, 1, cudaMemcpyDeviceToHost), cudaSuccess);
  EXPECT_EQ(r, 1) << "a's kernel waited for the host in vain";
  cudaStreamDestroy(a);
  cudaStreamDestroy(b);
}

// Which pairs of streams CUDA orders without an event: a slow producer, then a copy on the
// consumer stream; synchronising the consumer alone shows whether it waited.
TEST_F(CudaStream, DeferredImplicitAndEventOrdering) {
  enum Kind { Legacy, PerThread, Blocking, NonBlocking };
  struct Case {
    const char* name;
    Kind producer, consumer;
    bool waitEvent, ordered;
  } cases[] = {
      {"event and stream wait", NonBlocking, NonBlocking, true, true},
      {"no wait between created streams", NonBlocking, NonBlocking, false, false},
      {"legacy after blocking", Blocking, Legacy, false, true},
      {"blocking after legacy", Legacy, Blocking, false, true},
      {"legacy after per-thread", PerThread, Legacy, false, true},
      {"per-thread after blocking", Blocking, PerThread, false, false},
      {"legacy after non-blocking", NonBlocking, Legacy, false, false},
      {"non-blocking after legacy", Legacy, NonBlocking, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vexa::cpu::test::SetDeferredStreams(true);
    std::vector<cudaStream_t> created;
    auto make = [&](Kind k) {
      if (k == Legacy) return cudaStream_t{0};
      if (k == PerThread) return cudaStreamPerThread;
      cudaStream_t s = nullptr;
      EXPECT_EQ(cudaStreamCreateWithFlags(&s, k == NonBlocking ? cudaStreamNonBlocking : cudaStreamDefault),
                cudaSuccess);
      created.push_back(s);
      return s;
    };
    cudaStream_t producer = make(c.producer), consumer = make(c.consumer);
    cudaEvent_t done;
    ASSERT_EQ(cudaEventCreateWithFlags(&done, cudaEventDisableTiming), cudaSuccess);
    std::memset(host_, 0x55, 64);
    VEXA_LAUNCH_FLAT(kernel_TestSlowFill, 1, 1, producer)(device_, 64, 8);
    ASSERT_EQ(cudaEventRecord(done, producer), cudaSuccess);
    if (c.waitEvent) {
      ASSERT_EQ(cudaStreamWaitEvent(consumer, done, 0), cudaSuccess);
    }
    ASSERT_EQ(cudaMemcpyAsync(host_, device_, 64, cudaMemcpyDeviceToHost, consumer), cudaSuccess);
    ASSERT_EQ(cudaStreamSynchronize(consumer), cudaSuccess);
    EXPECT_EQ(host_[63], c.ordered ? 8 : 0);
    EXPECT_EQ(cudaEventQuery(done), c.ordered ? cudaSuccess : cudaErrorNotReady);
    ASSERT_EQ(cudaEventSynchronize(done), cudaSuccess);
    vexa::cpu::test::SetDeferredStreams(false);
    ASSERT_EQ(cudaMemset(device_, 0, 64), cudaSuccess);
    for (cudaStream_t s : created) EXPECT_EQ(cudaStreamDestroy(s), cudaSuccess);
    EXPECT_EQ(cudaEventDestroy(done), cudaSuccess);
  }
}

// Manual check for the ThreadSanitizer build (it is a race on purpose, so it cannot pass there):
//   build-tsan/bin/platform_tests --gtest_also_run_disabled_tests
//     --gtest_filter='CudaStream.DISABLED_MissingWaitIsARace'
// must print "WARNING: ThreadSanitizer: data race" between the two streams' runner threads.
TEST_F(CudaStream, DISABLED_MissingWaitIsARace) {
  vexa::cpu::test::SetDeferredStreams(true);
  cudaStream_t a, b;
  ASSERT_EQ(cudaStreamCreateWithFlags(&a, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaStreamCreateWithFlags(&b, cudaStreamNonBlocking), cudaSuccess);
  ASSERT_EQ(cudaMemsetAsync(device_, 7, kBytes, a), cudaSuccess);
  ASSERT_EQ(cudaMemcpyAsync(host_, device_, kBytes, cudaMemcpyDeviceToHost, b), cudaSuccess);  // no wait
  ASSERT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  cudaStreamDestroy(a);
  cudaStreamDestroy(b);
}

#endif  // !VEXA_USE_CUDA
