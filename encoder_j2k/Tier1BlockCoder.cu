// Tier-1 coding with one thread per code-block: the embedded block coder of ITU-T T.800
// Annex D run as the standard's sequential stripe scan, each decision fed straight to the MQ
// coder (no decision stream). It serves devices where threads are expensive and barriers
// cost more than the work between them (the CPU stand-in); GPUs run the cooperative pair
// (Tier1ContextModeling.cu, Tier1MQCoder.cu). Both give the same bytes, pass lengths,
// per-pass buffers, hull and flags for every code-block: a code-block whose decisions would
// overflow the decision stream the pair sizes stops after the same pass here, so that
// the two shapes stay interchangeable. A thread keeps its code-block's state (26 KB of
// magnitudes and column words) on its stack: cheap on a CPU worker, while a GPU would have
// to reserve that local memory for every resident thread.
#include <stdint.h>

#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1MQEncoder.h"
#include "encoder_j2k/Tier1Tables.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {
namespace {

constexpr int kMaxSide = 64;
constexpr int kMaxStripes = kMaxSide / 4;

// Per-sample state: one 16-bit lane per sample, the four samples of a stripe column in one
// 64-bit word (lane k = row k of the stripe), so that a column is tested in one step. The
// words have a border of one column on each side and one stripe above and below. Bits 0..7
// of a lane are the significance of the eight neighbours in the layout of the significance
// tables (left, right, above, below, above-left, above-right, below-left, below-right);
// bits 8..11 the signs of the four direct neighbours, set only once they are significant,
// so that bits 0..3 and 8..11 form the index of the sign table directly.
constexpr uint32_t kNbrW = 1, kNbrE = 2, kNbrN = 4, kNbrS = 8;
constexpr uint32_t kNbrNW = 16, kNbrNE = 32, kNbrSW = 64, kNbrSE = 128;
constexpr uint32_t kSgnW = 0x100, kSgnE = 0x200, kSgnN = 0x400, kSgnS = 0x800;
constexpr uint32_t kSig = 0x1000;    // significant
constexpr uint32_t kVisit = 0x2000;  // coded in this bit-plane's significance propagation pass
constexpr uint32_t kRef = 0x4000;    // refined at least once
constexpr uint32_t kNegative = 0x80000000u;  // sign bit of a stored magnitude
constexpr uint64_t kLanes = 0x0001000100010001ull;  // bit 0 of every lane

__device__ __forceinline__ uint32_t Lane(uint64_t column, int k) {
  return static_cast<uint32_t>(column >> (16 * k)) & 0xFFFFu;
}

// Lane sets as bit 0 of each lane: the rows a stripe has (1..4), the lanes after lane k, the
// candidates of significance propagation (insignificant with a significant neighbour), and
// the first lane of a non-empty set.
__device__ __forceinline__ uint64_t Present(int rows) {
  return rows == 4 ? kLanes : kLanes & ((uint64_t{1} << (16 * rows)) - 1);
}
__device__ __forceinline__ uint64_t LanesAfter(int k) { return ~((uint64_t{2} << (16 * k + 15)) - 1); }
__device__ __forceinline__ uint64_t Candidates(uint64_t column) {
  return (((column & (kLanes * 0xFFu)) + kLanes * 0xFFu) >> 8) & ~(column >> 12) & kLanes;
}
__device__ __forceinline__ int LowestLane(uint64_t lanes) {
  return (__ffsll(static_cast<long long>(lanes)) - 1) >> 4;
}

// The decisions of one code-block and the MQ coder they go to. A pass is checked against the
// room the cooperative kernels would have had for its decisions only once it is complete, so
// the coder's state at the pass start is kept to undo a pass that would not have fitted.
//
// A context is kept as its state's whole table row, Qe in bits 0..15, the state's key
// (index + 47 x MPS) in bits 16..23 and the MPS in bit 24, so that a decision that leaves the
// state as it is (most MPS decisions) needs one load; the rows a state moves to are in
// onMps and onLps, by key. Decisions after the coder's buffer is cut still run through it
// (its bytes no longer change), which is cheaper than a test per decision.
struct BlockCoder {
  static constexpr int kKeys = 2 * 47;
  MQEncoder mq;
  uint32_t contexts[kContextCount];
  uint32_t onMps[kKeys], onLps[kKeys];
  int decisions;  // decisions of the current pass

