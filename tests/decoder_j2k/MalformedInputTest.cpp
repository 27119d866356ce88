// Malformed inputs: every case ends in a defined result within bounded time and memory.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "ReaderExercise.h"

namespace {

using namespace readertest;

// A small stream using most segment kinds, in a JP2 file with most box kinds.
Bytes RichCodestream() {
  Siz s;
  s.width = 70;
  s.height = 40;
  s.tileWidth = 40;
  s.tileHeight = 40;
  s.x0 = 3;
  s.tx0 = 2;
  s.depths = {7, 7, 9};
  s.dx = {1, 2, 2};
  // Tile columns start at x = 2 and are 40 wide, so [2, 42) and [42, 82) cover the image up to x =
  // 70. That makes two tiles, the ones the tile-parts below number 0 and 1.
  Cod c;
  c.scod = 7;
  c.levels = 2;
  // One entry per resolution: two decomposition levels give three resolutions, so a change to
  // levels needs a change here.
  c.precincts = {0x55, 0x66, 0x77};
  c.layers = 2;
  c.mct = 1;
  const Bytes extra = Writer().raw(Segment(0xFF53, {1, 0, 2, 3, 3, 0, 1}))
                          .raw(Segment(0xFF5D, {2, 0x22, 0x48, 0, 0x48, 0, 0x48, 0, 0x48, 0, 0x48, 0, 0x48, 0, 0x48, 0}))
                          .raw(Segment(0xFF5F, {0, 0, 0, 2, 3, 3, 1}))
                          .raw(Segment(0xFF64, Writer().u16(1).str("note").b))
                          .raw(Segment(0xFF55, {0, 0x40, 0, 0, 0, 20})).b;
  Writer w;
  w.raw(MainHeader(s, c, extra));
  // Tile 0 is split into parts 0 and 1 of 2 with tile 1 between them, so a reader has to join
  // parts that are not adjacent.
  w.raw(TilePart(0, Writer().raw(Segment(0xFF58, {0, 1, 2})).raw(QcdSegment(2)).b, {1, 2, 3}, 0, 2));
  w.raw(TilePart(1, Segment(0xFF61, {0, 9, 9}), {4, 5}));
  w.raw(TilePart(0, Segment(0xFF5F, {0, 0, 1, 1, 3, 1, 2}), {6}, 1, 2));
  return w.u16(0xFFD9).b;
}

// Wraps the codestream above, so one input drives the box reader and then the codestream reader.
// The asoc box inside another asoc box adds nesting below the top level.
Bytes RichJp2() {
  const Bytes header = Writer().raw(Box("res ", Box("resd", Writer().u16(1).u16(1).u16(1).u16(1).u8(0).u8(0).b)))
                           .raw(Box("cdef", Writer().u16(1).u16(0).u16(0).u16(1).b)).b;
  const Bytes before = Writer().raw(Box("asoc", Writer().raw(Box("lbl ", Writer().str("l").b)).raw(Box("asoc", Box("xml ", {'x'}))).b))
                           .raw(Box("rreq", Writer().u8(1).u8(1).u8(1).u16(1).u16(3).u8(1).u16(0).b)).b;
  const Bytes after = Writer().raw(Box("uuid", Bytes(20, 3))).raw(Box("uinf", Box("url ", Writer().u32(0).str("u").b))).b;
  return Jp2(RichCodestream(), 70, 40, 3, 7, header, before, after);
}

// The baseline for the tests below: were either input rejected at an early segment, truncations
// and mutations of it would never reach the later ones. An empty string means no error.
TEST(MalformedInput, RichInputsParse) {
  EXPECT_EQ(ExerciseReaders(RichCodestream()), "");
  EXPECT_EQ(ExerciseReaders(RichJp2()), "");
}

TEST(MalformedInput, TruncationAtEveryByte) {
  for (const Bytes& full : {RichCodestream(), RichJp2()}) {
    // The bound is inclusive, so both the empty input and the complete one are run.
    for (size_t n = 0; n <= full.size(); ++n) {
      SCOPED_TRACE(n);
      ExerciseReaders(full.data(), n);  // any defined result; the sanitizers watch the reads
    }
  }
}

TEST(MalformedInput, TruncatedConformanceFiles) {
  const auto dir = SharedDir() / "conformance";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no conformance files in " << dir;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() != ".j2k" && entry.path().extension() != ".jp2") continue;
    const Bytes full = ReadFile(entry.path());
    // Every byte of the first 256 (boxes and most main headers), then 40 cut points further on.
    const size_t step = std::max<size_t>(1, full.size() / 40);
    // For a file of 100000 bytes step is 2500: n takes 0 to 255 one by one, then 256, 2756 and so
    // on to 97756.
    for (size_t n = 0; n < full.size(); n += n < 256 ? 1 : step) ExerciseReaders(full.data(), n);
  }
}

