#include "decoder_j2k/Tier1GPUDecoder.h"

#include "decoder_j2k/Tier1DecoderTables.h"

namespace tier1dec {

constexpr int kMaxThreadsPerBlock = 128;
constexpr int kAloneThreadsPerBlock = 2;

// State entries of a w x h code-block: one per stripe column, and a border entry between
// consecutive stripes (the right border of one is the left border of the next) and at both ends.
__host__ __device__ __forceinline__ int64_t StateEntries(int64_t w, int64_t h) { return (w + 1) * ((h + 3) / 4) + 1; }

// Per-sample flags in a state entry: sample k of a stripe column (row k of the stripe) owns
// bits 4k .. 4k + 3.
constexpr uint32_t kSig = 1;      // significant
constexpr uint32_t kCoded = 2;    // coded in the current bit-plane's significance pass
constexpr uint32_t kRefined = 4;  // refined at least once
constexpr uint32_t kNeg = 8;      // sign, valid once significant

// ITU-T T.800 C.3 decoder over a code-block's bytes. Reads stop at a marker (FF followed by
// a byte above 8F), which feeds 1 bits; the FF FF terminator of every gathered piece is one.
// Reads are also bounded by length + 2, so that a record without its terminator still stays
// inside its piece.
struct MQDecoder {
  const uint8_t* data;
  int32_t end;
  int32_t bp;
  uint32_t a, c;
  int32_t ct;
  uint8_t* contexts;  // bit 7 the MPS, bits 0..6 the state
  const MQDecoderState* table;

  __device__ __forceinline__ uint32_t Byte(int32_t i) const { return i < end ? data[i] : 0xFFu; }

  __device__ __forceinline__ void ByteIn() {
    if (Byte(bp) == 0xFF) {
      if (Byte(bp + 1) > 0x8F) {
        c += 0xFF00;
        ct = 8;
      } else {
        ++bp;
        c += Byte(bp) << 9;
        ct = 7;
      }
    } else {
      ++bp;
      c += Byte(bp) << 8;
      ct = 8;
    }
  }

  __device__ void Init(const uint8_t* bytes, int32_t length) {
    data = bytes;
    end = length + 2;
    bp = 0;
    c = Byte(0) << 16;
    ByteIn();
    c <<= 7;
    ct -= 7;
    a = 0x8000;
  }

  __device__ __forceinline__ void Renormalise() {
    // As many shifts at once as the bits left in c allow: the same state as one at a time.
    const int shifts = __clz(static_cast<int>(a)) - 16;  // until bit 15 of a is set
    if (shifts <= ct) {
      a <<= shifts;
      c <<= shifts;
      ct -= shifts;  // at 0, the next shift reads the next byte first, as below
      return;
    }
    do {
      if (ct == 0) ByteIn();
      a <<= 1;
      c <<= 1;
      --ct;
    } while (!(a & 0x8000));
  }

