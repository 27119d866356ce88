// Kernels on the CPU stand-in: barriers, shared memory, early exits, atomics, warp operations,
// launch configuration checks, intrinsics, concurrent launches. Each kernel is compared with a
// plain host reference on seeded data; in the CPU build under forward, reverse and shuffled
// lane order as well (results must not depend on it; a racy kernel must show its race).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

#include "platform/cuda/vexa_cuda.h"
#if !defined(VEXA_USE_CUDA)
#include "platform/cuda/cpu/CpuTestAids.h"
#endif

namespace {

constexpr int kBlock = 256;

// Inclusive prefix sums per block with barriers in a loop, block votes, atomics; threads past
// `n` leave before the first barrier (exited threads count as arrived).
__global__ void kernel_TestBlockScan(const int* in, int* out, int n, int* votes, unsigned int* total,
                                     int* maximum) {
  __shared__ int s[kBlock];
  VEXA_POISON_SHARED(s);
  const int tid = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + tid;
  if (i >= n) return;
  const int v = in[i];
  s[tid] = v;
  __syncthreads();
  for (int offset = 1; offset < static_cast<int>(blockDim.x); offset <<= 1) {
    int add = tid >= offset ? s[tid - offset] : 0;
    __syncthreads();
    s[tid] += add;
    __syncthreads();
  }
  const int anyNegative = __syncthreads_or(v < 0);
  const int allPositive = __syncthreads_and(v > 0);
  const int odd = __syncthreads_count(v & 1);
  out[i] = s[tid];
  if (tid == 0) {
    votes[3 * blockIdx.x] = anyNegative;
    votes[3 * blockIdx.x + 1] = allPositive;
    votes[3 * blockIdx.x + 2] = odd;
  }
  atomicAdd(total, static_cast<unsigned int>(v));
  atomicMax(maximum, v);
}

// Warp reductions through shuffles, ballots and __syncwarp.
__global__ void kernel_TestWarpOps(const int* in, int* sums, unsigned int* ballots, int* broadcast) {
  __shared__ int s[kBlock];
  VEXA_POISON_SHARED(s);
  const int tid = threadIdx.x;
  const int v = in[blockIdx.x * blockDim.x + tid];
  int sum = v;
  for (int mask = 16; mask > 0; mask >>= 1) sum += __shfl_xor_sync(0xffffffffu, sum, mask);
  int up = __shfl_up_sync(0xffffffffu, v, 1);
  int down = __shfl_down_sync(0xffffffffu, v, 1);
  unsigned int ballot = __ballot_sync(0xffffffffu, v > 0);
  s[tid] = up + down;
  __syncwarp();
  int neighbour = s[tid ^ 1];
  const int warp = (blockIdx.x * blockDim.x + tid) / 32;
  if ((tid & 31) == 0) {
    sums[warp] = sum;
    ballots[warp] = ballot;
  }
  broadcast[blockIdx.x * blockDim.x + tid] = __shfl_sync(0xffffffffu, v, 5) + neighbour;
}

// Each thread records its coordinates (3-D grid of 3-D blocks).
__global__ void kernel_TestCoordinates(unsigned int* out) {
  const unsigned int bx = blockIdx.x + gridDim.x * (blockIdx.y + gridDim.y * blockIdx.z);
  const unsigned int t = threadIdx.x + blockDim.x * (threadIdx.y + blockDim.y * threadIdx.z);
  const unsigned int i = bx * (blockDim.x * blockDim.y * blockDim.z) + t;
  out[i] = (threadIdx.x << 24) | (threadIdx.y << 16) | (threadIdx.z << 12) | (blockIdx.x << 8) |
           (blockIdx.y << 4) | blockIdx.z;
}

__global__ void kernel_TestCount(unsigned int* counter) { atomicAdd(counter, 1u); }

__global__ void kernel_TestIntrinsics(const float* f, int* out, int* scratch) {
  out[0] = __clz(0);
  out[1] = __clz(1);
  out[2] = __clz(-1);
  out[3] = __float2int_rz(f[0]);   // NaN
  out[4] = __float2int_rz(f[1]);   // 3e9
  out[5] = __float2int_rz(f[2]);   // -3e9
  out[6] = __float2int_rz(f[3]);   // -1.75
  out[7] = __float2int_rn(f[4]);   // 2.5
  out[8] = __float2int_rn(f[5]);   // 3.5
  out[9] = static_cast<int>(__float2uint_rz(f[3]));  // -1.75 -> 0
  out[10] = static_cast<int>(__float2uint_rz(f[1]) == 3000000000u);
  out[11] = static_cast<int>(__float2uint_rz(f[6]) == 4294967295u);  // 1e10
  out[12] = __popc(0xF0F0u);
  out[13] = static_cast<int>(__brev(1u));
  out[14] = __ffs(0);
  out[15] = __ffs(8);
  out[16] = __clzll(0);
  out[17] = __popcll(0xFFFFFFFFFFull);
  out[18] = __float_as_int(__int_as_float(0x3F800000)) == 0x3F800000;
  out[19] = __float2int_rz(f[7]);  // +inf
  out[20] = __float_as_int(fmaf(f[8], f[8], -1.0f)) != __float_as_int(f[8] * f[8] - 1.0f);
  out[21] = min(-1, 2) + max(3u, 4u);
  // Atomics on global memory (scratch: int 5, unsigned 7, then 8-byte 1, float 1.0f).
  int* x = scratch;
  unsigned int* u = reinterpret_cast<unsigned int*>(scratch + 1);
  unsigned long long* big = reinterpret_cast<unsigned long long*>(scratch + 2);
  float* acc = reinterpret_cast<float*>(scratch + 4);
  out[22] = atomicCAS(x, 5, 9) * 100 + *x;
  out[23] = static_cast<int>(atomicInc(u, 7u) * 100 + *u);
  atomicAdd(big, 0xFFFFFFFFull);
  out[24] = *big == 0x100000000ull;
  atomicAdd(acc, 0.5f);
  out[25] = *acc == 1.5f;
}

template <class T>
struct DeviceBuffer {
  T* p = nullptr;
  size_t n = 0;
  explicit DeviceBuffer(size_t count) : n(count) { EXPECT_EQ(cudaMalloc(&p, count * sizeof(T)), cudaSuccess); }
  ~DeviceBuffer() { cudaFree(p); }
  void Upload(const std::vector<T>& v) { ASSERT_EQ(cudaMemcpy(p, v.data(), n * sizeof(T), cudaMemcpyHostToDevice), cudaSuccess); }
  std::vector<T> Download() const {
    std::vector<T> v(n);
    EXPECT_EQ(cudaMemcpy(v.data(), p, n * sizeof(T), cudaMemcpyDeviceToHost), cudaSuccess);
    return v;
  }
};

struct ScanResult {
  std::vector<int> out, votes;
  unsigned int total = 0;
  int maximum = 0;
  bool operator==(const ScanResult&) const = default;
};

ScanResult ReferenceScan(const std::vector<int>& in) {
  const int n = static_cast<int>(in.size());
  const int blocks = (n + kBlock - 1) / kBlock;
  ScanResult r;
  r.out.resize(n);
  r.votes.assign(3 * blocks, 0);
  r.maximum = INT_MIN;
  for (int b = 0; b < blocks; ++b) {
    int acc = 0, anyNeg = 0, allPos = 1, odd = 0;
    for (int i = b * kBlock; i < std::min(n, (b + 1) * kBlock); ++i) {
      acc += in[i];
      r.out[i] = acc;
      anyNeg |= in[i] < 0;
      allPos &= in[i] > 0;
      odd += in[i] & 1;
      r.total += static_cast<unsigned int>(in[i]);
      r.maximum = std::max(r.maximum, in[i]);
    }
    r.votes[3 * b] = anyNeg;
    r.votes[3 * b + 1] = allPos;
    r.votes[3 * b + 2] = odd;
  }
  return r;
}

ScanResult RunScan(const std::vector<int>& in) {
  const int n = static_cast<int>(in.size());
  const int blocks = (n + kBlock - 1) / kBlock;
  DeviceBuffer<int> dIn(n), dOut(n), dVotes(3 * blocks), dMax(1);
  DeviceBuffer<unsigned int> dTotal(1);
  dIn.Upload(in);
  dVotes.Upload(std::vector<int>(3 * blocks, -7));
  dTotal.Upload({0u});
  dMax.Upload({INT_MIN});
  VEXA_LAUNCH(kernel_TestBlockScan, blocks, kBlock, 0)(dIn.p, dOut.p, n, dVotes.p, dTotal.p, dMax.p);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  ScanResult r;
  r.out = dOut.Download();
  r.votes = dVotes.Download();
  r.total = dTotal.Download()[0];
  r.maximum = dMax.Download()[0];
  return r;
}

std::vector<int> SeededInput(int n, uint32_t seed, int lo, int hi) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  std::vector<int> v(n);
  for (int& x : v) x = dist(rng);
  return v;
}

