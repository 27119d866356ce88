// MQ coding of the decision streams (ITU-T T.800 Annex C), one thread per code-block, with
// the truncation length of every coding pass and, in the rate-control instance, the lower
// convex hull of the code-block's rate-distortion curve.
//
// Truncation lengths assume a decoder that reads 1 bits past the end of a code-block's
// bytes (T.800 C.3.4: a marker or the end of data feeds 0xFF). The length of pass n is the
// shortest prefix whose value, continued with 1 bits, lies in the coder's interval at the
// end of pass n; every longer prefix of the final bytes then decodes passes 1..n as well.
#include <stdint.h>

#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1DecisionStream.h"
#include "encoder_j2k/Tier1MQTable.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {
namespace {

// The encoder of T.800 C.2 over a bounded buffer. Byte 0 is the leading byte (always 0:
// the initial interval cannot carry into it); coded bytes follow. When a byte would go past
// the buffer's last byte the coder stops and marks the output cut: bytes 0 .. size - 1 are
// then final, later bytes do not exist.
struct MQEncoder {
  uint32_t a, c;
  int ct;
  int bp;       // position of the pending byte b
  uint32_t b;
  int size;
  bool cut;
  uint8_t* out;

  __device__ void Init(uint8_t* buffer, int bufferSize) {
    a = 0x8000;
    c = 0;
    ct = 12;
    bp = 0;
    b = 0;
    size = bufferSize;
    cut = false;
    out = buffer;
    out[0] = 0;
  }

  __device__ __forceinline__ void Advance(int shift) {
    if (bp + 1 >= size) {
      cut = true;
      return;
    }
    ++bp;
    b = (c >> shift) & 0xFFu;  // a carry in bit 27 went into the previous byte
    c &= (1u << shift) - 1u;
    ct = 27 - shift;
    out[bp] = static_cast<uint8_t>(b);
  }

  __device__ void ByteOut() {
    if (b == 0xFF) {
      Advance(20);
    } else if (c < 0x8000000u) {
      Advance(19);
    } else {
      ++b;
      out[bp] = static_cast<uint8_t>(b);
      if (b == 0xFF) {
        c &= 0x7FFFFFFu;
        Advance(20);
      } else {
        Advance(19);
      }
    }
  }

  __device__ __forceinline__ void Renormalise() {
    do {
      a <<= 1;
      c <<= 1;
      if (--ct == 0) {
        ByteOut();
        if (cut) return;
      }
    } while (!(a & 0x8000u));
  }

  __device__ __forceinline__ void Encode(uint8_t& state, uint32_t d, const Tier1MQState* table) {
    const int index = state & 0x7F;
    const uint32_t mps = state >> 7;
    const uint32_t qe = table[index].qe;
    a -= qe;
    if (d == mps) {
      if (a & 0x8000u) {
        c += qe;
        return;
      }
      if (a < qe) {
        a = qe;
      } else {
        c += qe;
      }
      state = static_cast<uint8_t>(table[index].nextMps | (mps << 7));
    } else {
      if (a < qe) {
        c += qe;
      } else {
        a = qe;
      }
      const uint32_t nextMps = MQSwitches(index) ? 1u - mps : mps;
      state = static_cast<uint8_t>(table[index].nextLps | (nextMps << 7));
    }
    Renormalise();
  }

