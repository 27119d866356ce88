/*
 * Makes seeded random code-blocks and sends a list of them through the GPU coder in a pool with a
 * single item, built by hand. Run lays the samples out in one device buffer, describes each block
 * with a job, launches the chosen kernel shape, waits, and cuts every output buffer into one slice
 * per block. No state survives a call, so two runs with the same blocks and a different Config can
 * be compared directly. Results keep the order of the input blocks.
 */
#include "Tier1Harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "encoder_j2k/Tier1GPUEncoder.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1test {
namespace {

// Room behind the last decision stream, filled with the same pattern as the streams and handed
// back, so that a test can detect writes past the end.
constexpr size_t kGuardBytes = 64;

// The 16 extra bytes keep the request above zero when count is 0. A failed allocation is recorded
// by EXPECT but does not stop the run, since ASSERT cannot be used in a function that returns a
// value.
template <class T>
T* DeviceAlloc(size_t count) {
  T* p = nullptr;
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&p), count * sizeof(T) + 16), cudaSuccess);
  return p;
}

}  // namespace

// The result depends on the state of rng and on the order of the draws below, so adding or moving
// a draw changes every later block of the same seed. Component and level index stay 0 for the
// caller to set.
Block RandomBlock(std::mt19937& rng, int w, int h, int kind, int bits, double density) {
  Block b;
  b.w = w;
  b.h = h;
  b.kind = kind;
  b.coeffs.resize(static_cast<size_t>(w) * h);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto& v : b.coeffs) {
    // The draw lies in [0, 1), so a density of 1.0 never yields a zero here. With bits == 0 the
    // block is all zero, whatever the density.
    if (u(rng) >= density || bits == 0) {
      v = 0;
      continue;
    }
    // Magnitudes spread over the bit-planes (small values more often, as in real bands).
    const int top = 1 + static_cast<int>(u(rng) * bits);
    // With top = 5 the limit is 31. The largest limit is 2^31 - 1, so every magnitude fits an
    // int32_t and can be negated without overflow.
    const uint32_t limit = top >= 31 ? 0x7FFFFFFFu : (1u << top) - 1u;
    uint32_t m = static_cast<uint32_t>(rng()) & limit;
    // A masked value of 0 is raised to 1, otherwise blocks with few bits would hold fewer non-zero
    // samples than the density asks for.
    if (m == 0) m = 1;
    v = (rng() & 1) ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  }
  return b;
}

