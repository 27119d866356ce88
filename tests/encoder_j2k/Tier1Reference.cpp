/*
 * Both directions of the embedded block coder run through one walk, RunPasses, which visits a
 * block's samples pass by pass and asks a coder object for each binary decision. DecisionRecorder
 * answers from the true coefficients and logs labelled bytes, while DecodingCoder answers from
 * MQDecoder and rebuilds the coefficients. The walk updates its Block only with returned answers,
 * so both directions pick the same labels as long as the decisions agree. MQEncoder stands apart:
 * it turns label and decision pairs into bytes through repeated Encode calls, closed by one Flush.
 */
#include "Tier1Reference.h"

#include <algorithm>
#include <cstdlib>

namespace tier1ref {
namespace {

// Context label of significance coding, T.800 Table D.1, from the counts of significant
// horizontal (h), vertical (v) and diagonal (d) neighbours.
int SignificanceLabel(int kind, int h, int v, int d) {
  if (kind == 1) {  // HL: horizontal and vertical exchange roles
    const int t = h;
    h = v;
    v = t;
  }
  // Kinds 0 to 2 look at h first, then v, then d. An HL sample with one horizontal neighbour and
  // no others reaches here as h=0, v=1 and gets 3.
  if (kind != 3) {
    if (h == 2) return 8;
    if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
    if (v == 2) return 4;
    if (v == 1) return 3;
    return d >= 2 ? 2 : d;
  }
  // HH puts the diagonal count first: d=1 with h=1 and v=1 gives hv=2 and label 5.
  const int hv = h + v;
  if (d >= 3) return 8;
  if (d == 2) return hv >= 1 ? 7 : 6;
  if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
  return hv >= 2 ? 2 : hv;
}

// State of one block, row-major and all zero at the start. visited lasts for one bit-plane, while
// sig, neg and refined persist to the end.
struct Block {
  int w, h, kind;
  std::vector<uint8_t> sig, neg, visited, refined;
  explicit Block(int w_, int h_, int kind_)
      : w(w_), h(h_), kind(kind_), sig(w_ * h_), neg(w_ * h_), visited(w_ * h_), refined(w_ * h_) {}
  // The bounds tests must come before the indexing: neighbours outside the block count as
  // insignificant.
  bool Sig(int r, int c) const { return r >= 0 && c >= 0 && r < h && c < w && sig[r * w + c]; }
  // Signed contribution of a neighbour for sign coding.
  int Contribution(int r, int c) const {
    if (!Sig(r, c)) return 0;
    return neg[r * w + c] ? -1 : 1;
  }
  int Label(int r, int c) const {
    const int hs = Sig(r, c - 1) + Sig(r, c + 1);
    const int vs = Sig(r - 1, c) + Sig(r + 1, c);
    const int ds = Sig(r - 1, c - 1) + Sig(r - 1, c + 1) + Sig(r + 1, c - 1) + Sig(r + 1, c + 1);
    return SignificanceLabel(kind, hs, vs, ds);
  }
  bool AnyNeighbour(int r, int c) const {
    for (int dr = -1; dr <= 1; ++dr) {
      for (int dc = -1; dc <= 1; ++dc) {
        if ((dr || dc) && Sig(r + dr, c + dc)) return true;
      }
    }
    return false;
  }
  // T.800 Table D.3: sign context label (10..14 here) and the XOR bit.
  void SignContext(int r, int c, int* label, int* xorBit) const {
    int hc = Contribution(r, c - 1) + Contribution(r, c + 1);
    int vc = Contribution(r - 1, c) + Contribution(r + 1, c);
    // Two neighbours of equal sign sum to 2 or -2 and are clamped; opposite signs cancel to 0.
    hc = hc > 1 ? 1 : (hc < -1 ? -1 : hc);
    vc = vc > 1 ? 1 : (vc < -1 ? -1 : vc);
    // Mirrored patterns share a label, and the XOR bit records the flip. With only a negative left
    // neighbour, hc=-1 becomes 1, the bit is 1 and the label is 13.
    if (hc < 0 || (hc == 0 && vc < 0)) {
      hc = -hc;
      vc = -vc;
      *xorBit = 1;
    } else {
      *xorBit = 0;
    }
    // hc is now 0 or 1: (0,0) 9, (0,1) 10, (1,-1) 11, (1,0) 12, (1,1) 13 in T.800 labels.
    *label = 1 + (hc == 0 ? 9 + vc : 12 + vc);
  }
  // Must be called before refined is set for the sample, since the first refinement alone looks at
  // the neighbours.
  int RefineLabel(int r, int c) const {
    if (refined[r * w + c]) return 17;
    return AnyNeighbour(r, c) ? 16 : 15;
  }
};

// Runs the three passes of T.800 D.3 over a block; Coder supplies one binary decision per
// call (the encoder records the true bit, the decoder decodes it).
template <class Coder>
void RunPasses(Block& b, int bitplanes, int maxPasses, Coder& coder) {
  int pass = 0;
  for (int p = bitplanes - 1; p >= 0; --p) {
    // Nothing is significant in the top plane, so only the cleanup pass (type 2) runs there. Three
    // bit-planes therefore give 1 + 3 + 3 = 7 passes.
    for (int type = (p == bitplanes - 1 ? 2 : 0); type < 3; ++type) {
      if (pass++ >= maxPasses) return;
      for (int s = 0; s < b.h; s += 4) {
        for (int c = 0; c < b.w; ++c) {
          int r = s;
          // Run-length mode needs a full stripe of four rows. In a block of height 6, rows 4 and 5
          // are coded one by one.
          if (type == 2 && s + 4 <= b.h) {
            bool run = true;
            for (int k = 0; k < 4; ++k) {
              const int i = (s + k) * b.w + c;
              if (b.sig[i] || b.visited[i] || b.AnyNeighbour(s + k, c)) run = false;
            }
            if (run) {
              // Row of the first 1 bit in the column, or 4 if there is none. When decoding, Peek
              // returns 0, so this stays 4 and only the values returned by Code count.
              int trueFirst = 4;
              for (int k = 0; k < 4 && trueFirst == 4; ++k) {
                if (coder.Peek(s + k, c, p)) trueFirst = k;
              }
              const int any = coder.Code(9, trueFirst < 4 ? 1 : 0);
              if (!any) {
                for (int k = 0; k < 4; ++k) coder.Coded(s + k, c, p);
                continue;
              }
              // The row goes out as two bits, high bit first: row 2 is sent as 1, then 0.
              int first = coder.Code(18, (trueFirst >> 1) & 1) << 1;
              first |= coder.Code(18, trueFirst & 1);
              // The rows above the first 1 are now known to be 0 in this plane; the row itself is
              // reported by Significant.
              for (int k = 0; k < first; ++k) coder.Coded(s + k, c, p);
              const int rr = s + first;
              int label, x;
              b.SignContext(rr, c, &label, &x);
              // The coded bit is the sign XOR the prediction, and the second XOR restores the
              // sign: negative with x=1 codes 0, and 0 ^ 1 gives 1 again.
              const int sign = coder.Code(label, coder.Negative(rr, c) ^ x) ^ x;
              b.sig[rr * b.w + c] = 1;
              b.neg[rr * b.w + c] = static_cast<uint8_t>(sign);
              coder.Significant(rr, c, p, sign);
              // The rest of the column is coded normally. After a hit in the fourth row, r equals
              // s + 4 and the loop below does nothing.
              r = rr + 1;
            }
          }
          for (; r < s + 4 && r < b.h; ++r) {
            const int i = r * b.w + c;
            if (type == 0) {
              if (b.sig[i] || !b.AnyNeighbour(r, c)) continue;
              // Set even when the coded bit turns out 0, so that the two later passes of this
              // plane skip the sample.
              b.visited[i] = 1;
            } else if (type == 1) {
              // A sample that became significant earlier in this plane is marked visited and waits
              // for the next plane to be refined.
              if (!b.sig[i] || b.visited[i]) continue;
              coder.Refined(r, c, p, coder.Code(b.RefineLabel(r, c), coder.Peek(r, c, p)));
              b.refined[i] = 1;
              continue;
            } else if (b.sig[i] || b.visited[i]) {
              continue;
            }
            const int bit = coder.Code(b.Label(r, c), coder.Peek(r, c, p));
            coder.Coded(r, c, p);
            if (bit) {
              int label, x;
              b.SignContext(r, c, &label, &x);
              const int sign = coder.Code(label, coder.Negative(r, c) ^ x) ^ x;
              // Takes effect at once: samples later in this same pass already see it as a
              // significant neighbour.
              b.sig[i] = 1;
              b.neg[i] = static_cast<uint8_t>(sign);
              coder.Significant(r, c, p, sign);
            }
          }
        }
      }
      coder.EndPass();
      // The cleanup pass ends the plane, so the marks are cleared here and must survive the two
      // passes before it.
      if (type == 2) std::fill(b.visited.begin(), b.visited.end(), 0);
    }
  }
}


struct DecisionRecorder {
  const std::vector<int32_t>& coeffs;
  int w;
  std::vector<uint8_t> out;
  int Peek(int r, int c, int p) const { return (std::abs(coeffs[r * w + c]) >> p) & 1; }
  int Negative(int r, int c) const { return coeffs[r * w + c] < 0 ? 1 : 0; }
  int Code(int label, int d) {
    // Labels stop at 18, so a byte is at most 18 | 128 = 146 and cannot be confused with the 254
    // and 255 markers.
    out.push_back(static_cast<uint8_t>(label | (d << 7)));
    return d;
  }
  void Coded(int, int, int) {}
  void Refined(int, int, int, int) {}
  void Significant(int, int, int, int) {}
  void EndPass() { out.push_back(254); }
};

// The three tables share one index, the state of a context: the interval size to subtract, then
// the next state after a more or a less probable symbol.
const uint16_t kQe[47] = {0x5601, 0x3401, 0x1801, 0x0AC1, 0x0521, 0x0221, 0x5601, 0x5401, 0x4801, 0x3801,
                          0x3001, 0x2401, 0x1C01, 0x1601, 0x5601, 0x5401, 0x5101, 0x4801, 0x3801, 0x3401,
                          0x3001, 0x2801, 0x2401, 0x2201, 0x1C01, 0x1801, 0x1601, 0x1401, 0x1201, 0x1101,
                          0x0AC1, 0x09C1, 0x08A1, 0x0521, 0x0441, 0x02A1, 0x0221, 0x0141, 0x0111, 0x0085,
                          0x0049, 0x0025, 0x0015, 0x0009, 0x0005, 0x0001, 0x5601};
const uint8_t kNmps[47] = {1,  2,  3,  4,  5,  38, 7,  8,  9,  10, 11, 12, 13, 29, 15, 16,
                           17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32,
                           33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 45, 46};
const uint8_t kNlps[47] = {1,  6,  9,  12, 29, 33, 6,  14, 14, 14, 17, 18, 20, 21, 14, 14,
                           15, 16, 17, 18, 19, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29,
                           30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 46};

// T.800 C.3 decoder; bytes past the end read as 0xFF (a marker: 1 bits forever).
struct MQDecoder {
  // Borrowed, so the bytes must outlive the decoder.
  const uint8_t* data;
  int length;
  int bp = 0;
  uint32_t a = 0, c = 0;
  int ct = 0;
  int state[19];
  int mps[19];
  uint32_t Byte(int i) const { return i < length ? data[i] : 0xFFu; }
  void ByteIn() {
    if (Byte(bp) == 0xFF) {
      // After 0xFF, a byte above 0x8F is a marker. bp stays put, so every later call feeds eight
      // more 1 bits.
      if (Byte(bp + 1) > 0x8F) {
        c += 0xFF00;
        ct = 8;
      } else {
        ++bp;
        // A byte following 0xFF carries a stuffed bit, hence seven new bits and a shift of 9
        // instead of 8.
        c += Byte(bp) << 9;
        ct = 7;
      }
    } else {
      ++bp;
      c += Byte(bp) << 8;
      ct = 8;
    }
  }
  MQDecoder(const uint8_t* d, int n) : data(d), length(n) {
    for (int i = 0; i < 19; ++i) state[i] = mps[i] = 0;
    // These start states must equal those in the MQEncoder constructor, or the two sides drift
    // apart from the first decision.
    state[0] = 4;
    state[9] = 3;
    state[18] = 46;
    c = Byte(0) << 16;
    ByteIn();
    c <<= 7;
    // ByteIn left 8 or 7 here, so ct becomes 1 or 0; Renorm therefore tests for 0 before it
    // shifts.
    ct -= 7;
    a = 0x8000;
  }
  void Renorm() {
    do {
      if (ct == 0) ByteIn();
      a <<= 1;
      c <<= 1;
      --ct;
    } while (!(a & 0x8000));
  }
  int Decode(int cx) {
    const int i = state[cx];
    const uint32_t qe = kQe[i];
    const bool sw = i == 0 || i == 6 || i == 14;
    int d;
    a -= qe;
    if ((c >> 16) < qe) {
      // Conditional exchange: when the remaining interval is smaller than qe, the lower part
      // stands for the more probable symbol. With a=0x8000 and qe=0x5601 the rest is 0x29FF, so
      // the exchange applies.
      if (a < qe) {
        d = mps[cx];
        state[cx] = kNmps[i];
      } else {
        d = 1 - mps[cx];
        if (sw) mps[cx] = 1 - mps[cx];
        state[cx] = kNlps[i];
      }
      a = qe;
      Renorm();
    } else {
      c -= qe << 16;
      // While a keeps its top bit, neither the state nor the shift count changes.
      if (!(a & 0x8000)) {
        if (a < qe) {
          d = 1 - mps[cx];
          if (sw) mps[cx] = 1 - mps[cx];
          state[cx] = kNlps[i];
        } else {
          d = mps[cx];
          state[cx] = kNmps[i];
        }
        Renorm();
      } else {
        d = mps[cx];
      }
    }
    return d;
  }
};

struct DecodingCoder {
  MQDecoder mq;
  int w;
  Decoded& out;
  // The decoder does not know the bits: Peek is only used to form the encoder's decision,
  // which Code ignores here.
  int Peek(int, int, int) const { return 0; }
  int Negative(int, int) const { return 0; }
  int Code(int label, int) {
    const int d = mq.Decode(label);
    return d;
  }
  void Coded(int r, int c, int p) { out.lowestPlane[r * w + c] = static_cast<int8_t>(p); }
  void Refined(int r, int c, int p, int bit) {
    int32_t& v = out.coeffs[r * w + c];
    // The sample is already nonzero when refined, so its sign can be read from v. With v=-4, a 1
    // bit in plane 1 gives m = 4 | 2 = 6 and v=-6.
    const int32_t m = (v < 0 ? -v : v) | (bit << p);
    v = v < 0 ? -m : m;
    out.lowestPlane[r * w + c] = static_cast<int8_t>(p);
  }
  void Significant(int r, int c, int p, int sign) {
    int32_t& v = out.coeffs[r * w + c];
    v = (sign ? -1 : 1) * (1 << p);
    out.lowestPlane[r * w + c] = static_cast<int8_t>(p);
  }
  void EndPass() {}
};

}  // namespace

// ORs all magnitudes and counts the bits up to the highest one: 5 and -2 give 7, so 3. An empty or
// all-zero block gives 0, and RunPasses then codes no pass.
int Bitplanes(const std::vector<int32_t>& coeffs) {
  uint32_t all = 0;
  for (int32_t v : coeffs) all |= static_cast<uint32_t>(std::abs(v));
  int n = 0;
  while (all) {
    ++n;
    all >>= 1;
  }
  return n;
}

std::vector<uint8_t> EncodeDecisions(const std::vector<int32_t>& coeffs, int w, int h, int kind) {
  Block b(w, h, kind);
  DecisionRecorder rec{coeffs, w, {}};
  RunPasses(b, Bitplanes(coeffs), 1 << 30, rec);
  // Adds at least one 255. Four bytes grow to 5, five bytes grow to 9, and a block without passes
  // yields a single 255.
  do {
    rec.out.push_back(255);
  } while (rec.out.size() % 4 != 1);
  return rec.out;
}

Decoded DecodeCodeblock(const uint8_t* bytes, int length, int w, int h, int kind, int bitplanes, int passes) {
  Decoded out;
  out.coeffs.assign(static_cast<size_t>(w) * h, 0);
  out.lowestPlane.assign(static_cast<size_t>(w) * h, -1);
  Block b(w, h, kind);
  // The coder writes into out by reference, while Block separately tracks the significance used
  // for the labels.
  DecodingCoder coder{MQDecoder(bytes, length), w, out};
  RunPasses(b, bitplanes, passes, coder);
  return out;
}

MQEncoder::MQEncoder() {
  state[0] = 4;
  state[9] = 3;
  state[18] = 46;
}

void MQEncoder::ByteOut() {
  // After 0xFF only seven bits may follow, so the top bit of the next byte stays free for a carry.
  if (out.back() == 0xFF) {
    out.push_back(static_cast<uint8_t>(c >> 20));
    c &= 0xFFFFF;
    ct = 7;
  } else if (c < 0x8000000) {
    out.push_back(static_cast<uint8_t>(c >> 19));
    c &= 0x7FFFF;
    ct = 8;
  } else {
    // A carry goes into the previous byte, which is not 0xFF here, so it cannot travel further.
    // The leading 0 in out ensures there is such a byte.
    ++out.back();
    if (out.back() == 0xFF) {
      // Removes the carry bit already added above; otherwise it would reappear as the top bit of
      // the next byte.
      c &= 0x7FFFFFF;
      out.push_back(static_cast<uint8_t>(c >> 20));
      c &= 0xFFFFF;
      ct = 7;
    } else {
      out.push_back(static_cast<uint8_t>(c >> 19));
      c &= 0x7FFFF;
      ct = 8;
    }
  }
}

void MQEncoder::Renorm() {
  do {
    a <<= 1;
    c <<= 1;
    if (--ct == 0) ByteOut();
  } while (!(a & 0x8000));
}

void MQEncoder::Encode(int cx, int d) {
  const int i = state[cx];
  const uint32_t qe = kQe[i];
  a -= qe;
  if (d == mps[cx]) {
    // The more probable symbol normally takes the upper part, by adding qe to c. The swap when a <
    // qe mirrors the one in Decode.
    if (!(a & 0x8000)) {
      if (a < qe) {
        a = qe;
      } else {
        c += qe;
      }
      state[cx] = kNmps[i];
      Renorm();
    } else {
      c += qe;
    }
  } else {
    if (a < qe) {
      c += qe;
    } else {
      a = qe;
    }
    if (i == 0 || i == 6 || i == 14) mps[cx] = 1 - mps[cx];
    state[cx] = kNlps[i];
    Renorm();
  }
}

std::vector<uint8_t> MQEncoder::Flush() {
  const uint32_t temp = c + a;
  c |= 0xFFFF;
  // Picks a value with many trailing 1 bits that still lies below the end of the interval, c + a.
  if (c >= temp) c -= 0x8000;
  c <<= ct;
  ByteOut();
  c <<= ct;
  ByteOut();
  // A final 0xFF can be dropped because MQDecoder reads 0xFF past the end. Flush changes c and
  // out, so call it once, after the last Encode.
  if (out.back() == 0xFF) out.pop_back();
  return std::vector<uint8_t>(out.begin() + 1, out.end());
}

}  // namespace tier1ref
