// Tier-2 reading: the subband tree, the packet-header bit reader and tag-tree decoder, and the
// tile reader on codestreams written by opj_compress and grk_compress (black boxes) and on the
// conformance streams: every packet of every tile is walked, and the header and body bytes
// found add up exactly to the tile-part bodies.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>

#include "ReaderTestUtil.h"
#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/PacketDecoder.h"
#include "decoder_j2k/PacketHeaderBitReader.h"
#include "decoder_j2k/Subband.h"
#include "decoder_j2k/TagTreeDecoder.h"

namespace {

using namespace readertest;
namespace fs = std::filesystem;


// A tree as the tile reader builds it.
std::unique_ptr<Subband> Tree(int32_t x0, int32_t y0, int32_t w, int32_t h, int32_t levels) {
  // Builds the root with the highest resolution number and splits it once per level, always
  // continuing with the node that Split returns. With 0 levels the root stays a leaf and is itself
  // the only band.
  auto root = std::make_unique<Subband>();
  root->x0 = x0;
  root->y0 = y0;
  root->width = w;
  root->height = h;
  root->resolution = levels;
  Subband* n = root.get();
  for (int32_t k = 0; k < levels; ++k) n = n->Split();
  return root;
}

// Runs f and returns the text of what it throws, either a JP2Exception or a plain string. An empty
// result means that nothing was thrown; other exception types pass through and fail the test.
std::string ErrorText(const std::function<void()>& f) {
  try {
    f();
  } catch (const JP2Exception& e) {
    return e.Message();
  } catch (const char* s) {
    return s;
  }
  return "";
}

// Low-pass bands take the even coordinates and high-pass bands the odd ones. Columns 1 to 5 hold
// two even and three odd positions, so LL is 2 wide and HL 3; columns 0 to 4 give 3 and 2. HL's
// xOffset is the width of LL.
TEST(SubbandTree, ChildGeometryFollowsOriginParity) {
  auto odd = Tree(1, 0, 5, 4, 1);
  EXPECT_EQ(odd->LL->width, 2);
  EXPECT_EQ(odd->LL->x0, 1);
  EXPECT_EQ(odd->HL->width, 3);
  EXPECT_EQ(odd->HL->x0, 0);
  EXPECT_EQ(odd->HL->xOffset, 2);
  auto even = Tree(0, 0, 5, 4, 1);
  EXPECT_EQ(even->LL->width, 3);
  EXPECT_EQ(even->HL->width, 2);
  EXPECT_EQ(even->LH->yOffset, 2);
  EXPECT_EQ(even->HH->type, 3);
  EXPECT_EQ(even->HH->gain, 2);
  EXPECT_EQ(even->HH->resolution, 1);
  EXPECT_EQ(even->LL->resolution, 0);
  EXPECT_EQ(ErrorText([&] { even->Split(); }), "Split can only be done for leaf subband in a tree");
}

// Resolution 0 is the deepest LL and the highest number is the first split, so resolution 2 of 3
// lies one LL step below the root. Band 0 is accepted only at resolution 0, bands 1 to 3 only
// above it.
TEST(SubbandTree, GetSubbandAndErrors) {
  auto t = Tree(0, 0, 64, 64, 3);
  EXPECT_EQ(t->GetSubband(0, 0), t->LL->LL->LL);
  EXPECT_EQ(t->GetSubband(3, 1), t->HL);
  EXPECT_EQ(t->GetSubband(2, 3), t->LL->HH);
  EXPECT_EQ(t->GetSubband(1, 2), t->LL->LL->LH);
  EXPECT_EQ(ErrorText([&] { t->GetSubband(2, 0); }), "Invalid subband index");
  EXPECT_EQ(ErrorText([&] { t->GetSubband(1, 4); }), "Invalid subband index");
  EXPECT_EQ(ErrorText([&] { t->GetSubband(4, 1); }), "Invalid resolution level");
  EXPECT_EQ(ErrorText([&] { t->GetSubband(-1, 0); }), "Invalid resolution level");
  auto single = Tree(0, 0, 7, 5, 0);
  EXPECT_EQ(single->GetSubband(0, 0), single.get());
}

TEST(SubbandTree, CodeblockCountsAndOffsets) {
  Subband b;
  b.x0 = 30;
  b.width = 100;
  b.y0 = 0;
  b.height = 10;
  b.codeblockWidth = 32;
  b.codeblockHeight = 32;
  // The code-block grid starts at coordinate 0, not at the band's edge. Columns 30 to 129 touch
  // cells 0 to 4, which makes 5, although 100 / 32 rounded up is only 4.
  EXPECT_EQ(b.GetCodeblocksNumber(), std::make_pair(5, 1));
  b.width = 0;
  EXPECT_EQ(b.GetCodeblocksNumber(), std::make_pair(0, 0));

  auto single = Tree(0, 0, 7, 5, 0);
  // The offset is both input and output: the band starts at 11 and its 7 x 5 words move the offset
  // on to 46.
  int32_t offset = 11;
  AssignSubbandOffsets(single.get(), offset, 7, 5, 0, 0, 0);
  EXPECT_EQ(single->coefficientOffset, 11);
  EXPECT_EQ(offset, 11 + 35);

  // Bands follow each other without gap or overlap, whatever the origin parity.
  for (int32_t x0 : {0, 1, 3}) {
    auto t = Tree(x0, x0 + 1, 37, 29, 3);
    int32_t o = 0;
    AssignSubbandOffsets(t.get(), o, 37, 29, x0, x0 + 1, 3);
    EXPECT_EQ(o, 37 * 29);
    // The expected storage order: the lowest LL, then HL, LH and HH of each resolution from the
    // deepest up. Summing the areas in this order reproduces each offset, and the total is the
    // tile's 37 * 29 = 1073 words.
    const Subband* order[] = {t->LL->LL->LL, t->LL->LL->HL, t->LL->LL->LH, t->LL->LL->HH, t->LL->HL, t->LL->LH,
                              t->LL->HH,     t->HL,         t->LH,         t->HH};
    int32_t expect = 0;
    for (const Subband* s : order) {
      EXPECT_EQ(s->coefficientOffset, expect);
      expect += s->width * s->height;
    }
  }
}

TEST(PacketHeaderBits, StuffedByteCarriesSevenBits) {
  const Bytes data = {0xFF, 0x7F, 0xA0};
  UnmanagedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  PacketHeaderBitReader bits(&s);
  EXPECT_EQ(bits.ReadBits(8), 0xFF);
  EXPECT_EQ(bits.ReadBits(7), 127);
  // 8 + 7 bits use up exactly two bytes, and the third is not fetched until a bit of it is needed.
  // Its top three bits, 101, then read as 5.
  EXPECT_EQ(s.GetPosition(), 2);
  EXPECT_EQ(bits.ReadBits(3), 5);
  // Past the end zeros are read and the stream is never overrun.
  EXPECT_EQ(bits.ReadBits(20), 0);
  // 0xA0 had five zero bits left; the other 15 are made up without moving the position past the 3
  // bytes.
  EXPECT_EQ(s.GetPosition(), 3);
}

TEST(PacketHeaderBits, HeaderEndingInFFStandsAfterStuffedByte) {
  const Bytes data = {0xFF, 0x00, 0x12};
  UnmanagedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
  PacketHeaderBitReader bits(&s);
  EXPECT_EQ(bits.ReadBits(8), 0xFF);
  // Reading the last bit of 0xFF already consumes the stuffed byte, so the position is where the
  // packet body starts even though no further bit was asked for.
  EXPECT_EQ(s.GetPosition(), 2);
}

// Independent tag-tree encoder (T.800 B.10.2) to feed the decoder.
struct TagTreeEncoder {
  int32_t w, h;
  // value[k] holds the node values of level k, with the leaves at level 0 and the root last.
  // state[k] is the lower bound already conveyed for each node, and it persists between calls.
  std::vector<std::vector<int32_t>> value, state;  // per level
  std::vector<int32_t> widths;
  TagTreeEncoder(int32_t width, int32_t height, const std::vector<int32_t>& leaves) : w(width), h(height) {
    int32_t a = w, b = h;
    value.push_back(leaves);
    widths.push_back(a);
    while (a > 1 || b > 1) {
      // Each parent covers up to 2 x 2 children and takes their minimum; odd sizes round up, so 5
      // x 7 becomes 3 x 4, 2 x 2 and finally 1 x 1.
      const int32_t na = (a + 1) / 2, nb = (b + 1) / 2;
      std::vector<int32_t> up(static_cast<size_t>(na * nb), INT32_MAX);
      for (int32_t y = 0; y < b; ++y)
        for (int32_t x = 0; x < a; ++x) up[(y / 2) * na + x / 2] = std::min(up[(y / 2) * na + x / 2], value.back()[y * a + x]);
      value.push_back(up);
      widths.push_back(na);
      a = na;
      b = nb;
    }
    for (auto& v : value) state.emplace_back(v.size(), 0);
  }
  // Marks nodes whose closing 1 bit has been written, so that it is written only once. Sized on
  // the first call to Encode.
  std::vector<std::vector<uint8_t>> known;
  // Walks from the root to the leaf and writes a 0 for each step of the bound and a 1 when the
  // value is reached, stopping at the threshold. A lone leaf of value 2 yields 0 for threshold 1,
  // 0 for 2, 1 for 3 and nothing afterwards.
  void Encode(int32_t row, int32_t col, int32_t threshold, std::vector<int>& out) {
    if (known.empty())
      for (auto& v : value) known.emplace_back(v.size(), 0);
    int32_t low = 0;
    for (int32_t k = static_cast<int32_t>(value.size()) - 1; k >= 0; --k) {
      // Shifting row and column by k gives the node of level k that covers this leaf.
      const size_t i = static_cast<size_t>((row >> k) * widths[k] + (col >> k));
      // A child is never smaller than its parent's minimum, so the bound passed down needs no bits
      // of its own.
      if (low > state[k][i]) state[k][i] = low;
      else low = state[k][i];
      while (low < threshold) {
        if (low >= value[k][i]) {
          if (!known[k][i]) {
            out.push_back(1);
            known[k][i] = 1;
          }
          break;
        }
        out.push_back(0);
        ++low;
      }
      state[k][i] = low;
    }
  }
};

// Packs bits from the top down with a stuffed byte after 0xFF: that byte takes only 7 bits, which
// leaves its top bit 0.
Bytes PackBits(const std::vector<int>& bits) {
  Bytes out;
  int n = 0, cur = 0, limit = 8;
  for (int b : bits) {
    cur = (cur << 1) | b;
    if (++n == limit) {
      out.push_back(static_cast<uint8_t>(cur));
      limit = cur == 0xFF ? 7 : 8;
      n = cur = 0;
    }
  }
  // A partial last byte is moved to the top and padded with zeros.
  if (n) out.push_back(static_cast<uint8_t>(cur << (limit - n)));
  // Provides the stuffed byte needed when the last byte is 0xFF: eight 1 bits become 0xFF, 0x00.
  // Header drops this extra byte in the other cases.
  out.push_back(0);
  return out;
}

TEST(TagTree, DecodesWhatAnIndependentEncoderWrote) {
  std::mt19937 rng(7);
  for (auto [w, h] : {std::pair{1, 1}, {3, 2}, {5, 7}, {8, 1}}) {
    std::vector<int32_t> leaves(static_cast<size_t>(w * h));
    // Values lie between 0 and 5, so every leaf has been resolved by the time the threshold
    // reaches 6.
    for (auto& v : leaves) v = static_cast<int32_t>(rng() % 6);
    TagTreeEncoder enc(w, h, leaves);
    std::vector<int> bits;
    // The bits written for a leaf depend on all earlier calls, so the decoding loop has to visit
    // thresholds and leaves in the same order.
    for (int32_t t = 1; t <= 7; ++t)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) enc.Encode(y, x, t, bits);
    const Bytes data = PackBits(bits);
    UnmanagedMemoryStream s(data.data(), static_cast<int64_t>(data.size()));
    PacketHeaderBitReader reader(&s);
    TagTreeDecoder dec;
    dec.Init(w, h);
    for (int32_t t = 1; t <= 7; ++t)
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
          const int32_t v = dec.Decode(y, x, t, reader);
          const int32_t truth = leaves[static_cast<size_t>(y * w + x)];
          // Below the threshold the value is known exactly; otherwise the decoder only knows that
          // it is at least t.
          if (truth < t) EXPECT_EQ(v, truth) << w << "x" << h << " t" << t;
          else EXPECT_GE(v, t);
        }
  }
  TagTreeDecoder bad;
  EXPECT_EQ(ErrorText([&] { bad.Init(-1, 2); }), "Negative size of the tag tree");
}
// Result of reading every tile of a codestream.
struct Walked {
  // Empty when everything added up; otherwise the refusal or failed check that ended the walk.
  std::string error;
  int32_t tilesRead = 0;
  // Counts layer contributions with at least one byte, so a walk that found only empty packets can
  // be told apart.
  int64_t codeblockContributions = 0;
};

