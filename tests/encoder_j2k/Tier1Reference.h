// Plain sequential references of the embedded block coder, written from ITU-T T.800
// Annexes C and D for the tests: an encoder that produces the decision stream the GPU
// context kernel must reproduce, and an MQ decoder with the three decoding passes that
// turns a code-block's bytes back into coefficients.
#pragma once

#include <cstdint>
#include <vector>

namespace tier1ref {

// Decision stream of a code-block of signed quantised coefficients (row-major, width w,
// height h): one byte per decision (label | decision << 7), 254 after every pass, 255
// repeated until the size is 1 modulo 4. kind 0 LL, 1 HL, 2 LH, 3 HH.
std::vector<uint8_t> EncodeDecisions(const std::vector<int32_t>& coeffs, int w, int h, int kind);

// Number of magnitude bit-planes of a code-block.
int Bitplanes(const std::vector<int32_t>& coeffs);

struct Decoded {
  std::vector<int32_t> coeffs;      // signed, with only the decoded bits
  std::vector<int8_t> lowestPlane;  // lowest bit-plane decoded for each sample (-1: none yet)
};

// Decodes `passes` coding passes of a code-block with `bitplanes` magnitude bit-planes from
// its coded bytes (the bytes after the leading byte), reading 1 bits past the end.
Decoded DecodeCodeblock(const uint8_t* bytes, int length, int w, int h, int kind, int bitplanes, int passes);

// MQ encoder of T.800 C.2 over the reference labels (0..8 zero coding, 9 run-length, 10..14
// sign, 15..17 refinement, 18 uniform) with the initial states of T.800 Table D.7. out[0] is
// the leading byte B of C.2.1; the codeword follows it.
struct MQEncoder {
  std::vector<uint8_t> out{0};
  uint32_t a = 0x8000, c = 0;
  int ct = 12;
  int state[19] = {};
  int mps[19] = {};

  MQEncoder();
  void Encode(int cx, int d);
  // Terminates the codeword (T.800 C.2.9) and returns it without the leading byte.
  std::vector<uint8_t> Flush();

 private:
  void ByteOut();
  void Renorm();
};

}  // namespace tier1ref
