// Context modelling of the embedded block coder (ITU-T T.800 Annex D) on the GPU: one
// thread block per code-block, thread (x, y) owning column x of stripe y (rows 4y..4y+3),
// so that the threads in index order follow the standard's scan order. The kernel writes
// the code-block's decision stream, which the MQ kernel (Tier1MQCoder.cu) codes.
//
// Decision stream of a code-block (one contiguous run of bytes, capacity
// (bitplaneBound + 1) x (cbw x cbh + 16)): one byte per binary decision (context label in
// bits 0..6, decision in bit 7), kPassEnd after every coding pass, kBlockEnd repeated until
// the write position is 1 modulo 4. A code-block whose decisions would not fit, or with
// more passes than the pass buffers hold, stops after its last complete pass that fits and
// is flagged kCodeblockDecisionOverflow: its stream stays a valid (shorter) code-block.
#include <stdint.h>

#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1Tables.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {
namespace {

constexpr int kMaxRows = 64;
constexpr int kScanChunks = 32;

// Sample state bits in shared memory.
constexpr uint8_t kSig = 1;     // significant before the current pass
constexpr uint8_t kNeg = 2;     // negative sample
constexpr uint8_t kVisit = 4;   // coded in this bit-plane's significance propagation pass
constexpr uint8_t kRef = 8;     // refined at least once
constexpr uint8_t kNew = 16;    // becomes significant in the current pass

// Block-wide exclusive prefix sum over n threads (n <= 1024) in three steps: 32 threads
// each sum a chunk, one thread sums the chunk totals, everyone adds its chunk's base.
// Every thread of the block must call it; the total is returned through *total.
__device__ int BlockExclusiveScan(int value, int tid, int n, int* buf, int* chunkBase,
                                  int* totalOut, int* total) {
  buf[tid] = value;
  __syncthreads();
  const int chunk = (n + kScanChunks - 1) / kScanChunks;
  if (tid < kScanChunks) {
    int sum = 0;
    const int end = min(n, (tid + 1) * chunk);
    for (int i = tid * chunk; i < end; ++i) {
      const int v = buf[i];
      buf[i] = sum;
      sum += v;
    }
    chunkBase[tid] = sum;
  }
  __syncthreads();
  if (tid == 0) {
    int run = 0;
    const int chunks = (n + chunk - 1) / chunk;  // fewer than kScanChunks for small blocks
    for (int i = 0; i < chunks; ++i) {
      const int v = chunkBase[i];
      chunkBase[i] = run;
      run += v;
    }
    *totalOut = run;
  }
  __syncthreads();
  const int result = buf[tid] + chunkBase[tid / chunk];
  *total = *totalOut;
  __syncthreads();
  return result;
}

// Flags of the 8 neighbours of a sample at row k (0..3) of its stripe, reduced to the
// significance the sequential scan would see when it reaches the sample: a neighbour
// counts when it was significant before the pass, or when it becomes significant in this
// pass (kNew) and the scan visits it earlier (the column to the left, the sample above, the
// stripe above). With ignoreUpNew the sample above in the same stripe does not count as
// new (the run-length test looks at the column before any of it is coded).
template <int STRIDE>
__device__ __forceinline__ uint32_t ScanTimeMask(const uint8_t* f, int k, bool ignoreUpNew) {
  const uint8_t w = f[-1], e = f[1];
  const uint8_t n = f[-STRIDE], s = f[STRIDE];
  const uint8_t nw = f[-STRIDE - 1], ne = f[-STRIDE + 1];
  const uint8_t sw = f[STRIDE - 1], se = f[STRIDE + 1];
  const bool upNewCounts = !(ignoreUpNew && k > 0);
  uint32_t mask = 0;
  mask |= ((w & (kSig | kNew)) != 0) ? 1u : 0u;
  mask |= ((e & kSig) != 0) ? 2u : 0u;
  mask |= ((n & kSig) != 0 || (upNewCounts && (n & kNew) != 0)) ? 4u : 0u;
  mask |= ((s & kSig) != 0) ? 8u : 0u;
  mask |= ((nw & (kSig | kNew)) != 0) ? 16u : 0u;
  mask |= ((ne & kSig) != 0 || (k == 0 && (ne & kNew) != 0)) ? 32u : 0u;
  mask |= ((sw & kSig) != 0 || (k != 3 && (sw & kNew) != 0)) ? 64u : 0u;
  mask |= ((se & kSig) != 0) ? 128u : 0u;
  return mask;
}

// Sign decision of T.800 D.3.2 from the scan-time state of the four direct neighbours.
template <int STRIDE>
__device__ __forceinline__ uint8_t SignDecision(const uint8_t* f, uint32_t mask, bool negative) {
  uint32_t index = mask & 15u;
  index |= ((f[-1] & kNeg) ? 16u : 0u) | ((f[1] & kNeg) ? 32u : 0u);
  index |= ((f[-STRIDE] & kNeg) ? 64u : 0u) | ((f[STRIDE] & kNeg) ? 128u : 0u);
  // Signs of insignificant neighbours do not matter: clear them.
  index &= 15u | ((index & 15u) << 4);
  const uint8_t entry = table_sign_contexts[index];
  const uint32_t bit = (negative ? 1u : 0u) ^ (entry >> 7);
  return static_cast<uint8_t>((entry & 0x7F) | (bit << 7));
}

__device__ __forceinline__ uint8_t SignificanceContext(int kind, uint32_t mask) {
  if (kind == 1) return table_SPP_context_HL[mask];
  if (kind == 3) return table_SPP_context_HH[mask];
  return table_SPP_context_LL_LH[mask];
}

}  // namespace