  __device__ __forceinline__ uint32_t Decode(int cx) {
    const uint32_t s = contexts[cx];
    const uint32_t index = s & 0x7F;
    uint32_t mps = s >> 7;
    const MQDecoderState e = table[index];
    const uint32_t qe = e.qe;
    const bool switches = index == 0 || index == 6 || index == 14;
    uint32_t d;
    uint32_t next;
    a -= qe;
    if ((c >> 16) < qe) {
      // LPS interval chosen (T.800 C.3.2, conditional exchange).
      if (a < qe) {
        d = mps;
        next = e.nextMps;
      } else {
        d = 1 - mps;
        if (switches) mps = 1 - mps;
        next = e.nextLps;
      }
      a = qe;
      contexts[cx] = static_cast<uint8_t>((mps << 7) | next);
      Renormalise();
    } else {
      c -= qe << 16;
      if (a & 0x8000) return mps;
      if (a < qe) {
        d = 1 - mps;
        if (switches) mps = 1 - mps;
        next = e.nextLps;
      } else {
        d = mps;
        next = e.nextMps;
      }
      contexts[cx] = static_cast<uint8_t>((mps << 7) | next);
      Renormalise();
    }
    return d;
  }
};

__device__ __forceinline__ uint32_t Nibble(uint32_t entry, int k) { return (entry >> (4 * k)) & 0xF; }

// The eight neighbours of sample k of the column at state index i, as the zero-coding index
// (significance bits) and the sign-coding index (significance and signs of the four direct
// neighbours).
struct Neighbourhood {
  uint32_t zc;
  uint32_t sc;
};

// Where a stripe's neighbouring stripes are: the state array has no border stripes above the
// first or below the last (they would take two rows of a wide code-block's local memory).
struct StripeEdges {
  int rowStride;
  bool above, below;
};

__device__ __forceinline__ Neighbourhood Neighbours(const uint16_t* state, int i, const StripeEdges& e, int k) {
  const uint32_t cur = state[i], left = state[i - 1], right = state[i + 1];
  uint32_t up = 0, upLeft = 0, upRight = 0, down = 0, downLeft = 0, downRight = 0;
  if (k > 0) {
    up = Nibble(cur, k - 1);
    upLeft = Nibble(left, k - 1);
    upRight = Nibble(right, k - 1);
  } else if (e.above) {
    up = Nibble(state[i - e.rowStride], 3);
    upLeft = Nibble(state[i - e.rowStride - 1], 3);
    upRight = Nibble(state[i - e.rowStride + 1], 3);
  }
  if (k < 3) {
    down = Nibble(cur, k + 1);
    downLeft = Nibble(left, k + 1);
    downRight = Nibble(right, k + 1);
  } else if (e.below) {
    down = Nibble(state[i + e.rowStride], 0);
    downLeft = Nibble(state[i + e.rowStride - 1], 0);
    downRight = Nibble(state[i + e.rowStride + 1], 0);
  }
  const uint32_t l = Nibble(left, k), r = Nibble(right, k);
  Neighbourhood n;
  n.zc = (l & 1) | (r & 1) << 1 | (up & 1) << 2 | (down & 1) << 3 | (upLeft & 1) << 4 | (upRight & 1) << 5 |
         (downLeft & 1) << 6 | (downRight & 1) << 7;
  n.sc = (n.zc & 0xF) | ((l >> 3) & 1) << 4 | ((r >> 3) & 1) << 5 | ((up >> 3) & 1) << 6 | ((down >> 3) & 1) << 7;
  return n;
}

// What the passes of either state layout share: the MQ decoder, the sign table and the
// code-block's coefficients, which hold sign-magnitude words while decoding.
struct CodeblockPasses {
  MQDecoder mq;
  const uint8_t* scTable;
  uint32_t* coefficients;
  int32_t width, height, stride, rowStride;

  __device__ __forceinline__ uint32_t* Coefficient(int row, int column) const {
    return coefficients + static_cast<int64_t>(row) * stride + column;
  }
  // T.800 D.5: 1010 with the uniform context after a cleanup pass.
  __device__ bool SegmentationSymbolOk() {
    uint32_t v = mq.Decode(kContextUniform) << 3;
    v |= mq.Decode(kContextUniform) << 2;
    v |= mq.Decode(kContextUniform) << 1;
    v |= mq.Decode(kContextUniform);
    return v == 0xA;
  }
};

// One code-block's passes over its state array (width + 1 entries per stripe: its columns and
// the border entry before them; see StateEntries). Z: entry type of the zero-coding table (widened copies in shared memory,
// or the bytes of constant memory).
template <class Z>
struct BlockDecoder : CodeblockPasses {
  using Entry = uint16_t;
  uint16_t* state;
  const Z* zcTable;

  __device__ __forceinline__ StripeEdges Edges(int s) const { return StripeEdges{rowStride, s > 0, s + 4 < height}; }

