/*
 * Runs code-blocks through the GPU Tier-1 decoder and compares the coefficient words with those of
 * a reference decoder on the host. MakeLayout places each block inside a slightly larger band, and
 * DecodeOnDevice fills all bands with a sentinel before each kernel runs. CheckAll then takes that
 * layout and the returned words, builds the wanted words with Expected and requires exact
 * equality, with the sentinel still in place around the block. The blocks, reversible flag and
 * step given to the decode and to the check must therefore match.
 */
#include "Tier1DecoderHarness.h"

#include <gtest/gtest.h>

#include <cstring>

#include "../encoder_j2k/Tier1Reference.h"
#include "Tier1StreamBuilder.h"
#include "decoder_j2k/Tier1GPUDecoder.h"

namespace tier1dectest {

// Each block gets its own band with a margin of two columns on the left, one on the right and one
// row on top. A 4x4 block thus has a 7x5 band of 35 words, and the next band starts 35 words
// later. CheckAll relies on these same margins.
Layout MakeLayout(const std::vector<Codeblock>& blocks) {
  Layout l;
  int64_t position = 0;
  for (const Codeblock& b : blocks) {
    CodeblockBandPlacement band{};
    band.width = b.w + 3;
    band.height = b.h + 1;
    band.coefficientOffset = static_cast<int32_t>(l.words);
    // Nonzero band offsets make the decoder subtract them: the block position is absolute, and
    // only the difference of 2 and 1 is its place in the band.
    band.xOffset = 100;
    band.yOffset = 50;
    band.Mb = b.Mb;
    band.type = b.kind;
    l.words += static_cast<size_t>(band.width) * band.height;
    l.bands.push_back(band);

    CodeblockDescriptor d{};
    // A value of zero or more overrides the count, otherwise it follows from the data: Mb 10 with
    // a largest magnitude of 7 bit planes gives 3.
    d.zeroBitplanes = b.zeroBitplanes >= 0 ? b.zeroBitplanes : b.Mb - tier1ref::Bitplanes(b.coeffs);
    d.x = band.xOffset + 2;
    d.y = band.yOffset + 1;
    d.width = b.w;
    d.height = b.h;
    d.passes = b.passes;
    d.length = static_cast<int32_t>(b.bytes.size());
    d.gatherOffset = position;
    l.gather.resize(static_cast<size_t>(position + GatherPieceSize(d.length)));
    if (!b.bytes.empty()) std::memcpy(l.gather.data() + position, b.bytes.data(), b.bytes.size());
    TerminateGatherPiece(l.gather.data(), position, d.length);
    l.descriptors.push_back(d);
  }
  return l;
}

// Returns the words of the first kernel, and the second is only compared with them. The layout is
// handed out on request because CheckAll needs the band offsets.
std::vector<uint32_t> DecodeOnDevice(const std::vector<Codeblock>& blocks, bool reversible, float step, int cbw,
                                     int cbh, Layout* layoutOut) {
  Layout l = MakeLayout(blocks);
  uint8_t* dGather = nullptr;
  uint32_t* dCoeffs = nullptr;
  CodeblockDeviceInfo* dRecords = nullptr;
  const size_t n = blocks.size();
  // Exact sizes, so that the sanitizer build sees any access beyond them.
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dGather), l.gather.size()), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dCoeffs), l.words * 4), cudaSuccess);
  EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&dRecords), n * sizeof(CodeblockDeviceInfo)), cudaSuccess);
  std::vector<CodeblockDeviceInfo> records;
  for (size_t i = 0; i < n; ++i) {
    // The records carry device addresses, so both buffers must be allocated before this loop.
    records.push_back(MakeCodeblockDeviceInfo(l.descriptors[i], l.bands[i], reinterpret_cast<uint64_t>(dGather),
                                              reinterpret_cast<uint64_t>(dCoeffs), step, blocks[i].style));
  }
  cudaMemcpy(dGather, l.gather.data(), l.gather.size(), cudaMemcpyHostToDevice);
  cudaMemcpy(dRecords, records.data(), n * sizeof(CodeblockDeviceInfo), cudaMemcpyHostToDevice);
  // Both kernels of the job, each from the sentinels: they must agree word for word.
  std::vector<uint32_t> coeffs;
  for (Tier1DecoderKernels kernels : {Tier1DecoderKernels::SharedTables, Tier1DecoderKernels::Alone}) {
    // Refilling the sentinels keeps words written by the first kernel from passing as output of
    // the second.
    std::vector<uint32_t> got(l.words, kSentinel);
    cudaMemcpy(dCoeffs, got.data(), l.words * 4, cudaMemcpyHostToDevice);
    Tier1GPUDecoder::DecodeCodeblocks(kernels, static_cast<int32_t>(n), dRecords, nullptr, cbw, cbh, reversible,
                                      nullptr);
    EXPECT_EQ(cudaGetLastError(), cudaSuccess);
    // Waits for the kernel and also surfaces errors that appear only while it runs, which the
    // launch check above cannot see.
    EXPECT_EQ(cudaStreamSynchronize(nullptr), cudaSuccess);
    cudaMemcpy(got.data(), dCoeffs, l.words * 4, cudaMemcpyDeviceToHost);
    if (coeffs.empty()) {
      coeffs = std::move(got);
    } else {
      EXPECT_TRUE(got == coeffs) << "the two Tier-1 kernels differ";
    }
  }
  cudaFree(dGather);
  cudaFree(dCoeffs);
  cudaFree(dRecords);
  if (layoutOut) *layoutOut = std::move(l);
  return coeffs;
}