  __device__ void Flush() {
    const uint32_t top = c + a;
    c |= 0xFFFFu;
    if (c >= top) c -= 0x8000u;
    c <<= ct;
    ByteOut();
    if (cut) return;
    c <<= ct;
    ByteOut();
  }
};

// Shortest prefix length (bytes from the leading byte on) of out[0 .. valid) whose value,
// continued with 1 bits, lies in the interval [low, low + a) that the coder state
// {c, a, ct, bp, b} recorded at a pass end describes; -1 when it needs bytes beyond valid.
// complete says that out[0 .. valid) is the coder's whole flushed output, which lies in
// every pass's interval. Both bounds matter: a carry still to come (0xFF followed by a byte
// of 0x80 or more) can put a prefix below the interval.
//
// Arithmetic is relative to the prefix value in units where the last byte's least
// significant bit is 2^s: hi = upper end - prefix, lo = lower end - prefix; the prefix
// followed by 1 bits is prefix + 2^s, inside when lo < 2^s <= hi. Each further byte scales
// both by its bit count (7 after 0xFF) and subtracts its value; the clamps keep the far
// sides of the comparison in range without changing their outcome.
__device__ int TruncationLength(const uint8_t* out, int valid, bool complete, uint32_t c, uint32_t a,
                                int ct, int bp, uint32_t b) {
  if (bp >= valid) return complete ? valid : -1;
  constexpr int64_t kFar = int64_t{1} << 44;
  const int s = 27 - ct;
  const int64_t unit = int64_t{1} << s;
  const int64_t high = (static_cast<int64_t>(b) << s) + c + a;  // relative to byte bp
  const int64_t low = high - a;
  const int bitsAtBp = (bp > 0 && out[bp - 1] == 0xFF) ? 7 : 8;
  if (bp > 0 && low < (unit << bitsAtBp) && (unit << bitsAtBp) <= high) return bp;  // bytes before bp suffice
  int64_t hi = high - (static_cast<int64_t>(out[bp]) << s);
  int64_t lo = low - (static_cast<int64_t>(out[bp]) << s);
  int length = bp + 1;
  while (!(lo < unit && unit <= hi)) {
    if (length >= valid) return complete ? valid : -1;
    const int bits = out[length - 1] == 0xFF ? 7 : 8;
    const int64_t next = static_cast<int64_t>(out[length]) << s;
    hi = ((hi < kFar ? hi : kFar) << bits) - next;
    lo = ((lo > -kFar ? lo : -kFar) * (int64_t{1} << bits)) - next;
    ++length;
  }
  return length;
}

// Drops bytes that read the same as the 1-bit fill: a final 0xFF, then trailing 0xFF 0x7F.
__device__ __forceinline__ int TrimFill(const uint8_t* out, int length) {
  if (length > 0 && out[length - 1] == 0xFF) --length;
  while (length >= 2 && out[length - 2] == 0xFF && out[length - 1] == 0x7F) length -= 2;
  return length;
}

// A kept pass needs at least one coded byte (the packet header codes passes only with a
// non-zero length): any longer prefix of final bytes decodes the same passes, so take the
// shortest one with a coded byte that does not end in 0xFF. -1 when there is none.
__device__ __forceinline__ int NonEmptyLength(const uint8_t* out, int valid, int length) {
  if (length > 1) return length;
  int l = 2;
  while (l <= valid && out[l - 1] == 0xFF) ++l;
  return l <= valid ? l : -1;
}

}  // namespace

