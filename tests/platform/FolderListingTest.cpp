/*
 * Checks a Windows-style file listing on a POSIX system, along with its mask matcher and a
 * performance counter. The matcher is tested on plain strings. The listing tests query a scratch
 * folder that the fixture fills with names differing in case, type and visibility.
 */
#include "platform/win/FolderListing.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/win/PerformanceCounter.h"
#include "tests/ScratchFolder.h"

namespace fs = std::filesystem;
using vexa::platform::ListFilesByMask;
using vexa::platform::MatchesWildcard;

// Masks ignore case and must cover the whole name. The last case can split its run of a's among
// the stars in many ways, which is slow for a matcher that tries them all.
TEST(Wildcard, MatchesLikeWindowsMasks) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.bmp", "a.bmp", true},       {"*.bmp", "A.BMP", true},    {"*.bmp", "a.bmpx", false},
      {"*.bmp", ".bmp", true},        {"img?.ppm", "img1.ppm", true}, {"img?.ppm", "img12.ppm", false},
      {"*", "anything", true},        {"a*b*c", "aXbYc", true},    {"a*b*c", "aXbY", false},
      {"**x", "x", true},             {"exact.pgm", "EXACT.pgm", true}, {"exact.pgm", "exact.pg", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesWildcard(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

class FolderListing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    // Created out of order; the hidden file fits *.bmp too, yet the listing must leave it out.
    for (const char* name : {"b.bmp", "a.BMP", "c.ppm", ".hidden.bmp"}) std::ofstream(dir_ / name) << "x";
    // A folder whose name fits the mask must be skipped as well.
    fs::create_directory(dir_ / "sub.bmp");
  }
  ScratchFolder scratch_{"vexa_listing"};
  fs::path dir_;
};

TEST_F(FolderListing, ListsMatchingRegularFilesSorted) {
  auto names = ListFilesByMask((dir_ / "*.bmp").string());
  EXPECT_EQ(names, (std::vector<std::string>{"a.BMP", "b.bmp"}));
}

TEST_F(FolderListing, BackslashesAndPlainNames) {
  std::string mask = dir_.string() + "\\c.PPM";
  EXPECT_EQ(ListFilesByMask(mask), (std::vector<std::string>{"c.ppm"}));
  EXPECT_TRUE(ListFilesByMask((dir_ / "missing.bmp").string()).empty());
  EXPECT_TRUE(ListFilesByMask("/nonexistent_folder_vexa/*.bmp").empty());
  // No file name follows the slash, so nothing can match.
  EXPECT_TRUE(ListFilesByMask(dir_.string() + "/").empty());
}

TEST(PerformanceCounter, IsMonotonicNanoseconds) {
  int64_t f = 0, a = 0, b = 0;
  EXPECT_TRUE(QueryPerformanceFrequency(&f));
  EXPECT_EQ(f, 1000000000LL);
  QueryPerformanceCounter(&a);
  QueryPerformanceCounter(&b);
  // Two quick reads may be equal.
  EXPECT_LE(a, b);
}
