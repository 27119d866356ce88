// The first codestream's image information, read before a decoder exists: one file or the first
// file of a folder mask, and the failures when there is none.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "demo/FirstImageInfo.h"
#include "demo/ImageInfoListings.h"
#include "tests/demo/ConsoleCapture.h"

namespace fs = std::filesystem;

namespace {

TEST(FirstImageInfo, FromAFileOrTheFirstFileOfAMask) {
  const fs::path dir = fs::path(VEXA_SHARED_DIR) / "conformance";
  if (!fs::exists(dir / "file1.jp2")) GTEST_SKIP() << "conformance files not found at " << dir;
  struct Case {
    std::string path;
    bool folder;
  } cases[] = {{(dir / "file1.jp2").string(), false}, {(dir / "file*.jp2").string(), true}};
  for (const Case& c : cases) {
    vexaJ2kImageInfo_t info{};
    ASSERT_EQ(ReadFirstJ2kImageInfo(c.path, c.folder, info), VEXA_OK) << c.path;
    // As opj_dump reports file1.jp2: 768 x 512, three 8-bit components.
    EXPECT_EQ(info.width, 768u) << c.path;
    EXPECT_EQ(info.height, 512u) << c.path;
    ASSERT_EQ(info.componentCount, 3) << c.path;
    EXPECT_EQ(info.components[0].bitDepth, 8) << c.path;
    FreeImageInfo(info);
  }
}

TEST(FirstImageInfo, NoFileIsAnIoError) {
  const std::string missing = (fs::temp_directory_path() / "vexa_no_such_dir" / "x.jp2").string();
  vexaJ2kImageInfo_t info{};
  auto file = CaptureConsole([&] { return ReadFirstJ2kImageInfo(missing, false, info); });
  EXPECT_EQ(file.result, VEXA_IO_ERROR);
  EXPECT_EQ(file.err, "Input image file " + missing + " has not been found!\n");
  auto mask = CaptureConsole([&] { return ReadFirstJ2kImageInfo(missing, true, info); });
  EXPECT_EQ(mask.result, VEXA_IO_ERROR);
  EXPECT_EQ(mask.err, "No input files found\n");
}

}  // namespace