  struct Saved {
    uint32_t a, c, b;
    int ct, bp;
    bool cut;
    uint32_t contexts[kContextCount];
  } saved;

  static __device__ __forceinline__ uint32_t Row(int index, uint32_t mps) {
    return MQ_table[index].qe | (static_cast<uint32_t>(index) + 47u * mps) << 16 | mps << 24;
  }

  __device__ void Init(uint8_t* out, int size) {
    for (uint32_t mps = 0; mps < 2; ++mps) {
      for (int i = 0; i < 47; ++i) {
        onMps[i + 47 * mps] = Row(MQ_table[i].nextMps, mps);
        onLps[i + 47 * mps] = Row(MQ_table[i].nextLps, MQSwitches(i) ? 1u - mps : mps);
      }
    }
    for (int i = 0; i < kContextCount; ++i) contexts[i] = Row(0, 0);
    contexts[0] = Row(4, 0);
    contexts[kLabelRunLength] = Row(3, 0);
    contexts[kLabelUniform] = Row(46, 0);
    mq.Init(out, size);
    decisions = 0;
  }
  __device__ __forceinline__ void Code(uint32_t label, uint32_t bit) {
    ++decisions;
    const uint32_t row = contexts[label];
    const uint32_t qe = row & 0xFFFFu;
    if (bit == (row >> 24)) {
      if (mq.CodeMps(qe)) contexts[label] = onMps[(row >> 16) & 0xFFu];
    } else {
      mq.CodeLps(qe);
      contexts[label] = onLps[(row >> 16) & 0xFFu];
    }
  }
  __device__ void BeginPass() {
    decisions = 0;
    saved.a = mq.a;
    saved.c = mq.c;
    saved.b = mq.b;
    saved.ct = mq.ct;
    saved.bp = mq.bp;
    saved.cut = mq.cut;
    for (int i = 0; i < kContextCount; ++i) saved.contexts[i] = contexts[i];
  }
  __device__ void UndoPass() {
    mq.a = saved.a;
    mq.c = saved.c;
    mq.b = saved.b;
    mq.ct = saved.ct;
    mq.bp = saved.bp;
    mq.cut = saved.cut;
    mq.out[mq.bp] = static_cast<uint8_t>(mq.b);  // the pending byte may have taken a carry
    for (int i = 0; i < kContextCount; ++i) contexts[i] = saved.contexts[i];
  }
};

// Sample k of column word c becomes significant: its own bit and its neighbours' view of it.
// R is the word stride of a stripe (columns per stripe, borders included).
__device__ __forceinline__ void BecomeSignificant(uint64_t* cols, int c, int k, int R, bool negative) {
  const int at = 16 * k;
  cols[c] |= uint64_t{kSig} << at;
  cols[c - 1] |= uint64_t{kNbrE | (negative ? kSgnE : 0u)} << at;
  cols[c + 1] |= uint64_t{kNbrW | (negative ? kSgnW : 0u)} << at;
  const int up = k > 0 ? c : c - R;  // the sample above: same column, or row 3 of the stripe above
  const int upAt = k > 0 ? at - 16 : 48;
  cols[up] |= uint64_t{kNbrS | (negative ? kSgnS : 0u)} << upAt;
  cols[up - 1] |= uint64_t{kNbrSE} << upAt;
  cols[up + 1] |= uint64_t{kNbrSW} << upAt;
  const int down = k < 3 ? c : c + R;
  const int downAt = k < 3 ? at + 16 : 0;
  cols[down] |= uint64_t{kNbrN | (negative ? kSgnN : 0u)} << downAt;
  cols[down - 1] |= uint64_t{kNbrNE} << downAt;
  cols[down + 1] |= uint64_t{kNbrNW} << downAt;
}

__device__ __forceinline__ void CodeSign(BlockCoder& coder, uint32_t v, bool negative) {
  const uint8_t entry = table_sign_contexts[(v & 0xFu) | ((v >> 4) & 0xF0u)];
  coder.Code(entry & 0x7Fu, (negative ? 1u : 0u) ^ (entry >> 7));
}

// Sample k of column c (state v before its significance decision) becomes significant at
// bit-plane p: its sign, its neighbours' state and its distortion reduction (added to s).
__device__ __forceinline__ void NewlySignificant(BlockCoder& coder, uint64_t* cols, int c, int k, int R, uint32_t v,
                                                 uint32_t m, int p, const uint16_t* table, uint32_t& s) {
  const bool negative = (m & kNegative) != 0;
  CodeSign(coder, v, negative);
  BecomeSignificant(cols, c, k, R, negative);
  s += table[SevenBits(m & ~kNegative, p)];
}

}  // namespace