#if !defined(VEXA_USE_CUDA)
// The same scan without the barrier between read and write: a race inside the block.
__global__ void kernel_TestRacyScan(const int* in, int* out, int n) {
  __shared__ int s[kBlock];
  VEXA_POISON_SHARED(s);
  const int tid = threadIdx.x;
  const int i = blockIdx.x * blockDim.x + tid;
  if (i >= n) return;
  s[tid] = in[i];
  __syncthreads();
  for (int offset = 1; offset < static_cast<int>(blockDim.x); offset <<= 1) {
    int add = tid >= offset ? s[tid - offset] : 0;
    s[tid] += add;
    __syncthreads();
  }
  out[i] = s[tid];
}

// Every thread of the block writes the one output: the last writer wins.
__global__ void kernel_TestLastWriter(unsigned int* out) { out[blockIdx.x] = threadIdx.x; }

__global__ void kernel_TestFlatBarrier(int* out) {
  out[threadIdx.x] = 1;
  __syncthreads();
}

__global__ void kernel_TestDeadlock(int* out) {
  if (threadIdx.x == 0)
    __syncwarp();  // waits for lanes that wait at the block barrier: can never be released
  else
    __syncthreads();
  out[threadIdx.x] = 1;
}

using vexa::cpu::test::LaneOrder;
struct OrderCase {
  LaneOrder order;
  uint64_t seed;
};
const OrderCase kOrders[] = {{LaneOrder::Forward, 0}, {LaneOrder::Reverse, 0}, {LaneOrder::Shuffled, 1},
                             {LaneOrder::Shuffled, 99}};