  __device__ __forceinline__ void BecomeSignificant(int i, int k, int row, int column, const Neighbourhood& n, int p) {
    const uint32_t t = scTable[n.sc];
    const uint32_t sign = mq.Decode(t & 0x7F) ^ (t >> 7);
    state[i] = static_cast<uint16_t>(state[i] | (kSig | (sign ? kNeg : 0u)) << (4 * k));
    const uint32_t magnitude = p > 0 ? 3u << (p - 1) : 1u;
    *Coefficient(row, column) = sign << 31 | magnitude;
  }

  __device__ void SignificancePass(int p) {
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      const int rows = height - s < 4 ? height - s : 4;
      const StripeEdges edges = Edges(s);
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        for (int k = 0; k < rows; ++k) {
          if (state[i] >> (4 * k) & kSig) continue;
          const Neighbourhood n = Neighbours(state, i, edges, k);
          if (n.zc == 0) continue;
          state[i] = static_cast<uint16_t>(state[i] | kCoded << (4 * k));
          if (mq.Decode(zcTable[n.zc])) BecomeSignificant(i, k, s + k, column, n, p);
        }
      }
    }
  }

  __device__ void RefinementPass(int p) {
    const uint32_t keep = ~((2u << p) - 1u);  // bits above p (and the sign)
    const uint32_t half = p > 0 ? 1u << (p - 1) : 0u;
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      const int rows = height - s < 4 ? height - s : 4;
      const StripeEdges edges = Edges(s);
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        for (int k = 0; k < rows; ++k) {
          const uint32_t f = Nibble(state[i], k);
          if (!(f & kSig) || (f & kCoded)) continue;
          int cx = kContextRefineLater;
          if (!(f & kRefined)) cx = Neighbours(state, i, edges, k).zc ? kContextRefineFirst : kContextRefineFirstAlone;
          const uint32_t bit = mq.Decode(cx);
          uint32_t* w = Coefficient(s + k, column);
          *w = (*w & keep) | bit << p | half;
          state[i] = static_cast<uint16_t>(state[i] | kRefined << (4 * k));
        }
      }
    }
  }

  __device__ void CleanupPass(int p) {
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      const int rows = height - s < 4 ? height - s : 4;
      const StripeEdges edges = Edges(s);
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        int k = 0;
        // Run-length mode (T.800 D.3.4): a full column, none of it significant or coded,
        // and no significant neighbour of any of its samples.
        if (rows == 4 && (state[i] & 0x3333) == 0) {
          bool run = true;
          for (int j = 0; j < 4 && run; ++j) run = Neighbours(state, i, edges, j).zc == 0;
          if (run) {
            if (!mq.Decode(kContextRunLength)) continue;
            k = static_cast<int>(mq.Decode(kContextUniform) << 1);
            k |= static_cast<int>(mq.Decode(kContextUniform));
            BecomeSignificant(i, k, s + k, column, Neighbours(state, i, edges, k), p);
            ++k;
          }
        }
        for (; k < rows; ++k) {
          const uint32_t f = Nibble(state[i], k);
          if (f & (kSig | kCoded)) continue;
          const Neighbourhood n = Neighbours(state, i, edges, k);
          if (mq.Decode(zcTable[n.zc])) BecomeSignificant(i, k, s + k, column, n, p);
        }
        state[i] = static_cast<uint16_t>(state[i] & ~0x2222u);
      }
    }
  }
};

// The passes over a state word per stripe column that also mirrors the significance and sign
// of the rows next to the stripe (the last row of the stripe above, the first of the stripe
// below): a sample's eight neighbours are then three bits of each of three words, and a column
// without any significant neighbour is seen in one test. Whether a sample was refined before
// is read off its coefficient instead (a magnitude bit above the plane below its first
// refinement). Bits of an entry for row r of the stripe (-1 the row above it, 4 the row below):
constexpr uint32_t kWideSig = 1;           // bit r + 1: significant
constexpr uint32_t kWideNeg = 1u << 6;     // bit r + 7: negative, valid once significant
constexpr uint32_t kWideCoded = 1u << 12;  // bit r + 12, rows 0..3: coded in this significance pass
constexpr uint32_t kWideSigMask = 0x3Fu;   // significance of rows -1..4
constexpr uint32_t kWideCodedMask = 0xFu << 12;