// Expected words of one code-block from the reference decoder's bits: magnitudes sit at bit
// plane + 31 - Mb with a half bit below the lowest decoded plane, then are shifted back
// (reversible) or scaled by step / 2^(31 - Mb) (irreversible).
std::vector<uint32_t> Expected(const Codeblock& b, bool reversible, float step) {
  const int bitplanes = tier1ref::Bitplanes(b.coeffs);
  const int passes = b.expectedPasses >= 0 ? b.expectedPasses : b.passes;
  // For a nonzero style the coefficients are encoded again without passing that style, and the
  // reference decodes this stream in place of the block's own bytes.
  const std::vector<uint8_t> plain =
      b.style == 0 ? b.bytes : tier1dectest::EncodeCodeblock(b.coeffs, b.w, b.h, b.kind);
  const tier1ref::Decoded ref = tier1ref::DecodeCodeblock(plain.data(), static_cast<int>(plain.size()), b.w, b.h,
                                                          b.kind, bitplanes, passes);
  const int s = 31 - b.Mb;
  std::vector<uint32_t> out(ref.coeffs.size());
  for (size_t i = 0; i < out.size(); ++i) {
    const int32_t v = ref.coeffs[i];
    if (v == 0) {
      out[i] = 0;
      continue;
    }
    const int lowest = ref.lowestPlane[i] + s;
    uint32_t m = static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v) << s;
    // With Mb 10, s is 21. A value of -5 decoded down to plane 0 becomes 5 << 21 plus bit 20, that
    // is 5.5: the reversible shift drops the half and gives -5, the irreversible path gives -5.5 *
    // step. If plane 1 was the lowest, a 4 gains bit 21 and comes out as 5 even when reversible.
    // The test avoids a negative shift when Mb is 31 and plane 0 was reached.
    if (lowest >= 1) m |= 1u << (lowest - 1);
    if (reversible) {
      const int32_t r = static_cast<int32_t>(m >> s);
      out[i] = static_cast<uint32_t>(v < 0 ? -r : r);
    } else {
      // Words are compared bit for bit, so the order of the float operations matters: the factor
      // is rounded first, then the product.
      const float factor = step / static_cast<float>(1u << s);
      const float magnitude = static_cast<float>(static_cast<int32_t>(m));
      const float f = v < 0 ? -(magnitude * factor) : magnitude * factor;
      std::memcpy(&out[i], &f, 4);
    }
  }
  return out;
}

// Density is the chance that a coefficient is nonzero. Each of these first draws its own bit count
// from 1 to bits, so small magnitudes are frequent too. The block must not be empty, since the
// last step picks a position modulo its size.
std::vector<int32_t> RandomCoefficients(std::mt19937& rng, int w, int h, int bits, double density) {
  std::vector<int32_t> c(static_cast<size_t>(w) * h, 0);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (auto& v : c) {
    if (u(rng) >= density) continue;
    const int top = 1 + static_cast<int>(u(rng) * bits);
    // A limit of 31 bits keeps the negation below within int32_t and avoids shifting by the full
    // word width.
    const uint32_t limit = top >= 31 ? 0x7FFFFFFFu : (1u << top) - 1u;
    uint32_t m = static_cast<uint32_t>(rng()) & limit;
    if (m == 0) m = 1;
    v = (rng() & 1) ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
  }
  // The top plane must hold a 1 bit for the bit-plane count asked for.
  const uint32_t top = bits >= 31 ? 0x7FFFFFFFu : (1u << bits) - 1u;
  c[rng() % c.size()] = static_cast<int32_t>(top);
  return c;
}

void CheckAll(const std::vector<Codeblock>& blocks, const std::vector<uint32_t>& got, const Layout& l,
              bool reversible, float step) {
  for (size_t k = 0; k < blocks.size(); ++k) {
    const Codeblock& b = blocks[k];
    const CodeblockBandPlacement& band = l.bands[k];
    // A block without passes has no expected words: its whole band must still hold the sentinel.
    const std::vector<uint32_t> want = b.passes > 0 ? Expected(b, reversible, step) : std::vector<uint32_t>();
    int mismatches = 0;
    for (int y = 0; y < band.height; ++y) {
      for (int x = 0; x < band.width; ++x) {
        const uint32_t g = got[band.coefficientOffset + static_cast<size_t>(y) * band.width + x];
        // No upper bound on y is needed, because the band ends with the last row of the block.
        const bool inside = x >= 2 && x < 2 + b.w && y >= 1 && b.passes > 0;
        const uint32_t e = inside ? want[static_cast<size_t>(y - 1) * b.w + (x - 2)] : kSentinel;
        // Reports at most three mismatches per block, so that one broken block does not flood the
        // log.
        if (g != e && mismatches++ < 3) {
          ADD_FAILURE() << "block " << k << " (" << b.w << "x" << b.h << " kind " << b.kind << " Mb " << b.Mb
                        << " passes " << b.passes << ") at " << x << "," << y << ": got " << std::hex << g
                        << " want " << e;
        }
      }
    }
  }
}

}  // namespace tier1dectest