template <bool RATE_CONTROL>
__global__ void kernel_EncodeSortedContexts(int reversible, int cbw, int cbh, const Tier1BuffersPool* pool,
                                            int bitplaneBound) {
  (void)reversible;
  const int item = blockIdx.z;
  const int job = blockIdx.x * 128 + threadIdx.x;
  if (job >= pool->jobCount[item]) return;

  const int bound = max(bitplaneBound, 1);
  const size_t streamCapacity = static_cast<size_t>(bound + 1) * (static_cast<size_t>(cbw) * cbh + 16);
  const uint8_t* stream = pool->contexts[item] + static_cast<size_t>(job) * streamCapacity;
  const int mqSize = pool->mqBufferSize[item];
  uint8_t* out = pool->mqBuffers[item] + static_cast<size_t>(job) * mqSize;
  CodeblockTruncations* tr = pool->truncations[item] + job;
  Codeblock* cb = pool->codeblocks[item] + job;

  uint8_t states[kContextCount];
  for (int i = 0; i < kContextCount; ++i) states[i] = 0;
  states[0] = 4;
  states[kLabelRunLength] = 3;
  states[kLabelUniform] = 46;

  MQEncoder mq;
  mq.Init(out, mqSize);
  int ends = 0;
  // One decision; false once the stream (or the coder's room) has ended.
  auto decide = [&](uint32_t d) -> bool {
    if (d == kBlockEnd) return false;
    if (d == kPassEnd) {
      if (ends >= kMaxCodingPasses) return false;
      ++ends;
      // Scratch until the lengths are known: the coder's registers at the pass end.
      tr->passes[ends] = static_cast<int32_t>(mq.c);
      tr->bytes[ends] = mq.bp;
      tr->slopes[ends] = __uint_as_float(mq.a | (static_cast<uint32_t>(mq.ct) << 16) | (mq.b << 24));
      return true;
    }
    const uint32_t label = d & 0x7F;
    if (label >= kContextCount) return true;  // not produced by the context kernel
    mq.Encode(states[label], d >> 7, MQ_table);
    return !mq.cut;
  };
  // The stream's capacity is a multiple of 16 bytes and 16-byte aligned: read it in
  // 16-byte units (bytes in memory order, little-endian words).
  const uint4* units = reinterpret_cast<const uint4*>(stream);
  bool more = true;
  for (size_t u = 0; more && u < streamCapacity / 16; ++u) {
    const uint4 v = units[u];
    const uint32_t words[4] = {v.x, v.y, v.z, v.w};
    for (int w = 0; more && w < 4; ++w) {
      for (int k = 0; more && k < 4; ++k) more = decide((words[w] >> (8 * k)) & 0xFFu);
    }
  }
  if (!mq.cut && ends > 0) mq.Flush();

  const bool complete = !mq.cut;
  const int valid = complete ? (mq.b != 0xFF ? mq.bp + 1 : mq.bp) : mqSize;
  int kept = 0;
  int lastLength = 0;
  for (int n = 1; n <= ends; ++n) {
    const uint32_t regs = __float_as_uint(tr->slopes[n]);
    int length = TruncationLength(out, valid, complete, static_cast<uint32_t>(tr->passes[n]),
                                  regs & 0xFFFFu, static_cast<int>((regs >> 16) & 0xFFu),
                                  tr->bytes[n], regs >> 24);
    if (length < 0) break;
    length = TrimFill(out, length);
    tr->bytes[n] = length > 1 ? length - 1 : 0;
    kept = n;
    lastLength = length;
  }
  int length = 0;
  if (kept > 0) {
    const int l = NonEmptyLength(out, valid, lastLength);
    if (l < 0) {
      kept = 0;  // a cut inside the first bytes: nothing decodable remains
    } else {
      length = l - 1;
      tr->bytes[kept] = length;
    }
  }
  cb->passes = kept;
  cb->length = length;
  cb->data = out;
  cb->gathered = nullptr;
  if (kept < ends || mq.cut) cb->flags |= kCodeblockMQOverflow;

  tr->passes[0] = 0;
  tr->bytes[0] = 0;
  tr->slopes[0] = kEmptyPointSlope;
  int count = 1;
  if (RATE_CONTROL) {
    // Lower convex hull of (bytes[n], D[n]); each point keeps the distortion reduction from
    // its predecessor, so reductions are summed over passes rather than differenced from
    // running totals. Entries are compacted in place: point count <= pass n at all times.
    const size_t passBase = static_cast<size_t>(job) * 3 * bound;
    const int passCapacity = 3 * bound;
    float gain[kTruncationEntries];
    gain[0] = 0.0f;
    float acc = 0.0f;
    for (int n = 1; n <= kept; ++n) {
      if (n <= passCapacity) acc += pool->distortions[item][passBase + n - 1];
      const int r = tr->bytes[n];
      if (!(acc > 0.0f)) continue;
      while (count >= 2 && acc >= tr->slopes[count - 1] * static_cast<float>(r - tr->bytes[count - 1])) {
        acc += gain[count - 1];
        --count;
      }
      const int dr = r - tr->bytes[count - 1];
      if (dr <= 0) continue;  // costs no bytes over the empty point: joins the next candidate
      const float slope = fminf(acc / static_cast<float>(dr), kEmptyPointSlope * 0.5f);
      tr->passes[count] = n;
      tr->bytes[count] = r;
      tr->slopes[count] = slope;
      gain[count] = acc;
      ++count;
      acc = 0.0f;
    }
    if (count > 1) {
      atomicMax(reinterpret_cast<int*>(pool->largestSlope[item]), __float_as_int(tr->slopes[1]));
    }
  } else {
    // Without rate control every pass end is a point (slope 0: no threshold is applied).
    for (int n = 1; n <= kept; ++n) {
      tr->passes[n] = n;
      tr->slopes[n] = 0.0f;
    }
    count = kept + 1;
  }
  tr->count = count;
}

}  // namespace tier1

void Tier1GPUEncoder::LaunchMQCoding(bool rateControl, bool reversible, int cbw, int cbh,
                                     const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                     cudaStream_t stream) {
  const int jobs = hostPool.largestJobCount;
  if (jobs <= 0 || hostPool.itemCount <= 0) return;
  const dim3 grid((jobs + 127) / 128, 1, hostPool.itemCount);
  const dim3 block(128);
  const int rev = reversible ? 1 : 0;
  if (rateControl) {
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeSortedContexts<true>, grid, block, stream)(
        rev, cbw, cbh, devicePool, hostPool.bitplaneBound);
  } else {
    VEXA_LAUNCH_FLAT(tier1::kernel_EncodeSortedContexts<false>, grid, block, stream)(
        rev, cbw, cbh, devicePool, hostPool.bitplaneBound);
  }
}