// Thread index i of item blockIdx.z codes job i: the jobs of a tile run from the coarsest
// bands to the finest, so the launch ends on the code-blocks of the finest bands, which have
// the fewest bit-planes and take the least time (the threads then finish nearly together).
template <bool RATE_CONTROL>
__global__ void __launch_bounds__(kTier1BlockCoderThreads)
    kernel_EncodeCodeblocks(int reversible, int cbw, int cbh, const Tier1BuffersPool* pool, int bitplaneBound) {
  const int item = blockIdx.z;
  const int jobs = pool->jobCount[item];
  const int index = blockIdx.x * blockDim.x + threadIdx.x;
  if (index >= jobs) return;
  const int job = index;

  const CodeblockJob jb = pool->jobs[item][job];
  const int bound = max(bitplaneBound, 1);
  const int width = max(0, min(min(jb.width, cbw), kMaxSide));
  const int height = max(0, min(min(jb.height, cbh), kMaxSide));
  const int R = width + 2;  // column words per stripe
  const int stripes = (height + 3) / 4;

  // Magnitudes column by column (sample (x, y) at ((y / 4) x width + x) x 4 + y % 4), the
  // sign in bit 31; rows past the height read as 0.
  uint32_t mags[kMaxSide * kMaxSide];
  uint64_t cols[(kMaxStripes + 2) * (kMaxSide + 2)];
  for (int i = 0; i < (stripes + 2) * R; ++i) cols[i] = 0;
  for (int y = height; y < 4 * stripes; ++y) {
    for (int x = 0; x < width; ++x) mags[((y / 4) * width + x) * 4 + y % 4] = 0;
  }

  uint32_t orAll = 0;
  // Column by column: the first column touches every row of the band at once, so that the
  // rows' cache misses overlap instead of coming one row after the other.
  for (int x = 0; x < width; ++x) {
    for (int y = 0; y < height; ++y) {
      const int32_t q = QuantisedSample(jb, reversible, static_cast<int64_t>(y) * jb.bandStride + x);
      const uint32_t m = MagnitudeOf(q);
      orAll |= m;
      mags[((y / 4) * width + x) * 4 + y % 4] = m | (q < 0 ? kNegative : 0u);
    }
  }
  const int bitplanes = orAll ? 32 - __clz(static_cast<int>(orAll)) : 0;

  // The cooperative kernels' room: the decision stream and, with rate control, the pass buffers.
  const size_t capacity = static_cast<size_t>(bound + 1) * (static_cast<size_t>(cbw) * cbh + 16);
  const size_t passBase = static_cast<size_t>(job) * 3 * bound;
  const int passCapacity = 3 * bound;

  const int kind = jb.kind & 3;
  const float unit = DistortionUnit(jb, reversible);
  const uint8_t* sigTable =
      kind == 1 ? table_SPP_context_HL : (kind == 3 ? table_SPP_context_HH : table_SPP_context_LL_LH);

  const int mqSize = pool->mqBufferSize[item];
  BlockCoder coder;
  coder.Init(pool->mqBuffers[item] + static_cast<size_t>(job) * mqSize, mqSize);
  CodeblockTruncations* tr = pool->truncations[item] + job;
  size_t pos = 0;  // write position the decision stream would have
  int passNo = 0;
  int ends = 0;
  bool overflow = false;

  // Closes a pass with its distortion reduction s; false when the pass would not have fitted
  // (it is then undone, and the code-block ends before it, flagged).
  auto endPass = [&](int p, uint32_t s) -> bool {
    const int total = coder.decisions;
    if (pos + static_cast<size_t>(total) + 5 > capacity || (RATE_CONTROL && passNo >= passCapacity)) {
      coder.UndoPass();
      overflow = true;
      return false;
    }
    if (RATE_CONTROL) {
      const float scale = unit * ldexpf(1.0f, p);
      pool->decisionCounts[item][passBase + passNo] = total;
      pool->distortions[item][passBase + passNo] = scale * scale * static_cast<float>(s) * (1.0f / 8192.0f);
    }
    pos += static_cast<size_t>(total) + 1;
    ++passNo;
    // Pass ends after a cut are not kept (the MQ kernel stops at the cut). ends cannot
    // pass kMaxCodingPasses: 31 bit-planes give exactly that many passes.
    if (!coder.mq.cut && ends < kMaxCodingPasses) {
      ++ends;
      RecordPassEnd(tr, coder.mq, ends);
    }
    return true;
  };

  for (int p = bitplanes - 1; p >= 0 && !overflow; --p) {
    const uint16_t* sppTable = p == 0 ? table_mse_decrease_SPP0 : table_mse_decrease_SPP;
    const uint16_t* mrpTable = p == 0 ? table_mse_decrease_MRP0 : table_mse_decrease_MRP;
    const uint32_t bitMask = 1u << p;
    uint32_t s;

    if (p < bitplanes - 1) {
      // Significance propagation: insignificant samples with a significant neighbour. A
      // sample that becomes significant can make the next one of its column a candidate, so
      // the candidates after it are found again.
      coder.BeginPass();
      s = 0;
      for (int stripe = 0; stripe < stripes; ++stripe) {
        const uint64_t present = Present(min(4, height - 4 * stripe));
        for (int x0 = 0; x0 < width; ++x0) {
          const int c = (stripe + 1) * R + x0 + 1;
          const uint32_t* m = &mags[(stripe * width + x0) * 4];
          uint64_t x = cols[c];
          uint64_t todo = Candidates(x) & present;
          while (todo) {
            const int k = LowestLane(todo);
            const uint32_t v = Lane(x, k);
            const uint32_t bit = (m[k] & bitMask) ? 1u : 0u;
            coder.Code(sigTable[v & 0xFFu], bit);
            cols[c] = x | uint64_t{kVisit} << (16 * k);
            if (bit) NewlySignificant(coder, cols, c, k, R, v, m[k], p, sppTable, s);
            x = cols[c];
            todo = Candidates(x) & present & LanesAfter(k);
          }
        }
      }
      if (!endPass(p, s)) break;

      // Magnitude refinement: samples significant before this bit-plane (fixed for the
      // pass, so the column's lanes to code are known at once; phantom rows are never
      // significant).
      coder.BeginPass();
      s = 0;
      for (int stripe = 0; stripe < stripes; ++stripe) {
        for (int x0 = 0; x0 < width; ++x0) {
          const int c = (stripe + 1) * R + x0 + 1;
          const uint32_t* m = &mags[(stripe * width + x0) * 4];
          const uint64_t x = cols[c];
          uint64_t todo = (x >> 12) & ~(x >> 13) & kLanes;
          cols[c] = x | todo * kRef;
          for (; todo; todo &= todo - 1) {
            const int k = LowestLane(todo);
            const uint32_t v = Lane(x, k);
            const uint32_t label =
                (v & kRef) ? kLabelRefineLater : ((v & 0xFFu) ? kLabelRefineFirstNbr : kLabelRefineFirst);
            coder.Code(label, (m[k] & bitMask) ? 1u : 0u);
            s += mrpTable[SevenBits(m[k] & ~kNegative, p)];
          }
        }
      }
      if (!endPass(p, s)) break;
    }

    // Cleanup: every sample neither significant nor coded above (fixed for the pass); a
    // full column of four such samples without significant neighbours is coded in
    // run-length mode.
    coder.BeginPass();
    s = 0;
    for (int stripe = 0; stripe < stripes; ++stripe) {
      const uint64_t present = Present(min(4, height - 4 * stripe));
      for (int x0 = 0; x0 < width; ++x0) {
        const int c = (stripe + 1) * R + x0 + 1;
        const uint32_t* m = &mags[(stripe * width + x0) * 4];
        const uint64_t x = cols[c];
        uint64_t todo = ~((x >> 12) | (x >> 13)) & present;
        cols[c] = x & ~(kLanes * kVisit);
        if (todo == kLanes && !(x & (kLanes * 0xFFu))) {
          if (!((m[0] | m[1] | m[2] | m[3]) & bitMask)) {  // the usual run of four zeros
            coder.Code(kLabelRunLength, 0);
            continue;
          }
          const uint32_t ones = ((m[0] >> p) & 1u) | ((m[1] >> p) & 1u) << 1 | ((m[2] >> p) & 1u) << 2 |
                                ((m[3] >> p) & 1u) << 3;
          const int first = __ffs(static_cast<int>(ones)) - 1;
          coder.Code(kLabelRunLength, 1);
          coder.Code(kLabelUniform, (first >> 1) & 1u);
          coder.Code(kLabelUniform, first & 1u);
          NewlySignificant(coder, cols, c, first, R, Lane(x, first), m[first], p, sppTable, s);
          todo &= LanesAfter(first);
        }
        for (; todo; todo &= todo - 1) {
          const int k = LowestLane(todo);
          const uint32_t v = Lane(cols[c], k);
          const uint32_t bit = (m[k] & bitMask) ? 1u : 0u;
          coder.Code(sigTable[v & 0xFFu], bit);
          if (bit) NewlySignificant(coder, cols, c, k, R, v, m[k], p, sppTable, s);
        }
      }
    }
    if (!endPass(p, s)) break;
  }

  pool->codeblocks[item][job].bitplanes = bitplanes;
  FinishCodeblock<RATE_CONTROL>(pool, item, job, bound, coder.mq, ends,
                                overflow ? kCodeblockDecisionOverflow : 0);
}

}  // namespace tier1

