// The MQ arithmetic coder of ITU-T T.800 Annex C over a bounded buffer, and what follows
// the last decision of a code-block: the truncation length of every coding pass and, with
// rate control, the lower convex hull of the code-block's rate-distortion curve. Shared by
// the MQ kernel (Tier1MQCoder.cu) and the one-thread-per-code-block coder
// (Tier1BlockCoder.cu), which must give the same bytes.
//
// Truncation lengths assume a decoder that reads 1 bits past the end of a code-block's
// bytes (T.800 C.3.4: a marker or the end of data feeds 0xFF). The length of pass n is the
// shortest prefix whose value, continued with 1 bits, lies in the coder's interval at the
// end of pass n; every longer prefix of the final bytes then decodes passes 1..n as well.
#pragma once

#include <stdint.h>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/Tier1BuffersPool.h"
#include "encoder_j2k/Tier1MQTable.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {


// The encoder of T.800 C.2 over a bounded buffer. Byte 0 is the leading byte (always 0:
// the initial interval cannot carry into it); coded bytes follow. When a byte would go past
// the buffer's last byte the coder stops writing and marks the output cut: bytes 0 .. size - 1
// are then final (further decisions change none of them), later bytes do not exist.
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

  // A byte without room is dropped, but the registers move on as for any byte, so that a
  // coder that goes on after the cut keeps them in their ranges.
  __device__ __forceinline__ void Advance(int shift) {
    if (bp + 1 >= size) {
      cut = true;
    } else {
      ++bp;
    }
    b = (c >> shift) & 0xFFu;  // a carry in bit 27 went into the previous byte
    c &= (1u << shift) - 1u;
    ct = 27 - shift;
    if (!cut) out[bp] = static_cast<uint8_t>(b);
  }

  __device__ void ByteOut() {
    if (b == 0xFF) {
      Advance(20);
    } else if (c < 0x8000000u) {
      Advance(19);
    } else {
      ++b;
      if (!cut) out[bp] = static_cast<uint8_t>(b);  // once cut, the last byte stays as it was
      if (b == 0xFF) {
        c &= 0x7FFFFFFu;
        Advance(20);
      } else {
        Advance(19);
      }
    }
  }

  // Shifts until bit 15 of A is set (T.800 C.2.6), as many bits at once as the byte counter
  // allows: the same bytes as one bit at a time. A is 1..0x7FFF here.
  __device__ __forceinline__ void Renormalise() {
    int n = __clz(static_cast<int>(a)) - 16;
    if (n < ct) {  // no byte completes: the common case
      a <<= n;
      c <<= n;
      ct -= n;
      return;
    }
    while (n > 0) {
      const int s = n < ct ? n : ct;
      a <<= s;
      c <<= s;
      ct -= s;
      n -= s;
      if (ct == 0) ByteOut();
    }
  }

  // The interval update of T.800 C.2.2 for a decision that is the context's MPS (CodeMps,
  // true when the context's state moves) or its LPS (CodeLps, which always moves it), with
  // Qe of the context's state.
  __device__ __forceinline__ bool CodeMps(uint32_t qe) {
    a -= qe;
    if (a & 0x8000u) {
      c += qe;
      return false;
    }
    if (a < qe) {
      a = qe;
    } else {
      c += qe;
    }
    Renormalise();
    return true;
  }
  __device__ __forceinline__ void CodeLps(uint32_t qe) {
    a -= qe;
    if (a < qe) {
      c += qe;
    } else {
      a = qe;
    }
    Renormalise();
  }

  // One decision d in a context whose state is index | MPS << 7.
  __device__ __forceinline__ void Encode(uint8_t& state, uint32_t d, const Tier1MQState* table) {
    const int index = state & 0x7F;
    const uint32_t mps = state >> 7;
    const uint32_t qe = table[index].qe;
    if (d == mps) {
      if (CodeMps(qe)) state = static_cast<uint8_t>(table[index].nextMps | (mps << 7));
    } else {
      CodeLps(qe);
      const uint32_t nextMps = MQSwitches(index) ? 1u - mps : mps;
      state = static_cast<uint8_t>(table[index].nextLps | (nextMps << 7));
    }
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
__device__ inline int TruncationLength(const uint8_t* out, int valid, bool complete, uint32_t c, uint32_t a,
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

// Records the coder's registers at the end of pass `ends` (1-based) in the pass's
// truncation entry, as scratch until FinishCodeblock turns them into lengths.
__device__ __forceinline__ void RecordPassEnd(CodeblockTruncations* tr, const MQEncoder& mq, int ends) {
  tr->passes[ends] = static_cast<int32_t>(mq.c);
  tr->bytes[ends] = mq.bp;
  tr->slopes[ends] = __uint_as_float(mq.a | (static_cast<uint32_t>(mq.ct) << 16) | (mq.b << 24));
}

// After the last decision of a code-block whose `ends` pass ends are recorded in tr: flushes
// the coder, turns the records into truncation lengths, fills the code-block's record (flags
// holds the flags of context modelling) and, with rate control, the rate-distortion hull
// over the item's per-pass distortion reductions. Both Tier-1 kernel shapes end here, so
// everything after the decisions is one piece of code.
template <bool RATE_CONTROL>
__device__ void FinishCodeblock(const Tier1BuffersPool* pool, int item, int job, int bound, MQEncoder& mq,
                                int ends, int32_t flags) {
  uint8_t* out = mq.out;
  const int mqSize = mq.size;
  CodeblockTruncations* tr = pool->truncations[item] + job;
  Codeblock* cb = pool->codeblocks[item] + job;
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
  cb->flags = flags | ((kept < ends || mq.cut) ? kCodeblockMQOverflow : 0);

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