// Each block needs w * h coefficients and must fit in cbw x cbh. All device memory is allocated
// and freed within the call.
Result Run(const Config& config, const std::vector<Block>& blocks) {
  const int n = static_cast<int>(blocks.size());
  // Bytes of one decision stream, by the same formula as the pool fixture: 32 x 32 with a bound of
  // 12 gives 13 * 1040 = 13520.
  const size_t streamCap = static_cast<size_t>(config.bound + 1) * (config.cbw * config.cbh + 16);

  // Samples: one dense region per block, its width as the band stride.
  std::vector<uint8_t> samples;
  std::vector<size_t> offsets;
  for (const Block& b : blocks) {
    offsets.push_back(samples.size());
    for (int32_t v : b.coeffs) {
      uint32_t word;
      if (config.reversible) {
        // The integer's bits go in unchanged, although the job's data pointer is typed as float.
        word = static_cast<uint32_t>(v);
      } else {
        // Nudged toward larger magnitude so that truncation toward zero gives v back.
        const float f = (static_cast<float>(v) + (v < 0 ? -0.25f : (v > 0 ? 0.25f : 0.0f))) * config.step;
        // For v = -3 and step 0.75 the sample is -3.25 * 0.75 = -2.4375. Divided by the step it is
        // -3.25 again, which truncates to -3.
        std::memcpy(&word, &f, 4);
      }
      const uint8_t* p = reinterpret_cast<const uint8_t*>(&word);
      samples.insert(samples.end(), p, p + 4);
    }
  }
  uint8_t* dSamples = DeviceAlloc<uint8_t>(samples.size() + 4);
  cudaMemcpy(dSamples, samples.data(), samples.size(), cudaMemcpyHostToDevice);

  std::vector<CodeblockJob> jobs(n);
  for (int i = 0; i < n; ++i) {
    const Block& b = blocks[i];
    jobs[i] = CodeblockJob{b.w, b.h, reinterpret_cast<float*>(dSamples + offsets[i]), b.component,
                           b.levelIndex, b.w, b.kind, config.step, 1.0f / config.step};
  }

  const int bound = config.bound;
  CodeblockJob* dJobs = DeviceAlloc<CodeblockJob>(n);
  Codeblock* dCodeblocks = DeviceAlloc<Codeblock>(n);
  CodeblockTruncations* dTr = DeviceAlloc<CodeblockTruncations>(n);
  uint8_t* dStreams = DeviceAlloc<uint8_t>(streamCap * n + kGuardBytes);
  // Three passes per bit-plane: a bound of 12 gives each block 36 counts and as many distortions.
  int32_t* dCounts = DeviceAlloc<int32_t>(static_cast<size_t>(3) * bound * n);
  float* dDist = DeviceAlloc<float>(static_cast<size_t>(3) * bound * n);
  uint8_t* dMq = DeviceAlloc<uint8_t>(static_cast<size_t>(config.mqSize) * n);
  float* dSlope = DeviceAlloc<float>(1);
  Tier1BuffersPool* dPool = DeviceAlloc<Tier1BuffersPool>(1);
  cudaMemcpy(dJobs, jobs.data(), sizeof(CodeblockJob) * n, cudaMemcpyHostToDevice);
  cudaMemset(dStreams, 0xEE, streamCap * n + kGuardBytes);
  // Passes that are never coded leave their entries alone. Zeroing them first makes these entries
  // equal between runs, where fresh device memory would differ.
  cudaMemset(dDist, 0, sizeof(float) * 3 * bound * n);
  cudaMemset(dCounts, 0, sizeof(int32_t) * 3 * bound * n);
  cudaMemset(dSlope, 0, sizeof(float));

  Tier1BuffersPool pool;
  // Only item 0 is filled in below; the zeroes leave the pointers of the other items null.
  std::memset(&pool, 0, sizeof(pool));
  pool.itemCount = 1;
  pool.itemCapacity = kTier1PoolItems;
  pool.jobCount[0] = n;
  pool.codeblockCapacity[0] = n;
  pool.largestJobCount = n;
  pool.codeblocks[0] = dCodeblocks;
  pool.jobs[0] = dJobs;
  pool.truncations[0] = dTr;
  pool.contexts[0] = dStreams;
  pool.decisionCounts[0] = dCounts;
  pool.distortions[0] = dDist;
  pool.bitplaneBound = bound;
  pool.mqBuffers[0] = dMq;
  pool.mqBufferSize[0] = config.mqSize;
  pool.largestSlope[0] = dSlope;
  // The kernels get this copy, so every field has to be set before it is made.
  cudaMemcpy(dPool, &pool, sizeof(pool), cudaMemcpyHostToDevice);

  Tier1GPUEncoder::EncodeCodeblocks(config.kernels, config.reversible, config.rateControl, config.cbw, config.cbh, pool, dPool,
                                    nullptr);
  EXPECT_EQ(cudaDeviceSynchronize(), cudaSuccess);
  EXPECT_EQ(cudaGetLastError(), cudaSuccess);

  Result r;
  r.codeblocks.resize(n);
  r.truncations.resize(n);
  cudaMemcpy(r.codeblocks.data(), dCodeblocks, sizeof(Codeblock) * n, cudaMemcpyDeviceToHost);
  cudaMemcpy(r.truncations.data(), dTr, sizeof(CodeblockTruncations) * n, cudaMemcpyDeviceToHost);
  std::vector<uint8_t> streams(streamCap * n + kGuardBytes);
  cudaMemcpy(streams.data(), dStreams, streams.size(), cudaMemcpyDeviceToHost);
  std::vector<uint8_t> mq(static_cast<size_t>(config.mqSize) * n);
  cudaMemcpy(mq.data(), dMq, mq.size(), cudaMemcpyDeviceToHost);
  std::vector<float> dist(static_cast<size_t>(3) * bound * n);
  cudaMemcpy(dist.data(), dDist, dist.size() * sizeof(float), cudaMemcpyDeviceToHost);
  std::vector<int32_t> counts(dist.size());
  cudaMemcpy(counts.data(), dCounts, counts.size() * sizeof(int32_t), cudaMemcpyDeviceToHost);
  cudaMemcpy(&r.largestSlope, dSlope, sizeof(float), cudaMemcpyDeviceToHost);
  for (int i = 0; i < n; ++i) {
    // The whole capacity is kept, including the bytes after the used part, which still show the
    // fill pattern.
    r.streams.emplace_back(streams.begin() + streamCap * i, streams.begin() + streamCap * (i + 1));
    r.mq.emplace_back(mq.begin() + static_cast<size_t>(config.mqSize) * i,
                      mq.begin() + static_cast<size_t>(config.mqSize) * (i + 1));
    r.distortions.emplace_back(dist.begin() + static_cast<size_t>(3) * bound * i,
                               dist.begin() + static_cast<size_t>(3) * bound * (i + 1));
    r.decisionCounts.emplace_back(counts.begin() + static_cast<size_t>(3) * bound * i,
                                  counts.begin() + static_cast<size_t>(3) * bound * (i + 1));
    // Device addresses in the records are rebased to the host copies by the tests.
  }
  r.guard.assign(streams.end() - kGuardBytes, streams.end());

  // The result holds host copies only, so the device buffers can go. Addresses inside the returned
  // records dangle from here on.
  for (void* p : {static_cast<void*>(dSamples), static_cast<void*>(dJobs), static_cast<void*>(dCodeblocks),
                  static_cast<void*>(dTr), static_cast<void*>(dStreams), static_cast<void*>(dCounts),
                  static_cast<void*>(dDist), static_cast<void*>(dMq), static_cast<void*>(dSlope),
                  static_cast<void*>(dPool)}) {
    cudaFree(p);
  }
  return r;
}

}  // namespace tier1test