void Tier1GPUEncoder::LaunchBlockCoding(bool rateControl, bool reversible, int cbw, int cbh,
                                        const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                        cudaStream_t stream) {
  const int jobs = hostPool.largestJobCount;
  if (jobs <= 0 || hostPool.itemCount <= 0) return;
  const dim3 grid((jobs + kTier1BlockCoderThreads - 1) / kTier1BlockCoderThreads, 1, hostPool.itemCount);
  const dim3 block(kTier1BlockCoderThreads);
  const int rev = reversible ? 1 : 0;
  static const bool preferL1 = PreferL1ForKernel(tier1::kernel_EncodeCodeblocks<true>) && PreferL1ForKernel(tier1::kernel_EncodeCodeblocks<false>);
  (void)preferL1;
  if (rateControl) {
    VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_EncodeCodeblocks<true>, kTier1BlockCoderThreads);
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeCodeblocks<true>, grid, block, stream)(rev, cbw, cbh, devicePool,
                                                                               hostPool.bitplaneBound);
  } else {
    VEXA_RECORD_LAUNCH_BOUNDS(tier1::kernel_EncodeCodeblocks<false>, kTier1BlockCoderThreads);
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeCodeblocks<false>, grid, block, stream)(rev, cbw, cbh, devicePool,
                                                                                hostPool.bitplaneBound);
  }
}