TEST(MalformedInput, HugeCountsAndSizes) {
  // An empty error means that the stream must be accepted.
  struct Case {
    const char* name;
    Bytes stream;
    const char* error;
  };
  // 0x7FFFFFF0 is 2147483632, and its square is the count in the expected message. The product
  // needs 64 bits; in 32 it would wrap.
  Siz tiles;
  tiles.width = tiles.height = 0x7FFFFFF0u;
  tiles.tileWidth = tiles.tileHeight = 1;
  // 9 x 9 tiles of 1 x 1 times 16384 components give 1327104. Neither factor is large alone; only
  // the product is refused.
  Siz components;
  components.depths.assign(16384, 7);
  components.tileWidth = 1;
  components.tileHeight = 1;
  components.width = components.height = 9;
  Siz big;
  big.width = big.height = 0x7FFFFFFFu;  // Xsiz at its largest: 2^31 - 1
  big.tileWidth = big.tileHeight = 0x7FFFFFFFu;
  // The last case writes its size segment by hand. Read as a signed 32-bit number, 0x80000000 is
  // negative, which fits the message it expects.
  const Case cases[] = {
      {"2^62 tiles", MainHeader(tiles), "Too many tiles: 4611685949707911424"},
      {"81 x 16384 tile-components", MainHeader(components), "Too many tile-components: 1327104"},
      {"largest image, one tile", Codestream(big), ""},
      {"Xsiz above 2^31", Writer().u16(0xFF4F).raw(Segment(0xFF51, Writer().u16(0).u32(0x80000000u).u32(1).u32(0).u32(0)
                                                                  .u32(1).u32(1).u32(0).u32(0).u16(1).u8(7).u8(1).u8(1).b))
                                .raw(CodSegment(Cod())).raw(QcdSegment(5)).b,
       "Non-positive size of the image"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(ErrorOf(k.stream, 2), k.error);
  }
}

// Seeded mutations of a few small streams, bounded in iterations and time.
TEST(MalformedInput, FuzzLoop) {
  std::vector<Bytes> seeds = {RichCodestream(), RichJp2(), Codestream()};
  const auto dir = SharedDir() / "conformance";
  for (const char* name : {"p0_03.j2k", "file1.jp2"})
    if (std::filesystem::exists(dir / name)) {
      Bytes b = ReadFile(dir / name);
      b.resize(std::min<size_t>(b.size(), 8192));  // headers and the first tile-parts
      seeds.push_back(std::move(b));
    }
  // The fixed seed repeats the same sequence of mutations on each run; only the number reached
  // before the deadline varies.
  std::mt19937 rng(20261219);
  const uint8_t interesting[] = {0x00, 0x01, 0x02, 0x07, 0x08, 0x0F, 0x10, 0x20, 0x7F, 0x80, 0xFE, 0xFF, 0x4F, 0x51, 0x90, 0x93};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int iterations = 0;
  for (; iterations < 10000 && std::chrono::steady_clock::now() < deadline; ++iterations) {
    Bytes b = seeds[rng() % seeds.size()];
    // Mutate within the first 1 KB, where the boxes and headers are.
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // Taken again for each edit, because an earlier one may have shortened the stream, even to
      // nothing.
      const size_t span = std::min<size_t>(b.size(), 1024);
      if (span == 0) break;
      const size_t at = rng() % span;
      switch (rng() % 5) {
        case 0: b[at] ^= static_cast<uint8_t>(1u << (rng() % 8)); break;
        case 1: b[at] = interesting[rng() % sizeof interesting]; break;
        // Removes one to eight bytes. The end is clamped to the stream: at 1000 in 1003 bytes, at
        // most three go.
        case 2: b.erase(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 8))); break;
        case 3: b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), 1 + rng() % 4, interesting[rng() % sizeof interesting]); break;
        default: b.resize(at); break;
      }
    }
    ExerciseReaders(b);
  }
  // Fails if fewer than 101 inputs were run, so a reader that became very slow on mutated input
  // shows up here.
  EXPECT_GT(iterations, 100);
  std::printf("fuzz loop: %d iterations\n", iterations);
}

}  // namespace

namespace {

using namespace readertest;

// Inputs the fuzzer found; each must end in a defined result.
TEST(MalformedInput, FuzzRegressions) {
  const auto dir = std::filesystem::path(VEXA_SOURCE_DIR) / "tests" / "decoder_j2k" / "fuzz" / "regressions";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no regression folder";
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // Every file except .md ones counts as an input, whatever its extension.
    if (entry.path().extension() == ".md") continue;
    SCOPED_TRACE(entry.path().filename().string());
    ExerciseReaders(ReadFile(entry.path()));
  }
}

}  // namespace