// Reads every decodable tile and checks that the packet headers (with their SOP and EPH
// markers) and the code-block bytes cover
// each tile's packet data exactly and that every contribution lies inside the tile's data.
Walked WalkAllTiles(const Bytes& data, bool expectExactCover = true) {
  Walked w;
  Chain chain(data);
  RunChain(chain);
  if (!chain.parsed.error.empty()) {
    w.error = "chain: " + chain.parsed.error;
    return w;
  }
  CodestreamInfo* image = chain.parsed.image();
  BitStreamReader& index = *chain.parsed.index;
  BitStreamTileReader reader;
  reader.SetCodestream(&index);
  for (int32_t t = 0; t < image->tileCount; ++t) {
    // Tiles with unsupported features are passed over without an error and are not counted in
    // tilesRead.
    if (image->FindUnsupportedFeature(t)) continue;
    try {
      // Tiles are numbered row by row: with 4 tiles across, tile 6 is column 2, row 1.
      reader.SetTile(t % image->tilesX, t / image->tilesX);
    } catch (const JP2Exception& e) {
      w.error = "tile " + std::to_string(t) + ": " + e.Message();
      return w;
    } catch (const char* text) {
      w.error = "tile " + std::to_string(t) + ": " + text;
      return w;
    }
    ++w.tilesRead;
    int64_t sum = 0;
    for (int64_t h : reader.packetHeaderLengths) sum += h;
    // A contribution must lie in the packet data of one single tile-part: from its offset, over
    // its length less its header. Spanning two parts does not count as inside.
    auto inside = [&](int64_t from, int64_t n) {
      for (int32_t i = 0; i < index.tilePartsRead[t]; ++i) {
        const int64_t a = index.tilePartOffsets[t][i];
        const int64_t b = a + index.tilePartLengths[t][i] - index.tilePartHeaderLengths[t][i];
        if (from >= a && from + n <= b) return true;
      }
      return false;
    };
    for (int32_t c = 0; c < image->componentCount; ++c)
      for (auto& res : reader.codeblockTables[c])
        for (auto& band : res)
          for (auto& row : band)
            for (CodeblockInfo& u : row) {
              if (!u.included) continue;
              int32_t passes = 0;
              for (int32_t l = 0; l < u.layers; ++l) {
                // Passes are added before the byte check, because a layer may contribute passes
                // without any bytes. Such a layer has no range to test.
                passes += u.layerPasses[l];
                if (u.bytes[l] == 0) continue;
                sum += u.bytes[l];
                ++w.codeblockContributions;
                if (!inside(u.offset[l], u.bytes[l])) w.error = "contribution outside the tile's data";
              }
              if (passes != u.passes) w.error = "pass sum differs";
            }
    // What the tile's parts hold besides their headers. Packet headers and bodies must use it up
    // exactly, so a single misread length shows here.
    const int64_t d = index.tileBytes[t] - index.tileHeaderBytes[t];
    if (expectExactCover && sum != d)
      w.error = "tile " + std::to_string(t) + ": read " + std::to_string(sum) + " of " + std::to_string(d) + " bytes";
    if (!w.error.empty()) return w;
  }
  return w;
}