// Zero-coding index of row k (bit layout of Tier1DecoderTables.h) from the column's words.
__device__ __forceinline__ uint32_t WideZeroCoding(uint32_t left, uint32_t cur, uint32_t right, int k) {
  const uint32_t l = left >> k, c = cur >> k, r = right >> k;  // bit 0 the row above k, bit 2 the row below
  return ((l >> 1) & 1) | ((r >> 1) & 1) << 1 | (c & 1) << 2 | ((c >> 2) & 1) << 3 | (l & 1) << 4 | (r & 1) << 5 |
         ((l >> 2) & 1) << 6 | ((r >> 2) & 1) << 7;
}

// Sign-coding index of row k: the direct neighbours' significance and signs.
__device__ __forceinline__ uint32_t WideSignCoding(uint32_t zc, uint32_t left, uint32_t cur, uint32_t right, int k) {
  return (zc & 0xF) | ((left >> (k + 7)) & 1) << 4 | ((right >> (k + 7)) & 1) << 5 | ((cur >> (k + 6)) & 1) << 6 |
         ((cur >> (k + 8)) & 1) << 7;
}

template <class Z>
struct WideBlockDecoder : CodeblockPasses {
  using Entry = uint16_t;
  uint16_t* state;
  const Z* zcTable;

  // Row k of the column at i (stripe from row s) becomes significant; its bits are mirrored
  // into the stripes above and below.
  __device__ __forceinline__ void BecomeSignificant(int i, int k, int s, int column, uint32_t zc, uint32_t left,
                                                    uint32_t right, int p) {
    const uint32_t t = scTable[WideSignCoding(zc, left, state[i], right, k)];
    const uint32_t sign = mq.Decode(t & 0x7F) ^ (t >> 7);
    const uint32_t bits = kWideSig | sign * kWideNeg;
    state[i] = static_cast<uint16_t>(state[i] | bits << (k + 1));
    if (k == 0 && s > 0) state[i - rowStride] = static_cast<uint16_t>(state[i - rowStride] | bits << 5);
    if (k == 3 && s + 4 < height) state[i + rowStride] = static_cast<uint16_t>(state[i + rowStride] | bits);
    const uint32_t magnitude = p > 0 ? 3u << (p - 1) : 1u;
    *Coefficient(s + k, column) = sign << 31 | magnitude;
  }

  // The passes run on a copy of the decoder, whose fields (the MQ registers above all) then
  // stay in registers: the context bytes the MQ decoder stores could alias them in memory.
  __device__ void SignificancePass(int p) {
    WideBlockDecoder d = *this;
    d.Significance(p);
    mq = d.mq;
  }
  __device__ void RefinementPass(int p) {
    WideBlockDecoder d = *this;
    d.Refinement(p);
    mq = d.mq;
  }
  __device__ void CleanupPass(int p) {
    WideBlockDecoder d = *this;
    d.Cleanup(p);
    mq = d.mq;
  }

