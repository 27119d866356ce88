// Codestreams with real code-block data, decoded by the independent tools: random samples,
// the reference 5/3 transform and reference decisions, MQ-coded here (T.800 C.2), then
// this encoder's Tier-2 and codestream writer. Lossless, so the tools must give back every
// sample, whatever the tiling, code-block size, level count or subsampling.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "Tier1Reference.h"
#include "Tier2Fixture.h"
#include "WaveletReference.h"

namespace {

using tier2test::Geometry;
using tier2test::Image;

// T.800 Table C.2.
// Codes a code-block's decisions; returns the pass count and leaves the bytes in enc.
int CodeDecisions(const std::vector<uint8_t>& decisions, tier1ref::MQEncoder& enc) {
  int passes = 0;
  for (uint8_t b : decisions) {
    if (b == 255) break;
    if (b == 254) {
      ++passes;
      continue;
    }
    enc.Encode(b & 0x7F, b >> 7);
  }
  enc.Flush();
  return passes;
}

struct Case {
  const char* name;
  Geometry g;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  auto add = [&](const char* name, int w, int h, int c, int depth, int tw, int th, int levels, int cbw, int cbh,
                 std::vector<int> xr = {}, std::vector<int> yr = {}) {
    Geometry g = tier2test::MakeGeometry(w, h, c, depth, tw, th, levels, cbw, cbh, xr, yr);
    g.noMCT = true;  // components are coded as given
    cases.push_back({name, g});
  };
  add("1x1 grey", 1, 1, 1, 8, 0, 0, 0, 3, 3);
  add("17x1 grey 3 levels", 17, 1, 1, 8, 0, 0, 3, 3, 3);
  add("33x35 grey 5 levels", 33, 35, 1, 8, 0, 0, 5, 3, 4);
  add("65x63 three components, tiles 17x16", 65, 63, 3, 8, 17, 16, 2, 3, 3);
  add("34x9 1-wide last tiles, 5 levels", 34, 9, 1, 8, 11, 8, 5, 3, 3);
  add("40x40 12-bit, 64x64 code-blocks", 40, 40, 1, 12, 0, 0, 1, 6, 6);
  add("31x29 16-bit", 31, 29, 1, 16, 0, 0, 2, 4, 3);
  add("35x33 two components, second 2x2 subsampled, tiled", 35, 33, 2, 8, 16, 16, 2, 3, 3, {1, 2}, {1, 2});
  return cases;
}

// Fills the image with random samples (per component at its own size); returns them.
// extraGuardBits raises every band's Mb as the zero bit-plane scan does when some code-block
// outgrows its band's bound.
std::vector<std::vector<int32_t>> Fill(Image& image, std::mt19937& rng, int extraGuardBits = 0) {
  const Geometry& g = image.geometry;
  TileGrid& grid = image.grid;
  std::vector<std::vector<int32_t>> samples(g.components);
  std::vector<int> cw(g.components), ch(g.components);
  for (int c = 0; c < g.components; ++c) {
    cw[c] = (g.width + grid.XRsiz[c] - 1) / grid.XRsiz[c];
    ch[c] = (g.height + grid.YRsiz[c] - 1) / grid.YRsiz[c];
    samples[c].resize(static_cast<size_t>(cw[c]) * ch[c]);
    // Smooth ramps plus noise keep some code-blocks short and others long.
    for (int y = 0; y < ch[c]; ++y)
      for (int x = 0; x < cw[c]; ++x)
        samples[c][y * cw[c] + x] =
            static_cast<int32_t>(((x * 7 + y * 3) % 64 + rng() % 16) % (1u << g.bitDepth));
  }
  const int cbw = 1 << g.cbwExponent, cbh = 1 << g.cbhExponent;
  struct Pending {
    Codeblock* cb;
    size_t at;
  };
  std::vector<Pending> pending;
  std::vector<size_t> tileStart(grid.tileCount);
  for (int t = 0; t < grid.tileCount; ++t) {
    EncoderTile& tile = grid.tiles[t];
    tileStart[t] = image.gathered.size();
    for (int c = 0; c < g.components; ++c) {
      const int w = tile.componentWidths[c], h = tile.componentHeights[c];
      const int x0 = tile.componentX0[c], y0 = tile.componentY0[c];
      if (w == 0 || h == 0) continue;
      std::vector<int32_t> plane(static_cast<size_t>(w) * h);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          plane[y * w + x] = samples[c][(y0 + y) * cw[c] + x0 + x] - (1 << (g.bitDepth - 1));
      const auto coeffs = wavelet_reference::Forward53(plane, w, h, x0, y0, g.levels);
      std::copy(coeffs.begin(), coeffs.end(), image.Plane(t, c));
      for (EncoderSubband* b : image.Bands(t, c)) {
        for (int r = 0; r < b->codeblockRows; ++r) {
          for (int k = 0; k < b->codeblockColumns; ++k) {
            const int bx0 = std::max(b->x0, (b->x0 / cbw + k) * cbw) - b->x0;
            const int bx1 = std::min(b->x0 + b->width, (b->x0 / cbw + k + 1) * cbw) - b->x0;
            const int by0 = std::max(b->y0, (b->y0 / cbh + r) * cbh) - b->y0;
            const int by1 = std::min(b->y0 + b->height, (b->y0 / cbh + r + 1) * cbh) - b->y0;
            std::vector<int32_t> block;
            for (int y = by0; y < by1; ++y)
              for (int x = bx0; x < bx1; ++x) block.push_back(b->data[y * b->width + x]);
            const int j = r * b->codeblockColumns + k;
            Codeblock& cb = b->codeblocks[j];
            const int planes = tier1ref::Bitplanes(block);
            b->zeroBitplanes[j] = b->Mb + extraGuardBits - planes;
            if (planes == 0) continue;
            tier1ref::MQEncoder enc;
            cb.passes = CodeDecisions(tier1ref::EncodeDecisions(block, bx1 - bx0, by1 - by0, b->kind), enc);
            cb.length = static_cast<int32_t>(enc.out.size()) - 1;
            pending.push_back({&cb, image.gathered.size() - tileStart[t]});
            image.gathered.insert(image.gathered.end(), enc.out.begin(), enc.out.end());
          }
        }
      }
    }
  }
  // Gathered addresses are relative to the tile's offset, as the gathering stage leaves them.
  for (int t = 0; t < grid.tileCount; ++t) grid.tiles[t].gatheredOffset = static_cast<int32_t>(tileStart[t]);
  for (const Pending& p : pending) p.cb->gathered = image.gathered.data() + p.at;
  return samples;
}

// Samples of component c written by a decoder as PGX (one file per component, name_c.pgx;
// a decoder may leave the suffix out for one component): header line, then big-endian
// samples of 1 or 2 bytes.
std::vector<uint8_t> ReadPgx(const std::string& base, int c) {
  auto bytes = tier2test::ReadFile(base + "_" + std::to_string(c) + ".pgx");
  if (bytes.empty() && c == 0) bytes = tier2test::ReadFile(base + ".pgx");
  size_t eol = 0;
  while (eol < bytes.size() && bytes[eol] != '\n') ++eol;
  return bytes.size() > eol ? std::vector<uint8_t>(bytes.begin() + eol + 1, bytes.end()) : std::vector<uint8_t>{};
}

void RemovePgx(const std::string& base, int components) {
  std::remove((base + ".pgx").c_str());
  for (int c = 0; c < components; ++c) std::remove((base + "_" + std::to_string(c) + ".pgx").c_str());
}

TEST(Tier2InteropTest, LosslessStreamsDecodeExactly) {
  const bool opj = tier2test::HaveTool("opj_decompress"), grk = tier2test::HaveTool("grk_decompress");
  if (!opj && !grk) GTEST_SKIP() << "no independent decoder installed";
  std::mt19937 rng(99);
  std::vector<Case> cases = Cases();
  cases.push_back(cases[3]);
  cases.back().name = "65x63 three components, tiles 17x16, 3 guard bits";
  for (const Case& c : cases) {
    const int extraGuardBits = std::string(c.name).find("guard") != std::string::npos ? 1 : 0;
    for (bool perPacket : {true, false}) {
      Image image(c.g);
      const auto samples = Fill(image, rng, extraGuardBits);
      auto bytes = tier2test::Encode(image, perPacket, false, nullptr, extraGuardBits);
      ASSERT_FALSE(bytes.empty());
      std::vector<std::vector<uint8_t>> expected(c.g.components);
      for (int k = 0; k < c.g.components; ++k) {
        for (int32_t v : samples[k]) {
          if (c.g.bitDepth > 8) expected[k].push_back(static_cast<uint8_t>(v >> 8));
          expected[k].push_back(static_cast<uint8_t>(v));
        }
      }
      const std::string in = tier2test::TempPath("real.j2k"), out = tier2test::TempPath("real");
      const std::string what = std::string(c.name) + (perPacket ? ", per-packet" : ", single buffer");
      std::string log;
      if (opj) {
        tier2test::WriteFile(in, bytes);
        ASSERT_EQ(tier2test::Run("opj_decompress -i " + in + " -o " + out + ".pgx", &log), 0) << what << "\n" << log;
        for (int k = 0; k < c.g.components; ++k) EXPECT_TRUE(ReadPgx(out, k) == expected[k]) << "opj " << what << " component " << k;
        RemovePgx(out, c.g.components);
      }
      if (grk) {
        tier2test::WriteFile(in, bytes);
        ASSERT_EQ(tier2test::Run("grk_decompress -H 1 -i " + in + " -o " + out + ".pgx", &log), 0) << what << "\n" << log;
        for (int k = 0; k < c.g.components; ++k) EXPECT_TRUE(ReadPgx(out, k) == expected[k]) << "grk " << what << " component " << k;
        RemovePgx(out, c.g.components);
      }
      std::remove(in.c_str());
    }
  }
}

}  // namespace