struct Generated {
  const char* tool;
  const char* options;
};

class Tier2Generated : public ::testing::TestWithParam<Generated> {};

// Runs the encoder on the sample image and returns the codestream. Any earlier output is removed
// first, so a failed run gives empty Bytes and not a stale file.
Bytes Generate(const Generated& g, const fs::path& dir) {
  const fs::path sample = fs::path(VEXA_SOURCE_DIR) / "samples" / "sample.ppm";
  const fs::path out = dir / "out.j2k";
  fs::remove(out);
  RunCommand(std::string(g.tool) + " -i '" + sample.string() + "' -o '" + out.string() + "' " + g.options +
      " >/dev/null 2>&1");
  return fs::exists(out) ? ReadFile(out) : Bytes{};
}

TEST_P(Tier2Generated, EveryPacketIsWalkedAndBytesAddUp) {
  const Generated g = GetParam();
  if (!fs::exists(fs::path(VEXA_SOURCE_DIR) / "samples" / "sample.ppm")) GTEST_SKIP() << "no sample image";
  if (!HaveTool(g.tool)) GTEST_SKIP() << g.tool << " is not installed";
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("vexa_t2_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes data = Generate(g, dir);
  // Removed before the assertions, so a failing one leaves no folder behind.
  fs::remove_all(dir);
  ASSERT_FALSE(data.empty()) << g.options;
  const Walked w = WalkAllTiles(data);
  EXPECT_EQ(w.error, "") << g.options;
  EXPECT_GT(w.tilesRead, 0);
  EXPECT_GT(w.codeblockContributions, 0);
}

// Between them the option strings use all five progression orders and a progression order change,
// along with several layers, precincts, tile-parts, image and tile offsets, and SOP and EPH
// markers.
INSTANTIATE_TEST_SUITE_P(
    Tools, Tier2Generated,
    ::testing::Values(
        Generated{"opj_compress", ""},
        Generated{"opj_compress", "-r 40,20,10,5 -p LRCP"},
        Generated{"opj_compress", "-r 30,10 -p RLCP -SOP -EPH"},
        Generated{"opj_compress", "-t 64,64 -TP R -SOP -EPH -p RPCL -c [64,64],[32,32] -n 4"},
        Generated{"opj_compress", "-d 3,5 -T 1,2 -t 100,70 -p PCRL -b 16,64 -r 20,8"},
        Generated{"opj_compress", "-I -r 40,20,10 -n 6 -p CPRL -t 128,128 -TP L"},
        Generated{"opj_compress", "-c [32,32],[16,16] -b 16,16 -p CPRL -q 20,24,28,32,36,40,44,48"},
        Generated{"opj_compress", "-POC T1=0,0,1,5,3,CPRL/T1=5,0,1,6,3,CPRL -r 20,10,5 -t 160,120"},
        Generated{"opj_compress", "-n 1 -b 16,16 -t 50,50 -d 7,3 -T 5,1 -p PCRL -c [16,16]"},
        Generated{"grk_compress", "-t 64,64 -S -E -p RLCP -r 20,10"},
        Generated{"grk_compress", "-t 64,64 -u R -E -p LRCP -r 20,10"},
        Generated{"grk_compress", "-d 7,9 -T 3,4 -t 77,51 -c [128,128],[64,64],[32,32] -p RPCL"},
        Generated{"grk_compress", "-I -r 30,10 -n 7 -H 1"}));

TEST(Tier2Conformance, AcceptedStreamsAreWalkedExactly) {
  const fs::path dir = SharedDir() / "conformance";
  if (!fs::exists(dir)) GTEST_SKIP() << "no conformance streams";
  int32_t walked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const fs::path p = entry.path();
    if (p.extension() != ".j2k" && p.extension() != ".jp2") continue;
    const Walked w = WalkAllTiles(ReadFile(p));
    EXPECT_EQ(w.error, "") << p.filename();
    // Adds one per file in which at least one tile was read, not one per tile.
    walked += w.tilesRead > 0;
  }
  // Skipped tiles give no error, so without this a run that read nothing would pass.
  EXPECT_GT(walked, 5);
}