  __device__ __forceinline__ void Significance(int p) {
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      const int rows = height - s < 4 ? height - s : 4;
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        const uint32_t left = state[i - 1], right = state[i + 1];
        if (((left | state[i] | right) & kWideSigMask) == 0) continue;
        // The rows not yet significant, lowest first: only the one being coded can change.
        for (uint32_t todo = ~(state[i] >> 1) & ((1u << rows) - 1); todo != 0; todo &= todo - 1) {
          const int k = __ffs(static_cast<int>(todo)) - 1;
          const uint32_t cur = state[i];
          const uint32_t zc = WideZeroCoding(left, cur, right, k);
          if (zc == 0) continue;
          state[i] = static_cast<uint16_t>(cur | kWideCoded << k);
          if (mq.Decode(zcTable[zc])) BecomeSignificant(i, k, s, column, zc, left, right, p);
        }
      }
    }
  }

  __device__ __forceinline__ void Refinement(int p) {
    const uint32_t keep = ~((2u << p) - 1u);  // bits above p (and the sign)
    const uint32_t half = p > 0 ? 1u << (p - 1) : 0u;
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        const uint32_t cur = state[i];
        const uint32_t refine = (cur >> 1) & ~(cur >> 12) & 0xF;  // significant, not coded in this plane
        if (refine == 0) continue;
        const uint32_t left = state[i - 1], right = state[i + 1];
        for (int k = 0; k < 4; ++k) {
          if (!(refine >> k & 1)) continue;
          uint32_t* w = Coefficient(s + k, column);
          int cx = kContextRefineLater;
          if (((*w & 0x7FFFFFFFu) >> (p + 2)) == 0) {  // first refinement: significant in plane p + 1
            const bool any = (((left | right) >> k) & 7) != 0 || ((cur >> k) & 5) != 0;
            cx = any ? kContextRefineFirst : kContextRefineFirstAlone;
          }
          const uint32_t bit = mq.Decode(cx);
          *w = (*w & keep) | bit << p | half;
        }
      }
    }
  }

  __device__ __forceinline__ void Cleanup(int p) {
    for (int s = 0, i0 = 1; s < height; s += 4, i0 += rowStride) {
      const int rows = height - s < 4 ? height - s : 4;
      for (int column = 0; column < width; ++column) {
        const int i = i0 + column;
        const uint32_t left = state[i - 1], right = state[i + 1];
        int k = 0;
        // Run-length mode (T.800 D.3.4): a full column, none of it significant or coded,
        // and no significant neighbour of any of its samples.
        if (rows == 4 && ((left | state[i] | right) & kWideSigMask) == 0 && (state[i] & kWideCodedMask) == 0) {
          if (!mq.Decode(kContextRunLength)) continue;
          k = static_cast<int>(mq.Decode(kContextUniform) << 1);
          k |= static_cast<int>(mq.Decode(kContextUniform));
          BecomeSignificant(i, k, s, column, WideZeroCoding(left, state[i], right, k), left, right, p);
          ++k;
        }
        // The rows from k on neither significant nor coded in this plane, lowest first.
        const uint32_t from = ((1u << rows) - 1) & ~((1u << k) - 1);
        for (uint32_t todo = ~((state[i] >> 1) | (state[i] >> 12)) & from; todo != 0; todo &= todo - 1) {
          const int j = __ffs(static_cast<int>(todo)) - 1;
          const uint32_t zc = WideZeroCoding(left, state[i], right, j);
          if (mq.Decode(zcTable[zc])) BecomeSignificant(i, j, s, column, zc, left, right, p);
        }
        state[i] = static_cast<uint16_t>(state[i] & ~kWideCodedMask);
      }
    }
  }
};

