#include "Tier1StreamBuilder.h"

// The encoder tests' reference coder is compiled into this program from its own source.
#include "../encoder_j2k/Tier1Reference.cpp"

namespace tier1dectest {
namespace {

// Reference labels: 0..8 zero coding, 9 run-length, 10..14 sign, 15..17 refinement,
// 18 uniform.
constexpr int kUniformLabel = 18;

struct MQEncoder {
  std::vector<uint8_t> out{0};  // out[0] is the leading byte B of T.800 C.2.1
  uint32_t a = 0x8000, c = 0;
  int ct = 12;
  int state[19] = {};
  int mps[19] = {};

  MQEncoder() {
    state[0] = 4;
    state[9] = 3;
    state[18] = 46;
  }
  uint8_t& B() { return out.back(); }
  void ByteOut() {
    if (B() == 0xFF) {
      out.push_back(static_cast<uint8_t>(c >> 20));
      c &= 0xFFFFF;
      ct = 7;
    } else if (c < 0x8000000) {
      out.push_back(static_cast<uint8_t>(c >> 19));
      c &= 0x7FFFF;
      ct = 8;
    } else {
      ++B();
      if (B() == 0xFF) {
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
  void Renorm() {
    do {
      a <<= 1;
      c <<= 1;
      if (--ct == 0) ByteOut();
    } while (!(a & 0x8000));
  }
  void Encode(int cx, int d) {
    const int i = state[cx];
    const uint32_t qe = tier1ref::kQe[i];
    if (d == mps[cx]) {
      a -= qe;
      if (!(a & 0x8000)) {
        if (a < qe) {
          a = qe;
        } else {
          c += qe;
        }
        state[cx] = tier1ref::kNmps[i];
        Renorm();
      } else {
        c += qe;
      }
    } else {
      a -= qe;
      if (a < qe) {
        c += qe;
      } else {
        a = qe;
      }
      if (i == 0 || i == 6 || i == 14) mps[cx] = 1 - mps[cx];
      state[cx] = tier1ref::kNlps[i];
      Renorm();
    }
  }
  std::vector<uint8_t> Flush() {
    const uint32_t temp = c + a;
    c |= 0xFFFF;
    if (c >= temp) c -= 0x8000;
    c <<= ct;
    ByteOut();
    c <<= ct;
    ByteOut();
    if (out.back() == 0xFF) out.pop_back();
    return std::vector<uint8_t>(out.begin() + 1, out.end());
  }
};

}  // namespace

std::vector<uint8_t> EncodeCodeblock(const std::vector<int32_t>& coeffs, int w, int h, int kind,
                                     const StreamOptions& options) {
  const std::vector<uint8_t> decisions = tier1ref::EncodeDecisions(coeffs, w, h, kind);
  MQEncoder mq;
  int pass = 0, cleanup = 0;
  for (uint8_t d : decisions) {
    if (d == 255) break;
    if (d != 254) {
      mq.Encode(d & 0x7F, d >> 7);
      continue;
    }
    if (pass % 3 == 0 && options.segmentationSymbols) {
      const int last = cleanup == options.badSymbolAfterCleanup ? 1 : 0;
      for (int bit : {1, 0, 1, last}) mq.Encode(kUniformLabel, bit);
      ++cleanup;
    }
    ++pass;
  }
  return mq.Flush();
}

}  // namespace tier1dectest