// Cut and corrupted packet data end in the reader's exceptions or a clipped read, never outside
// the buffer (the chain copies the input to an exact-size buffer for the sanitizer build).
TEST(Tier2Malformed, TruncatedAndCorruptedPacketsStaySafe) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const fs::path dir = fs::temp_directory_path() / ("vexa_t2m_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes sound = Generate({"opj_compress", "-r 40,20,10 -SOP -EPH -t 160,120 -c [64,64],[32,32]"}, dir);
  fs::remove_all(dir);
  ASSERT_FALSE(sound.empty());
  // The undamaged stream has to pass first; otherwise refusals below would say nothing about the
  // damage.
  ASSERT_EQ(WalkAllTiles(sound).error, "");
  std::mt19937 rng(11);
  int32_t refused = 0;
  for (int32_t trial = 0; trial < 60; ++trial) {
    Bytes bad = sound;
    if (trial % 3 == 0) {
      // Trials 0, 3, ... 57 keep 20 to 77 percent of the stream.
      bad.resize(bad.size() * (20 + trial) / 100);
    } else {
      // The first 200 bytes are left as they are, so that the damage falls on later data; one to
      // five bytes change within a stretch of at most 40.
      const size_t from = 200 + rng() % (bad.size() - 200);
      for (int k = 0; k < 1 + trial % 5; ++k) bad[from + rng() % std::min<size_t>(40, bad.size() - from)] = static_cast<uint8_t>(rng());
    }
    // Damaged streams need not cover the tile exactly, but the range and pass-sum checks still
    // apply to what was read.
    const Walked w = WalkAllTiles(bad, false);
    refused += !w.error.empty();
  }
  EXPECT_GT(refused, 0);
}

TEST(Tier2Budget, TruncationDropsContributionsThatDoNotFit) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const fs::path dir = fs::temp_directory_path() / ("vexa_t2b_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes data = Generate({"opj_compress", "-r 40,20,10,5"}, dir);
  fs::remove_all(dir);
  ASSERT_FALSE(data.empty());
  Chain chain(data);
  vexaDecoderJ2kDynamicParameters_t dyn{};
  // Room for only a third of the stream, so that part of its four layers cannot fit.
  dyn.truncationLength = data.size() / 3;
  RunChain(chain, 3, &dyn);
  ASSERT_EQ(chain.parsed.error, "");
  BitStreamReader& index = *chain.parsed.index;
  BitStreamTileReader reader;
  reader.SetCodestream(&index);
  reader.SetTile(0, 0);
  const uint64_t budget = index.initialTileBudgets[0];
  int64_t kept = 0, dropped = 0;
  for (auto& res : reader.codeblockTables[0])
    for (auto& band : res)
      for (auto& row : band)
        for (CodeblockInfo& u : row)
          for (int32_t l = 0; l < u.layers; ++l) {
            kept += u.bytes[l];
            // Counts the layers in which an included code-block has neither bytes nor passes; a
            // contribution that is left out must lose both together.
            dropped += u.included && u.bytes[l] == 0 && u.layerPasses[l] == 0;
          }
  EXPECT_GT(dropped, 0);
  EXPECT_GT(kept, 0);
  EXPECT_LE(static_cast<uint64_t>(kept), budget);
  EXPECT_LE(index.acceptedBytes.load(), static_cast<int64_t>(index.headerBytes + 2 + budget));
}