// Device part of Tier1GPUDecoder::DecodeCodeblocks for one record with the passes of D; N
// bounds the state array.
template <int N, class D, class Z>
__device__ void DecodeCodeblock(const CodeblockDeviceInfo& r, bool reversible, uint8_t* contexts, const Z* zcLLLH,
                                const Z* zcHL, const Z* zcHH, const MQDecoderState* mqTable) {
  if (r.passes <= 0 || r.width <= 0 || r.height <= 0 || r.width > 1024 || r.height > 1024) return;
  const int rowStride = r.width + 1;
  const int entries = static_cast<int>(StateEntries(r.width, r.height));
  if (entries > N) return;
  if (r.Mb < 0 || r.Mb > 31 || r.zeroBitplanes < 0 || r.stride < r.width) return;
  const Z* zcTable;
  if (r.bandType == 0 || r.bandType == 2) {
    zcTable = zcLLLH;
  } else if (r.bandType == 1) {
    zcTable = zcHL;
  } else if (r.bandType == 3) {
    zcTable = zcHH;
  } else {
    return;
  }

  typename D::Entry state[N];
  for (int i = 0; i < entries; ++i) state[i] = 0;
  for (int i = 0; i < kContexts; ++i) contexts[i] = 0;
  contexts[kContextUniform] = 46;
  contexts[kContextRunLength] = 3;
  contexts[2] = 4;

  D b;
  b.state = state;
  b.zcTable = zcTable;
  b.scTable = table_SC_contexts;
  b.coefficients = reinterpret_cast<uint32_t*>(r.coefficients);
  b.width = r.width;
  b.height = r.height;
  b.stride = r.stride;
  b.rowStride = rowStride;
  b.mq.contexts = contexts;
  b.mq.table = mqTable;
  b.mq.Init(reinterpret_cast<const uint8_t*>(r.data), r.length > 0 ? r.length : 0);

  // Samples that never become significant stay 0, whatever the buffer held. (Rows through
  // local copies: the stores could alias the fields they would otherwise be read from.)
  const int width = r.width, height = r.height;
  uint32_t* const first = b.coefficients;
  const int64_t stride = r.stride;
  for (int row = 0; row < height; ++row) {
    uint32_t* const line = first + row * stride;
    for (int column = 0; column < width; ++column) line[column] = 0;
  }

  const bool segmentation = (r.codeblockStyle & kCodeblockStyleSegmentationSymbols) != 0;
  int p = 30 - r.zeroBitplanes;
  int passes = r.passes;
  bool stopped = p < 0;
  if (!stopped) {
    b.CleanupPass(p);
    --passes;
    stopped = segmentation && !b.SegmentationSymbolOk();
  }
  while (!stopped && passes > 0 && p > 0) {
    --p;
    b.SignificancePass(p);
    if (passes < 2) break;
    b.RefinementPass(p);
    if (passes == 2) break;
    b.CleanupPass(p);
    passes -= 3;
    stopped = segmentation && !b.SegmentationSymbolOk();
  }

  const int shift = 31 - r.Mb;
  if (reversible) {
    for (int row = 0; row < height; ++row) {
      uint32_t* const line = first + row * stride;
      for (int column = 0; column < width; ++column) {
        uint32_t* w = line + column;
        const int32_t m = static_cast<int32_t>((*w & 0x7FFFFFFFu) >> shift);
        *w = static_cast<uint32_t>(*w >> 31 ? -m : m);
      }
    }
  } else {
    const float factor = r.step / static_cast<float>(1u << shift);
    for (int row = 0; row < height; ++row) {
      uint32_t* const line = first + row * stride;
      for (int column = 0; column < width; ++column) {
        uint32_t* w = line + column;
        const uint32_t word = *w;
        const float magnitude = static_cast<float>(static_cast<int32_t>(word & 0x7FFFFFFFu));
        const float v = word >> 31 ? -(magnitude * factor) : magnitude * factor;
        *w = __float_as_uint(v);
      }
    }
  }
}