// At most 64 rows: a 64 x 64 code-block runs 1024 threads, which caps registers at 64.
template <int CBW>
__global__ void __launch_bounds__(CBW * 16)
    kernel_ContextModeling(int rateControl, int reversible, const Tier1BuffersPool* pool,
                           int bitplaneBound, void* unused) {
  (void)unused;
  constexpr int STRIDE = CBW + 2;
  __shared__ uint8_t flags[(kMaxRows + 2) * STRIDE];
  VEXA_POISON_SHARED(flags);
  __shared__ int scanBuf[CBW * (kMaxRows / 4)];
  VEXA_POISON_SHARED(scanBuf);
  __shared__ int chunkBase[kScanChunks];
  VEXA_POISON_SHARED(chunkBase);
  __shared__ int scanTotal;
  VEXA_POISON_SHARED(scanTotal);
  __shared__ unsigned int orAll;
  VEXA_POISON_SHARED(orAll);
  __shared__ unsigned int distortionSum;
  VEXA_POISON_SHARED(distortionSum);

  const int item = blockIdx.z;
  const int job = blockIdx.y * gridDim.x + blockIdx.x;
  if (job >= pool->jobCount[item]) return;  // uniform over the block

  const CodeblockJob jb = pool->jobs[item][job];
  const int x = threadIdx.x;
  const int stripe = threadIdx.y;
  const int tid = stripe * CBW + x;
  const int nThreads = CBW * blockDim.y;
  const int cbh = 4 * blockDim.y;
  const int bound = max(bitplaneBound, 1);
  const int width = min(jb.width, CBW);
  const int height = min(jb.height, cbh);
  const int rows = (x < width && 4 * stripe < height) ? min(4, height - 4 * stripe) : 0;

  for (int i = tid; i < (kMaxRows + 2) * STRIDE; i += nThreads) flags[i] = 0;
  if (tid == 0) {
    orAll = 0;
    distortionSum = 0;
  }
  __syncthreads();

  // Quantisation: truncation toward zero; magnitudes kept to 31 bits.
  uint32_t mag[4] = {0, 0, 0, 0};
  uint8_t* myFlags = &flags[(4 * stripe + 1) * STRIDE + x + 1];
  uint32_t localOr = 0;
  for (int k = 0; k < rows; ++k) {
    const int32_t q = QuantisedSample(jb, reversible, static_cast<int64_t>(4 * stripe + k) * jb.bandStride + x);
    const uint32_t m = MagnitudeOf(q);
    mag[k] = m;
    localOr |= m;
    if (q < 0) myFlags[k * STRIDE] = kNeg;
  }
  if (localOr) atomicOr(&orAll, localOr);
  __syncthreads();
  const int bitplanes = orAll ? 32 - __clz(static_cast<int>(orAll)) : 0;

  const size_t streamStride = static_cast<size_t>(CBW) * cbh + 16;
  const size_t capacity = static_cast<size_t>(bound + 1) * streamStride;
  uint8_t* stream = pool->contexts[item] + static_cast<size_t>(job) * capacity;
  const size_t passBase = static_cast<size_t>(job) * 3 * bound;
  const int passCapacity = 3 * bound;

  const int kind = jb.kind & 3;
  const float unit = DistortionUnit(jb, reversible);

  size_t pos = 0;
  int passNo = 0;
  bool overflow = false;

  // Writes one pass's decisions in scan order and its distortion reduction (the sum of
  // every thread's table values s); false when the pass does not fit (the stream then
  // ends before it).
  auto emit = [&](const uint8_t* dec, int count, int p, unsigned int s) -> bool {
    if (rateControl && s) atomicAdd(&distortionSum, s);  // read after the scan's barriers
    int total = 0;
    const int offset = BlockExclusiveScan(count, tid, nThreads, scanBuf, chunkBase, &scanTotal, &total);
    // Room for the pass-end byte and up to four end bytes must remain.
    if (pos + static_cast<size_t>(total) + 5 > capacity || (rateControl && passNo >= passCapacity)) {
      return false;
    }
    for (int i = 0; i < count; ++i) stream[pos + offset + i] = dec[i];
    if (tid == 0) {
      stream[pos + total] = kPassEnd;
      if (rateControl) {
        const unsigned int sum = distortionSum;
        distortionSum = 0;
        const float scale = unit * ldexpf(1.0f, p);
        pool->decisionCounts[item][passBase + passNo] = total;
        pool->distortions[item][passBase + passNo] =
            scale * scale * static_cast<float>(sum) * (1.0f / 8192.0f);
      }
    }
    pos += static_cast<size_t>(total) + 1;
    ++passNo;
    return true;
  };

  // Significance decision of one sample (and its sign when it becomes significant).
  auto codeSignificance = [&](const uint8_t* f, uint32_t mask, uint32_t m, int p, const uint16_t* table,
                              uint8_t* dec, int& count, unsigned int& s) {
    const uint32_t bit = (m >> p) & 1u;
    dec[count++] = static_cast<uint8_t>(SignificanceContext(kind, mask) | (bit << 7));
    if (bit) {
      dec[count++] = SignDecision<STRIDE>(f, mask, (*f & kNeg) != 0);
      s += table[SevenBits(m, p)];
    }
  };

  for (int p = bitplanes - 1; p >= 0 && !overflow; --p) {
    uint8_t dec[10];
    int count = 0;
    unsigned int localS = 0;
    const uint16_t* sppTable = p == 0 ? table_mse_decrease_SPP0 : table_mse_decrease_SPP;
    const uint16_t* mrpTable = p == 0 ? table_mse_decrease_MRP0 : table_mse_decrease_MRP;

    if (p < bitplanes - 1) {
      // Significance propagation: find the samples that become significant, repeating the
      // scan-time rule until nothing changes (each round sees the previous round's new
      // samples; a column resolves its own four rows top-down within a round).
      bool again = true;
      while (again) {
        uint8_t fresh[4] = {0, 0, 0, 0};
        bool changed = false;
        for (int k = 0; k < rows; ++k) {
          uint8_t* f = myFlags + k * STRIDE;
          if (*f & (kSig | kNew)) continue;
          if (!((mag[k] >> p) & 1u)) continue;
          uint32_t mask = ScanTimeMask<STRIDE>(f, k, false);
          if (k > 0 && fresh[k - 1]) mask |= 4u;
          if (mask) {
            fresh[k] = 1;
            changed = true;
          }
        }
        again = __syncthreads_or(changed) != 0;
        for (int k = 0; k < rows; ++k) {
          if (fresh[k]) myFlags[k * STRIDE] |= kNew;
        }
        __syncthreads();
      }
      uint32_t coded = 0;
      for (int k = 0; k < rows; ++k) {
        const uint8_t* f = myFlags + k * STRIDE;
        if (*f & kSig) continue;
        const uint32_t mask = ScanTimeMask<STRIDE>(f, k, false);
        if (!mask) continue;
        coded |= 1u << k;
        codeSignificance(f, mask, mag[k], p, sppTable, dec, count, localS);
      }
      if (!emit(dec, count, p, localS)) {
        overflow = true;
        break;
      }
      // emit() ends with a barrier after every thread has read the flags.
      for (int k = 0; k < rows; ++k) {
        uint8_t* f = myFlags + k * STRIDE;
        if (coded & (1u << k)) *f |= kVisit;
        if (*f & kNew) *f = static_cast<uint8_t>((*f & ~kNew) | kSig);
      }
      __syncthreads();

      // Magnitude refinement: samples significant before this bit-plane.
      count = 0;
      localS = 0;
      for (int k = 0; k < rows; ++k) {
        const uint8_t* f = myFlags + k * STRIDE;
        if ((*f & (kSig | kVisit)) != kSig) continue;
        uint8_t label = kLabelRefineLater;
        if (!(*f & kRef)) {
          const bool any = ((f[-1] | f[1] | f[-STRIDE] | f[STRIDE] | f[-STRIDE - 1] | f[-STRIDE + 1] |
                             f[STRIDE - 1] | f[STRIDE + 1]) & kSig) != 0;
          label = any ? kLabelRefineFirstNbr : kLabelRefineFirst;
        }
        const uint32_t bit = (mag[k] >> p) & 1u;
        dec[count++] = static_cast<uint8_t>(label | (bit << 7));
        localS += mrpTable[SevenBits(mag[k], p)];
      }
      if (!emit(dec, count, p, localS)) {
        overflow = true;
        break;
      }
      for (int k = 0; k < rows; ++k) {
        uint8_t* f = myFlags + k * STRIDE;
        if ((*f & (kSig | kVisit)) == kSig) *f |= kRef;
      }
      __syncthreads();
    }

    // Cleanup: every sample neither significant nor coded above. Which of them become
    // significant is known from the bits alone, so kNew is set first and the contexts
    // then see exactly the samples the sequential scan has passed.
    count = 0;
    localS = 0;
    for (int k = 0; k < rows; ++k) {
      uint8_t* f = myFlags + k * STRIDE;
      if (!(*f & (kSig | kVisit)) && ((mag[k] >> p) & 1u)) *f |= kNew;
    }
    __syncthreads();
    {
      int k = 0;
      if (rows == 4) {
        bool runLength = true;
        for (int j = 0; j < 4 && runLength; ++j) {
          const uint8_t* f = myFlags + j * STRIDE;
          if ((*f & (kSig | kVisit)) || ScanTimeMask<STRIDE>(f, j, true)) runLength = false;
        }
        if (runLength) {
          int first = 4;
          for (int j = 3; j >= 0; --j) {
            if ((mag[j] >> p) & 1u) first = j;
          }
          dec[count++] = static_cast<uint8_t>(kLabelRunLength | ((first < 4 ? 1u : 0u) << 7));
          if (first < 4) {
            dec[count++] = static_cast<uint8_t>(kLabelUniform | (((first >> 1) & 1u) << 7));
            dec[count++] = static_cast<uint8_t>(kLabelUniform | ((first & 1u) << 7));
            const uint8_t* f = myFlags + first * STRIDE;
            dec[count++] = SignDecision<STRIDE>(f, ScanTimeMask<STRIDE>(f, first, false), (*f & kNeg) != 0);
            localS += sppTable[SevenBits(mag[first], p)];
            k = first + 1;
          } else {
            k = 4;
          }
        }
      }
      for (; k < rows; ++k) {
        const uint8_t* f = myFlags + k * STRIDE;
        if (*f & (kSig | kVisit)) continue;
        codeSignificance(f, ScanTimeMask<STRIDE>(f, k, false), mag[k], p, sppTable, dec, count, localS);
      }
    }
    if (!emit(dec, count, p, localS)) {
      overflow = true;
      break;
    }
    for (int k = 0; k < rows; ++k) {
      uint8_t* f = myFlags + k * STRIDE;
      uint8_t v = static_cast<uint8_t>(*f & ~kVisit);
      if (v & kNew) v = static_cast<uint8_t>((v & ~kNew) | kSig);
      *f = v;
    }
    __syncthreads();
  }

  if (tid == 0) {
    do {
      stream[pos++] = kBlockEnd;
    } while (pos % 4 != 1);
    Codeblock* cb = pool->codeblocks[item] + job;
    cb->bitplanes = bitplanes;
    cb->flags = overflow ? kCodeblockDecisionOverflow : 0;
  }
}

}  // namespace tier1