class LaneOrderTest : public ::testing::Test {
 protected:
  void TearDown() override { vexa::cpu::test::Reset(); }
};
#endif

}  // namespace

TEST(CudaKernel, BlockScanMatchesReference) {
  // Partial last blocks (n not a multiple of 256), values of both signs, one all-positive set.
  for (int n : {1, 33, 256, 700}) {
    std::vector<int> in = SeededInput(n, 17u + n, -50, 100);
    EXPECT_TRUE(RunScan(in) == ReferenceScan(in)) << "n=" << n;
  }
  std::vector<int> positive = SeededInput(300, 5, 1, 9);
  EXPECT_TRUE(RunScan(positive) == ReferenceScan(positive));
}

static void CheckWarpOperations() {
  const int blocks = 2, n = blocks * kBlock;
  std::vector<int> in = SeededInput(n, 3, -20, 20);
  DeviceBuffer<int> dIn(n), dSums(n / 32), dBroadcast(n);
  DeviceBuffer<unsigned int> dBallots(n / 32);
  dIn.Upload(in);
  VEXA_LAUNCH(kernel_TestWarpOps, blocks, kBlock, 0)(dIn.p, dSums.p, dBallots.p, dBroadcast.p);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  std::vector<int> sums = dSums.Download(), broadcast = dBroadcast.Download();
  std::vector<unsigned int> ballots = dBallots.Download();
  for (int w = 0; w < n / 32; ++w) {
    int sum = 0;
    unsigned int ballot = 0;
    for (int l = 0; l < 32; ++l) {
      sum += in[w * 32 + l];
      if (in[w * 32 + l] > 0) ballot |= 1u << l;
    }
    EXPECT_EQ(sums[w], sum);
    EXPECT_EQ(ballots[w], ballot);
    for (int l = 0; l < 32; ++l) {
      auto upDown = [&](int lane) {
        int up = lane > 0 ? in[w * 32 + lane - 1] : in[w * 32 + lane];
        int down = lane < 31 ? in[w * 32 + lane + 1] : in[w * 32 + lane];
        return up + down;
      };
      EXPECT_EQ(broadcast[w * 32 + l], in[w * 32 + 5] + upDown(l ^ 1)) << "warp " << w << " lane " << l;
    }
  }
}