// One thread per record; blocks of at most 128 threads. `unused` is never read.
template <int N>
__global__ void __launch_bounds__(kMaxThreadsPerBlock)
    kernel_DecodeCodeblocks(const CodeblockDeviceInfo* records, const void* unused, int32_t count, bool reversible) {
  (void)unused;
  __shared__ uint32_t shared_ZC_HL[256];
  VEXA_POISON_SHARED(shared_ZC_HL);
  __shared__ uint32_t shared_ZC_LL_LH[256];
  VEXA_POISON_SHARED(shared_ZC_LL_LH);
  __shared__ uint32_t shared_ZC_HH[256];
  VEXA_POISON_SHARED(shared_ZC_HH);
  __shared__ MQDecoderState shared_MQ_table[kMQStates];
  VEXA_POISON_SHARED(shared_MQ_table);
  __shared__ uint8_t shared_contexts[kMaxThreadsPerBlock * kContexts];
  VEXA_POISON_SHARED(shared_contexts);

  const int t = static_cast<int>(threadIdx.x);
  const int threads = static_cast<int>(blockDim.x);
  for (int i = t; i < 256; i += threads) {
    shared_ZC_HL[i] = table_ZC_context_HL[i];
    shared_ZC_LL_LH[i] = table_ZC_context_LL_LH[i];
    shared_ZC_HH[i] = table_ZC_context_HH[i];
  }
  for (int i = t; i < kMQStates; i += threads) shared_MQ_table[i] = MQ_table[i];
  __syncthreads();

  const int64_t g = static_cast<int64_t>(blockIdx.x) * threads + t;
  if (g >= count || t >= kMaxThreadsPerBlock) return;
  const CodeblockDeviceInfo r = records[g];
  DecodeCodeblock<N, BlockDecoder<uint32_t>>(r, reversible, shared_contexts + t * kContexts, shared_ZC_LL_LH,
                                             shared_ZC_HL, shared_ZC_HH, shared_MQ_table);
}

// The same decoding without the block's shared copies of the tables, hence without a barrier,
// over the wider state words: for devices where a block's threads are costly to synchronise
// (the CPU stand-in runs it as a plain loop over small blocks, which the cores take in turn).
template <int N>
__global__ void __launch_bounds__(kMaxThreadsPerBlock)
    kernel_DecodeCodeblocksAlone(const CodeblockDeviceInfo* records, const void* unused, int32_t count,
                                 bool reversible) {
  (void)unused;
  // Each thread's contexts in its own slice of shared memory (never shared, no barrier): the
  // state array takes the thread's whole local memory budget.
  __shared__ uint8_t shared_contexts[kMaxThreadsPerBlock * kContexts];
  VEXA_POISON_SHARED(shared_contexts);
  const int t = static_cast<int>(threadIdx.x);
  const int64_t g = static_cast<int64_t>(blockIdx.x) * blockDim.x + t;
  if (g >= count || t >= kMaxThreadsPerBlock) return;
  const CodeblockDeviceInfo r = records[g];
  DecodeCodeblock<N, WideBlockDecoder<uint8_t>>(r, reversible, shared_contexts + t * kContexts, table_ZC_context_LL_LH, table_ZC_context_HL,
                                                table_ZC_context_HH, MQ_table);
}

// The instances: 16 x 16, 32 x 32, 64 x 32 / 32 x 64, 64 x 64 (with 1024 x 4 up to 128 x 32)
// and the remaining shapes of 4096 samples (32 x 128 down to 4 x 1024). The largest needs
// 2.5 KiB of local memory per thread, which the driver reserves for every thread the device can hold.
constexpr int32_t kInstances[] = {72, 272, 536, 1048, 1288};

template <int N>
void LaunchInstance(Tier1DecoderKernels kernels, dim3 grid, dim3 block, const CodeblockDeviceInfo* records,
                    const void* passThrough, int32_t count, bool reversible, cudaStream_t stream) {
  if (kernels == Tier1DecoderKernels::Alone) {
    VEXA_RECORD_LAUNCH_BOUNDS(kernel_DecodeCodeblocksAlone<N>, kMaxThreadsPerBlock);
    VEXA_LAUNCH_FLAT(kernel_DecodeCodeblocksAlone<N>, grid, block, stream)(records, passThrough, count, reversible);
    return;
  }
  // The state arrays live in local memory, which L1 caches. Set once per instance, for this
  // kernel only; a refusal costs speed, not results, so its error is not left behind.
  static const bool preferL1 = [] {
    if (cudaFuncSetCacheConfig(kernel_DecodeCodeblocks<N>, cudaFuncCachePreferL1) != cudaSuccess) {
      (void)cudaGetLastError();
    }
    return true;
  }();
  (void)preferL1;
  VEXA_RECORD_LAUNCH_BOUNDS(kernel_DecodeCodeblocks<N>, kMaxThreadsPerBlock);
  VEXA_LAUNCH(kernel_DecodeCodeblocks<N>, grid, block, stream)(records, passThrough, count, reversible);
}