// A small reference packet-header reader written from T.800 Annex B alone, for single-tile
// codestreams without precinct partition in LRCP or RLCP order.
namespace reference {

// Reads bits from the top down, 7 from a byte that follows 0xFF, and zeros beyond the data. It
// shares no code with the reader under test.
struct Bits {
  const Bytes& d;
  size_t pos;
  int buf = 0, left = 0;
  int Bit() {
    if (left == 0) {
      const int prev = buf;
      buf = pos < d.size() ? d[pos] : 0;
      ++pos;
      left = prev == 0xFF ? 7 : 8;
    }
    return (buf >> --left) & 1;
  }
  int Read(int n) {
    int v = 0;
    while (n-- > 0) v = (v << 1) | Bit();
    return v;
  }
  // Ends a packet header: the remaining bits are padding and are dropped, and pos is left on the
  // first byte after the header.
  void Align() {
    if (buf == 0xFF) ++pos;  // the stuffed byte after a final 0xFF (B.10.1)
    left = 0;
    buf = 0;
  }
};

struct TagTree {
  // INT32_MAX in value means not yet known; low is the bound reached so far. Both persist across
  // packets.
  std::vector<std::vector<int>> value, low;
  std::vector<int> widths;
  TagTree(int w, int h) {
    do {
      value.emplace_back(static_cast<size_t>(w * h), INT32_MAX);
      low.emplace_back(static_cast<size_t>(w * h), 0);
      widths.push_back(w);
      if (w == 1 && h == 1) break;
      w = (w + 1) / 2;
      h = (h + 1) / 2;
    } while (true);
  }
  // Refines the nodes from root to leaf up to the threshold: a 0 raises the bound, a 1 fixes the
  // value and so ends the loop. An unresolved leaf returns INT32_MAX, which callers can compare
  // directly with a layer or threshold.
  int Decode(int row, int col, int threshold, Bits& bits) {
    int lo = 0;
    for (int k = static_cast<int>(value.size()) - 1; k >= 0; --k) {
      const size_t i = static_cast<size_t>((row >> k) * widths[k] + (col >> k));
      if (lo > low[k][i]) low[k][i] = lo;
      else lo = low[k][i];
      while (lo < threshold && lo < value[k][i]) {
        if (bits.Bit()) value[k][i] = lo;
        else ++lo;
      }
      low[k][i] = lo;
    }
    return value[0][static_cast<size_t>(row * widths[0] + col)];
  }
};

struct Block {
  bool included = false;
  int zero = 0, passes = 0, lblock = 3;
  // Room for eight layers; Read refuses streams that have more.
  int bytes[8] = {};
};

struct Band {
  int cols = 0, rows = 0;
  std::vector<Block> blocks;
  // Left null for a band without code-blocks, whose loops never reach them.
  std::shared_ptr<TagTree> inclusion, zero;
};

// Both helpers round correctly for negative a, which occurs when a band offset exceeds the tile
// origin: -1 over 2 gives 0 here and -1 in FloorDivide. The divisor must be positive.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t FloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// bands[c][r][b]; returns false when the stream is not of the supported kind.
bool Read(const Bytes& d, CodestreamInfo& img, BitStreamReader& index, bool precinctsDefined,
          std::vector<std::vector<std::vector<Band>>>& bands) {
  // Without precincts and with one tile-part, each resolution is a single packet per layer and the
  // data is contiguous, which is what the walk below relies on.
  if (precinctsDefined || img.tileCount != 1 || index.tilePartsRead[0] != 1) return false;
  const TileInfo& tile = *img.tiles[0];
  if (tile.progressionOrder > 1 || !tile.poc.empty() || tile.layers > 8) return false;
  const int nc = img.componentCount;
  bands.assign(static_cast<size_t>(nc), {});
  int maxNl = 0;
  for (int c = 0; c < nc; ++c) {
    const TileComponentInfo& tc = img.TileComponent(0, c);
    const int nl = tc.levels;
    maxNl = std::max(maxNl, nl);
    const int cbw = tc.codeblockSize[0], cbh = tc.codeblockSize[1];
    bands[c].resize(static_cast<size_t>(nl) + 1);
    for (int r = 0; r <= nl; ++r) {
      bands[c][r].resize(4);
      // Resolution 0 has only band 0, the others only bands 1 to 3; the unused slots stay empty so
      // that the band number can serve as index.
      for (int b = r == 0 ? 0 : 1; b < (r == 0 ? 1 : 4); ++b) {
        // The decomposition level of the band: with 5 levels, resolutions 0 and 1 both lie at
        // level 5 and resolution 5 at level 1.
        const int n = r == 0 ? nl : nl - r + 1;
        // Bands 1 and 3 are high-pass horizontally, bands 2 and 3 vertically. With no
        // decomposition only band 0 exists, so the shift by n - 1 is never evaluated with n = 0.
        const int64_t xo = (b == 1 || b == 3) ? int64_t{1} << (n - 1) : 0;
        const int64_t yo = b >= 2 ? int64_t{1} << (n - 1) : 0;
        // Band bounds after T.800: a tile-component from 0 to 37 gives, at level 1, 19 low-pass
        // columns and ceil(36 / 2) = 18 high-pass ones.
        const int64_t bx0 = CeilDiv(tc.x0 - xo, int64_t{1} << n), bx1 = CeilDiv(tc.x1 - xo, int64_t{1} << n);
        const int64_t by0 = CeilDiv(tc.y0 - yo, int64_t{1} << n), by1 = CeilDiv(tc.y1 - yo, int64_t{1} << n);
        Band& band = bands[c][r][b];
        band.cols = bx1 > bx0 ? static_cast<int>(CeilDiv(bx1, cbw) - FloorDivide(bx0, cbw)) : 0;
        band.rows = by1 > by0 ? static_cast<int>(CeilDiv(by1, cbh) - FloorDivide(by0, cbh)) : 0;
        band.blocks.resize(static_cast<size_t>(band.cols * band.rows));
        if (!band.blocks.empty()) {
          band.inclusion = std::make_shared<TagTree>(band.cols, band.rows);
          band.zero = std::make_shared<TagTree>(band.cols, band.rows);
        }
      }
    }
  }
  size_t pos = static_cast<size_t>(index.tilePartOffsets[0][0]);
  // Reads one packet and moves pos past it. Lblock, the tag trees and the inclusion flags carry
  // over from packet to packet, so calls must follow the progression order without a gap.
  auto packet = [&](int l, int r, int c) {
    // An SOP segment is six bytes: marker, length and counter. It is skipped only where it is
    // present, as it may be missing even when announced.
    if (tile.sop && pos + 1 < d.size() && d[pos] == 0xFF && d[pos + 1] == 0x91) pos += 6;
    Bits bits{d, pos};
    // The bodies follow the whole header, so the lengths are collected first and skipped at the
    // end.
    std::vector<std::pair<Block*, int>> body;
    if (bits.Bit()) {
      for (int b = r == 0 ? 0 : 1; b < (r == 0 ? 1 : 4); ++b) {
        Band& band = bands[c][r][b];
        for (int j = 0; j < band.rows; ++j)
          for (int k = 0; k < band.cols; ++k) {
            Block& blk = band.blocks[static_cast<size_t>(j * band.cols + k)];
            bool in;
            const bool first = !blk.included;
            // Until its first inclusion a block is signalled through the tag tree, which holds the
            // layer where it first appears; after that one plain bit per packet is enough.
            if (first) in = band.inclusion->Decode(j, k, l + 1, bits) <= l;
            else in = bits.Bit();
            if (!in) continue;
            if (first) {
              blk.included = true;
              int t = 1;
              while (band.zero->Decode(j, k, t, bits) >= t) ++t;
              blk.zero = t - 1;
            }
            int np;
            if (!bits.Bit()) np = 1;
            else if (!bits.Bit()) np = 2;
            else if (int v = bits.Read(2); v < 3) np = 3 + v;
            else if (int w = bits.Read(5); w < 31) np = 6 + w;
            else np = 37 + bits.Read(7);
            blk.passes += np;
            while (bits.Bit()) ++blk.lblock;
            int lg = 0;
            while ((2 << lg) <= np) ++lg;
            blk.bytes[l] = bits.Read(blk.lblock + lg);
            body.emplace_back(&blk, blk.bytes[l]);
          }
      }
    }
    // Needed for empty packets too, whose single 0 bit still takes up a whole byte.
    bits.Align();
    pos = bits.pos;
    if (tile.eph) pos += 2;
    for (auto& e : body) pos += static_cast<size_t>(e.second);
  };
  // Order 0 runs layers outside and resolutions inside, order 1 the reverse; the loop bounds and
  // the mapping to l and r have to switch together.
  for (int a = 0; a < (tile.progressionOrder == 0 ? tile.layers : maxNl + 1); ++a)
    for (int bIdx = 0; bIdx < (tile.progressionOrder == 0 ? maxNl + 1 : tile.layers); ++bIdx)
      for (int c = 0; c < nc; ++c) {
        const int l = tile.progressionOrder == 0 ? a : bIdx, r = tile.progressionOrder == 0 ? bIdx : a;
        // A component with fewer decomposition levels has no packet at the higher resolutions.
        if (r <= img.TileComponent(0, c).levels) packet(l, r, c);
      }
  return true;
}

}  // namespace reference