static void CheckCoordinates() {
  const dim3 grid(3, 2, 2), block(8, 4, 2);
  const unsigned int total = 12 * 64;
  for (bool flat : {false, true}) {
    DeviceBuffer<unsigned int> d(total);
    if (flat)
      VEXA_LAUNCH_FLAT(kernel_TestCoordinates, grid, block, 0)(d.p);
    else
      VEXA_LAUNCH(kernel_TestCoordinates, grid, block, 0)(d.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    std::vector<unsigned int> out = d.Download();
    unsigned int i = 0;
    for (unsigned int bz = 0; bz < 2; ++bz)
      for (unsigned int by = 0; by < 2; ++by)
        for (unsigned int bx = 0; bx < 3; ++bx)
          for (unsigned int tz = 0; tz < 2; ++tz)
            for (unsigned int ty = 0; ty < 4; ++ty)
              for (unsigned int tx = 0; tx < 8; ++tx, ++i)
                ASSERT_EQ(out[i], (tx << 24) | (ty << 16) | (tz << 12) | (bx << 8) | (by << 4) | bz) << flat;
  }
}

TEST(CudaKernel, WarpOperationsMatchReference) { CheckWarpOperations(); }
TEST(CudaKernel, CoordinatesOfMultiDimensionalLaunches) { CheckCoordinates(); }

TEST(CudaKernel, InvalidConfigurationSetsErrorAndRunsNothing) {
  struct Case {
    dim3 grid, block;
  };
  const Case cases[] = {
      {dim3(0), dim3(32)},          {dim3(1), dim3(0)},        {dim3(1, 0), dim3(32)},
      {dim3(1), dim3(1025)},        {dim3(1), dim3(32, 32, 2)}, {dim3(1), dim3(1, 1, 65)},
      {dim3(1), dim3(1, 1025)},     {dim3(1, 65536), dim3(1)},  {dim3(1, 1, 65536), dim3(1)},
  };
  DeviceBuffer<unsigned int> counter(1);
  counter.Upload({0u});
  for (const Case& c : cases) {
    VEXA_LAUNCH(kernel_TestCount, c.grid, c.block, 0)(counter.p);
    EXPECT_EQ(cudaPeekAtLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    VEXA_LAUNCH_FLAT(kernel_TestCount, c.grid, c.block, 0)(counter.p);
    EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidConfiguration);
  }
  EXPECT_EQ(counter.Download()[0], 0u);
  // The limits themselves are valid.
  VEXA_LAUNCH(kernel_TestCount, dim3(1), dim3(1024), 0)(counter.p);
  VEXA_LAUNCH_FLAT(kernel_TestCount, dim3(1, 65535), dim3(1, 1, 64), 0)(counter.p);
  // A kernel reached through a pointer launches as well.
  void (*const kernel)(unsigned int*) = kernel_TestCount;
  VEXA_LAUNCH(kernel, dim3(2), dim3(3), 0)(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(counter.Download()[0], 1024u + 65535u * 64u + 6u);
}

TEST(CudaKernel, IntrinsicsHaveCudaSemantics) {
  const std::vector<float> f = {NAN, 3e9f, -3e9f, -1.75f, 2.5f, 3.5f, 1e10f, INFINITY, 1.0f + 0x1p-12f};
  DeviceBuffer<float> dF(f.size());
  DeviceBuffer<int> dOut(26), dScratch(6);
  dF.Upload(f);
  dScratch.Upload({5, 7, 1, 0, 0x3F800000, 0});
  VEXA_LAUNCH_FLAT(kernel_TestIntrinsics, 1, 1, 0)(dF.p, dOut.p, dScratch.p);
  ASSERT_EQ(cudaGetLastError(), cudaSuccess);
  const std::vector<int> out = dOut.Download();
  const std::vector<int> expected = {32, 31, 0, 0, INT_MAX, INT_MIN, -1, 2, 4, 0, 1, 1, 8,
                                     static_cast<int>(0x80000000u), 0, 4, 64, 40, 1, INT_MAX, 1, 3,
                                     509, 700, 1, 1};
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]) << "case " << i;
}