void Launch(Tier1DecoderKernels kernels, int32_t entries, dim3 grid, dim3 block, const CodeblockDeviceInfo* records,
            const void* passThrough, int32_t count, bool reversible, cudaStream_t stream) {
  switch (entries) {
    case kInstances[0]:
      return LaunchInstance<kInstances[0]>(kernels, grid, block, records, passThrough, count, reversible,
                                              stream);
    case kInstances[1]:
      return LaunchInstance<kInstances[1]>(kernels, grid, block, records, passThrough, count, reversible,
                                              stream);
    case kInstances[2]:
      return LaunchInstance<kInstances[2]>(kernels, grid, block, records, passThrough, count, reversible,
                                              stream);
    case kInstances[3]:
      return LaunchInstance<kInstances[3]>(kernels, grid, block, records, passThrough, count, reversible,
                                              stream);
    default:
      return LaunchInstance<kInstances[4]>(kernels, grid, block, records, passThrough, count, reversible,
                                              stream);
  }
}

}  // namespace tier1dec

int32_t Tier1GPUDecoder::SelectStateEntries(int32_t cbw, int32_t cbh) {
  const int64_t need = tier1dec::StateEntries(cbw, cbh);
  for (const int32_t n : tier1dec::kInstances) {
    if (need <= n) return n;
  }
  return tier1dec::kInstances[4];
}

Tier1DecoderKernels Tier1GPUDecoder::KernelsOfDevice() {
  return vexa::kCudaThreadsOnCpu ? Tier1DecoderKernels::Alone : Tier1DecoderKernels::SharedTables;
}

void Tier1GPUDecoder::DecodeCodeblocks(int32_t count, CodeblockDeviceInfo* records, void* passThrough, int32_t cbw,
                                       int32_t cbh, bool reversible, cudaStream_t stream) {
  DecodeCodeblocks(KernelsOfDevice(), count, records, passThrough, cbw, cbh, reversible, stream);
}

void Tier1GPUDecoder::DecodeCodeblocks(Tier1DecoderKernels kernels, int32_t count, CodeblockDeviceInfo* records,
                                       void* passThrough, int32_t cbw, int32_t cbh, bool reversible,
                                       cudaStream_t stream) {
  if (count <= 0) return;
  // Small blocks for the barrier-free kernel, so that a launch's blocks spread over every core.
  const int32_t most =
      kernels == Tier1DecoderKernels::Alone ? tier1dec::kAloneThreadsPerBlock : tier1dec::kMaxThreadsPerBlock;
  const int32_t block = count < most ? count : most;
  const int32_t grid = (count + block - 1) / block;
  tier1dec::Launch(kernels, SelectStateEntries(cbw, cbh), dim3(grid), dim3(block), records, passThrough, count,
                   reversible, stream);
}

cudaError_t Tier1GPUDecoder::WarmUp(int32_t count, CodeblockDeviceInfo* records, int32_t cbw, int32_t cbh,
                                    cudaStream_t stream) {
  const int32_t blocks = count > 128 ? (count + 127) / 128 : 1;
  tier1dec::Launch(KernelsOfDevice(), SelectStateEntries(cbw, cbh), dim3(blocks), dim3(128), records, nullptr, 0,
                   false, stream);
  const cudaError_t launch = cudaGetLastError();
  const cudaError_t sync = cudaStreamSynchronize(stream);
  return launch != cudaSuccess ? launch : sync;
}