void Tier1GPUEncoder::LaunchContextModeling(bool rateControl, bool reversible, int cbw, int cbh,
                                            const Tier1BuffersPool& hostPool,
                                            const Tier1BuffersPool* devicePool, cudaStream_t stream) {
  const int jobs = hostPool.largestJobCount;
  if (jobs <= 0 || hostPool.itemCount <= 0) return;
  const int g = (jobs + 65534) / 65535;
  const dim3 grid((jobs + g - 1) / g, g, hostPool.itemCount);
  const dim3 block(cbw, cbh / 4);
  const int rc = rateControl ? 1 : 0;
  const int rev = reversible ? 1 : 0;
  switch (cbw) {
    case 8:
      VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_ContextModeling<8>, 8 * 16);
      VEXA_LAUNCH(tier1::kernel_ContextModeling<8>, grid, block, stream)(rc, rev, devicePool,
                                                                        hostPool.bitplaneBound, nullptr);
      break;
    case 16:
      VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_ContextModeling<16>, 16 * 16);
      VEXA_LAUNCH(tier1::kernel_ContextModeling<16>, grid, block, stream)(rc, rev, devicePool,
                                                                         hostPool.bitplaneBound, nullptr);
      break;
    case 32:
      VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_ContextModeling<32>, 32 * 16);
      VEXA_LAUNCH(tier1::kernel_ContextModeling<32>, grid, block, stream)(rc, rev, devicePool,
                                                                         hostPool.bitplaneBound, nullptr);
      break;
    case 64:
      VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_ContextModeling<64>, 64 * 16);
      VEXA_LAUNCH(tier1::kernel_ContextModeling<64>, grid, block, stream)(rc, rev, devicePool,
                                                                         hostPool.bitplaneBound, nullptr);
      break;
    default:
      break;  // no kernel: the encoder core only uses the widths above
  }
}