class Tier2Reference : public ::testing::TestWithParam<const char*> {};

TEST_P(Tier2Reference, PassesAndZeroBitplanesAgree) {
  if (!HaveTool("opj_compress")) GTEST_SKIP() << "opj_compress is not installed";
  const fs::path dir = fs::temp_directory_path() / ("vexa_t2r_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes data = Generate({"opj_compress", GetParam()}, dir);
  fs::remove_all(dir);
  ASSERT_FALSE(data.empty());
  Chain chain(data);
  RunChain(chain);
  ASSERT_EQ(chain.parsed.error, "");
  std::vector<std::vector<std::vector<reference::Band>>> ref;
  // Walks chain.bytes, the buffer that the index offsets refer to.
  ASSERT_TRUE(reference::Read(chain.bytes, *chain.parsed.image(), *chain.parsed.index,
                                  chain.parsed.header->precinctsDefined, ref));
  BitStreamTileReader reader;
  reader.SetCodestream(chain.parsed.index.get());
  reader.SetTile(0, 0);
  int64_t compared = 0;
  for (size_t c = 0; c < ref.size(); ++c)
    for (size_t r = 0; r < ref[c].size(); ++r)
      for (size_t b = r == 0 ? 0 : 1; b < (r == 0 ? 1u : 4u); ++b) {
        const reference::Band& band = ref[c][r][b];
        const CodeblockInfoGrid& grid = reader.codeblockTables[c][r][b];
        ASSERT_EQ(grid.size(), static_cast<size_t>(band.rows));
        for (int j = 0; j < band.rows; ++j) {
          ASSERT_EQ(grid[j].size(), static_cast<size_t>(band.cols));
          for (int k = 0; k < band.cols; ++k) {
            const reference::Block& want = band.blocks[static_cast<size_t>(j * band.cols + k)];
            const CodeblockInfo& got = grid[j][k];
            ASSERT_EQ(got.included != 0, want.included) << c << " " << r << " " << b << " " << j << " " << k;
            if (!want.included) continue;
            EXPECT_EQ(got.zeroBitplanes, want.zero);
            EXPECT_EQ(got.passes, want.passes);
            for (int l = 0; l < got.layers; ++l) EXPECT_EQ(got.bytes[l], want.bytes[l]);
            ++compared;
          }
        }
      }
  // Keeps the test from passing when hardly any block was included.
  EXPECT_GT(compared, 10);
}

INSTANTIATE_TEST_SUITE_P(Streams, Tier2Reference,
                         ::testing::Values("-r 40,20,10,5", "-p RLCP -q 25,30,35 -n 3 -b 32,16 -SOP -EPH",
                                           "-d 3,5 -n 4 -r 30,15 -b 16,16", "-I -r 50,40,30,20,15,10,5,2 -n 6"));

// Hand-made single code-block codestreams (16 x 16, no decomposition, one code-block).
struct Synthetic {
  // Declared before the reader, which is given a pointer to this chain's index, so the chain is
  // destroyed after it.
  Chain chain;
  BitStreamTileReader reader;
  std::string error;
  // Builds and parses the stream, then reads its only tile. error holds the first failure of
  // either step; Block() is meaningful only once a tile has been read.
  explicit Synthetic(const Bytes& packets, uint8_t scod = 0, uint16_t layers = 2) : chain(Make(packets, scod, layers)) {
    RunChain(chain);
    error = chain.parsed.error;
    if (!error.empty()) return;
    reader.SetCodestream(chain.parsed.index.get());
    error = ErrorText([&] { reader.SetTile(0, 0); });
  }
  static Bytes Make(const Bytes& packets, uint8_t scod, uint16_t layers) {
    Siz siz;
    siz.width = siz.height = siz.tileWidth = siz.tileHeight = 16;
    Cod cod;
    cod.scod = scod;
    cod.levels = 0;
    cod.layers = layers;
    // The field stores the exponent less 2, so 2 means 16 samples and one code-block covers the
    // whole image.
    cod.xcb = cod.ycb = 2;
    return Writer().raw(MainHeader(siz, cod)).raw(TilePart(0, {}, packets)).u16(0xFFD9).b;
  }
  const CodeblockInfo& Block() { return reader.codeblockTables[0][0][0][0][0]; }
};

// Packs a header to its exact length: the spare zero byte from PackBits stays only behind 0xFF,
// where the stuffing rule requires it.
Bytes Header(const std::vector<int>& bits) {
  Bytes b = PackBits(bits);
  if (b.size() > 1 && b[b.size() - 2] != 0xFF) b.pop_back();
  return b;
}

TEST(Tier2Synthetic, PassCodewordsLengthsAndStuffing) {
  struct Case {
    std::vector<int> passBits;
    int32_t passes;
  };
  // The codewords probe the edges of the ranges: 1110 is 3 + 2 = 5, 1111 followed by 11110 is 6 +
  // 30 = 36, and sixteen 1 bits are 37 + 127 = 164.
  const Case cases[] = {{{0}, 1},
                        {{1, 0}, 2},
                        {{1, 1, 1, 0}, 5},
                        {{1, 1, 1, 1, 1, 1, 1, 1, 0}, 36},
                        {{1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, 164}};
  for (const Case& k : cases) {
    // included (tag tree value 0), zero bit-planes 0, passes, Lblock unchanged, 5 bytes.
    std::vector<int> bits = {1, 1, 1};
    bits.insert(bits.end(), k.passBits.begin(), k.passBits.end());
    bits.push_back(0);
    // The width grows with the pass count: 3 bits for 1 pass, 3 + 7 = 10 bits for 164.
    int32_t lengthBits = 3 + FloorLog2Int(k.passes);
    for (int i = lengthBits - 1; i >= 0; --i) bits.push_back((5 >> i) & 1);
    Bytes packets = Header(bits);
    const size_t headerLength = packets.size();
    packets.insert(packets.end(), {1, 2, 3, 4, 5});
    packets.push_back(0x00);  // layer 1: empty packet
    Synthetic s(packets);
    ASSERT_EQ(s.error, "") << k.passes;
    EXPECT_EQ(s.Block().passes, k.passes);
    EXPECT_EQ(s.Block().bytes[0], 5);
    EXPECT_EQ(s.Block().zeroBitplanes, 0);
    EXPECT_EQ(s.Block().offset[0], static_cast<int64_t>(s.chain.parsed.index->tilePartOffsets[0][0] + headerLength));
    EXPECT_EQ(s.reader.packetHeaderLengths, (std::vector<int64_t>{static_cast<int64_t>(headerLength), 1}));
  }
}

TEST(Tier2Synthetic, SopAndEphMarkers) {
  // Marker, segment length 4 and a packet counter of 0.
  const Bytes sop0 = {0xFF, 0x91, 0x00, 0x04, 0x00, 0x00};
  {
    // SOP before the first packet only; the empty packet still advances the counter.
    Bytes packets = sop0;
    packets.push_back(0x00);
    packets.insert(packets.end(), {0xFF, 0x91, 0x00, 0x04, 0x00, 0x01, 0x00});
    Synthetic s(packets, 2);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.reader.GetPacketDecoder()->GetPacketCounter(), 2);
    // Six bytes of SOP and one of empty packet header each: marker bytes count as header length.
    EXPECT_EQ(s.reader.packetHeaderLengths, (std::vector<int64_t>{7, 7}));
  }
  {
    Bytes packets = sop0;
    packets.insert(packets.end(), {0x00, 0x00});  // no SOP before the second packet
    Synthetic s(packets, 2);
    EXPECT_EQ(s.error, "");
    EXPECT_EQ(s.reader.packetHeaderLengths, (std::vector<int64_t>{7, 1}));
  }
  // The first packet has no SOP but still counts, so the second one should carry 1 and not the 0
  // given here.
  Bytes outOfSequence = {0x00, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x00, 0x00};
  EXPECT_EQ(Synthetic(outOfSequence, 2).error, "PacketDecoder: corrupted bitstream: SOP marker out of sequence");
  Bytes badLength = {0xFF, 0x91, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(Synthetic(badLength, 2).error, "PacketDecoder: corrupted bitstream: Corrupted SOP marker length");
  // Both empty packets are followed by 0xFF92. In the next case the second is followed by zeros,
  // which must be refused.
  Bytes withEph = {0x00, 0xFF, 0x92, 0x00, 0xFF, 0x92};
  EXPECT_EQ(Synthetic(withEph, 4).error, "");
  Bytes missingEph = {0x00, 0xFF, 0x92, 0x00, 0x00, 0x00};
  EXPECT_EQ(Synthetic(missingEph, 4).error, "PacketDecoder: corrupted bitstream: expected EPH marker");
}

TEST(Tier2Synthetic, DataBeyondTheStreamIsClippedAndStops) {
  // In order: packet not empty, block included, no zero bit-planes, one pass, Lblock unchanged.
  // The length 111 follows, which completes a single header byte.
  std::vector<int> bits = {1, 1, 1, 0, 0};
  for (int i = 2; i >= 0; --i) bits.push_back(1);  // 7 bytes announced
  Bytes packets = Header(bits);
  packets.insert(packets.end(), {1, 2});
  Synthetic s(packets, 0, 1);
  EXPECT_EQ(s.error, "");
  // The codestream ends with EOC two bytes after the data.
  EXPECT_EQ(s.Block().bytes[0], 4);
  // Reading stops at the clipped packet, before its header length is recorded.
  EXPECT_TRUE(s.reader.packetHeaderLengths.empty());
}

TEST(Tier2Synthetic, LateFirstInclusionReadsTheTagTreeUntilIncluded) {
  // Layer 0: inclusion tree says "not yet" (0); layer 1: not yet (0); layer 2: included (1).
  std::vector<int> l0 = {1, 0};
  std::vector<int> l1 = {1, 0};
  // The two earlier layers raised the tree's bound to 2, so one 1 bit now settles the first
  // inclusion at layer 2.
  std::vector<int> l2 = {1, 1, 1, 0, 0, 0, 0, 1};  // zero bit-planes 0, 1 pass, 3-bit length 1
  Bytes packets;
  for (auto* b : {&l0, &l1, &l2}) {
    Bytes h = Header(*b);
    packets.insert(packets.end(), h.begin(), h.end());
  }
  packets.push_back(0xAB);
  // Layer 3: a single inclusion bit (1), 1 pass, length 1.
  Bytes h = Header({1, 1, 0, 0, 0, 0, 1});
  packets.insert(packets.end(), h.begin(), h.end());
  packets.push_back(0xCD);
  Synthetic s(packets, 0, 4);
  ASSERT_EQ(s.error, "");
  EXPECT_EQ(s.Block().passes, 2);
  // -1 marks a layer without a contribution; the others hold the number of their packet.
  EXPECT_EQ(s.Block().packet[0], -1);
  EXPECT_EQ(s.Block().packet[2], 2);
  EXPECT_EQ(s.Block().packet[3], 3);
  EXPECT_EQ(s.Block().bytes[2], 1);
  EXPECT_EQ(s.Block().bytes[3], 1);
  EXPECT_EQ(s.chain.bytes[static_cast<size_t>(s.Block().offset[3])], 0xCD);
}

TEST(Tier2Synthetic, PrecinctLimitedCodeblocksAndDerivedQuantisation) {
  Siz siz;
  Cod cod;
  cod.scod = 1;
  cod.levels = 5;
  cod.xcb = cod.ycb = 4;  // 64 x 64 nominal
  cod.precincts.assign(6, 0x55);  // 32 x 32 precincts at every resolution
  const Bytes qcd = Segment(0xFF5C, {(2 << 5) | 1, 10 << 3, 0});  // scalar derived, epsilon0 10
  const Bytes data = Writer()
                         .u16(0xFF4F)
                         .raw(SizSegment(siz))
                         .raw(CodSegment(cod))
                         .raw(qcd)
                         .raw(TilePart(0, {}, Bytes(9, 0x00)))
                         .u16(0xFFD9)
                         .b;
  Chain chain(data);
  RunChain(chain);
  ASSERT_EQ(chain.parsed.error, "");
  BitStreamTileReader reader;
  reader.SetCodestream(chain.parsed.index.get());
  reader.SetTile(0, 0);
  Subband* root = reader.GetRoot(0);
  // Above resolution 0 a precinct covers half its size in each band, so 32 limits the nominal 64
  // to 16. Resolution 0 is not halved and keeps 32.
  EXPECT_EQ(root->GetSubband(5, 1)->codeblockWidth, 16);
  EXPECT_EQ(root->GetSubband(0, 0)->codeblockWidth, 32);
  // With derived quantisation the exponent falls by one per level above the deepest: band 1 of
  // resolution 5 has 10 - 4 = 6, and with 2 guard bits Mb is 7. The deepest LL keeps 10, which
  // gives 11.
  EXPECT_EQ(root->GetSubband(5, 1)->Mb, 2 + (10 - 4) - 1);
  EXPECT_EQ(root->GetSubband(0, 0)->Mb, 2 + 10 - 1);
  EXPECT_EQ(reader.GetPacketDecoder()->GetPrecinctsAcross(0, 5) * reader.GetPacketDecoder()->GetPrecinctsDown(0, 5), 4);
  // One packet for each of the five lower resolutions and four for the highest: the nine zero
  // bytes of the tile-part are nine empty packets.
  EXPECT_EQ(reader.GetPacketDecoder()->GetPacketCounter(), 9);
  EXPECT_EQ(reader.codeblockTables[0][5][1].size(), 2u);  // 32-high band, 16-high code-blocks
  EXPECT_EQ(ErrorText([&] { reader.SetTile(1, 0); }), "BitStreamTileReader: indices of tile are out of range");
}

}  // namespace