TEST(CudaKernel, ConcurrentLaunchesFromHostThreads) {
  // Several host threads share the pool; each launch must finish its own blocks before returning.
  constexpr int kThreads = 6, kRounds = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<int> in = SeededInput(100 + 257 * (t + r), 1000u * t + r, -30, 30);
        if (!(RunScan(in) == ReferenceScan(in))) ++failures[t];
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "host thread " << t;
}

#if !defined(VEXA_USE_CUDA)
TEST_F(LaneOrderTest, ResultsDoNotDependOnLaneOrder) {
  std::vector<int> in = SeededInput(1000, 42, -100, 100);
  const ScanResult expected = ReferenceScan(in);
  for (const OrderCase& c : kOrders) {
    vexa::cpu::test::SetLaneOrder(c.order, c.seed);
    SCOPED_TRACE(testing::Message() << "order " << static_cast<int>(c.order) << " seed " << c.seed);
    EXPECT_TRUE(RunScan(in) == expected);
    // The other kernels of this file, fibers and FLAT, under the same order.
    CheckWarpOperations();
    CheckCoordinates();
  }
}

TEST_F(LaneOrderTest, RaceShowsUnderDifferentLaneOrders) {
  const int n = kBlock;
  std::vector<int> in = SeededInput(n, 8, 1, 9);
  DeviceBuffer<int> dIn(n), dOut(n);
  dIn.Upload(in);
  std::vector<std::vector<int>> results;
  for (LaneOrder order : {LaneOrder::Forward, LaneOrder::Reverse}) {
    vexa::cpu::test::SetLaneOrder(order);
    VEXA_LAUNCH(kernel_TestRacyScan, 1, kBlock, 0)(dIn.p, dOut.p, n);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    results.push_back(dOut.Download());
  }
  // In reverse order every read precedes the overwrite, so that run happens to be right.
  EXPECT_EQ(results[1], ReferenceScan(in).out);
  EXPECT_NE(results[0], results[1]);

  // FLAT launches follow the lane order too.
  DeviceBuffer<unsigned int> last(2);
  const std::pair<LaneOrder, unsigned int> flat[] = {{LaneOrder::Forward, 63}, {LaneOrder::Reverse, 0}};
  for (const auto& [order, writer] : flat) {
    vexa::cpu::test::SetLaneOrder(order);
    VEXA_LAUNCH_FLAT(kernel_TestLastWriter, 2, 64, 0)(last.p);
    ASSERT_EQ(cudaGetLastError(), cudaSuccess);
    EXPECT_EQ(last.Download(), std::vector<unsigned int>(2, writer));
  }
}

TEST(CudaKernelDeath, FlatKernelReachingBarrierAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeviceBuffer<int> d(32);
  EXPECT_DEATH(VEXA_LAUNCH_FLAT(kernel_TestFlatBarrier, 1, 32, 0)(d.p), "kernel_TestFlatBarrier.*FLAT");
}

TEST(CudaKernelDeath, UnreachableBarrierAbortsNamingKernel) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  DeviceBuffer<int> d(64);
  EXPECT_DEATH(VEXA_LAUNCH(kernel_TestDeadlock, 1, 64, 0)(d.p), "kernel_TestDeadlock.*deadlock");
}

TEST_F(LaneOrderTest, FailedLaunchRunsNothing) {
  DeviceBuffer<unsigned int> counter(1);
  counter.Upload({0u});
  vexa::cpu::test::FailNthLaunch(2);
  VEXA_LAUNCH(kernel_TestCount, 1, 4, 0)(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  VEXA_LAUNCH(kernel_TestCount, 1, 4, 0)(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaErrorLaunchFailure);
  VEXA_LAUNCH(kernel_TestCount, 1, 4, cudaStreamPerThread)(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);
  EXPECT_EQ(counter.Download()[0], 8u);
  VEXA_LAUNCH(kernel_TestCount, 1, 4, reinterpret_cast<cudaStream_t>(0x1234))(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaErrorInvalidResourceHandle);
  vexa::cpu::test::SetComputeCapability(2, 0);
  VEXA_LAUNCH(kernel_TestCount, 1, 4, 0)(counter.p);
  EXPECT_EQ(cudaGetLastError(), cudaErrorNoKernelImageForDevice);
  vexa::cpu::test::Reset();
  EXPECT_EQ(counter.Download()[0], 8u);
}
#endif
