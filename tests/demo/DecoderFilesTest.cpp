// The files of a decoding run: codestreams loaded whole (missing files, folders, read errors),
// decoded images written by extension (with the PGM/PPM fix-up that edits only the extension) and
// the first input image's probe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "demo/BytestreamLoading.h"
#include "demo/DecodedImageFiles.h"
#include "tests/demo/ConsoleCapture.h"
#include "tests/ScratchFolder.h"

namespace fs = std::filesystem;

namespace {

// Exercises the loaders, the image writer and the probe against real files in a scratch folder.
// Write puts bytes on disk and returns the path, the function under test works on that path, and
// ReadFile fetches what was saved for an exact comparison. Both helpers use binary mode, so no
// newline translation can alter the bytes. Where the message matters, the call goes through
// CaptureConsole, which yields the status and the error text together.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class DecoderFiles : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = scratch_.path(); }
  // Creates the parent folders first, so names such as "set/a.j2k" work. The stream is a temporary
  // that closes at the end of its statement, so the file is complete before its path is returned.
  std::string Write(const std::string& name, const std::string& bytes) {
    const fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    return path.string();
  }
  ScratchFolder scratch_{"vexa_decfiles"};
  fs::path dir_;
};

TEST_F(DecoderFiles, LoadsWholeFilesIntoPinnedAndHeapMemory) {
  // The length is explicit because the bytes contain a zero, where a plain C string would end. 18
  // counts the 17 characters written here plus the literal's own terminator.
  const std::string bytes("\xff\x4f\xff\x51\0\x01 codestream", 18);
  const std::string path = Write("a.j2k", bytes);
  HostBytestream pinned;
  ASSERT_EQ(LoadBytestream(path, pinned), VEXA_OK);
  EXPECT_EQ(pinned.inputName, path);
  ASSERT_EQ(pinned.size, bytes.size());
  EXPECT_EQ(std::memcmp(pinned.data.get(), bytes.data(), bytes.size()), 0);

  Bytestream<MallocAllocator> heap;
  ASSERT_EQ(LoadBytestream(Write("empty.j2k", ""), heap), VEXA_OK);
  EXPECT_EQ(heap.size, 0u);
  // An empty file is an input like any other (the decoder refuses it), not a failed allocation.
  HostBytestream empty;
  ASSERT_EQ(LoadBytestream(Write("empty.j2k", ""), empty), VEXA_OK);
  EXPECT_EQ(empty.size, 0u);
}

TEST_F(DecoderFiles, MissingOrUnreadableInputIsAnIoErrorWithItsMessage) {
  const std::string missing = (dir_ / "none.jp2").string();
  HostBytestream stream;
  auto run = CaptureConsole([&] { return LoadBytestream(missing, stream); });
  EXPECT_EQ(run.result, VEXA_IO_ERROR);
  EXPECT_EQ(run.err, "Input image file " + missing + " has not been found!\n");
  // A folder opens but cannot be read: an error, not an exception.
  Bytestream<MallocAllocator> heap;
  auto folder = CaptureConsole([&] { return LoadBytestream(dir_.string(), heap); });
  EXPECT_EQ(folder.result, VEXA_IO_ERROR);
  EXPECT_FALSE(heap.data);
}

TEST_F(DecoderFiles, FolderLoadsInNameOrderAndAnEmptyMaskFails) {
  Write("set/b.j2k", "bb");
  Write("set/a.j2k", "a");
  Write("set/c.txt", "ccc");
  std::vector<HostBytestream> streams;
  // The files were written b before a, so this order shows sorting by name, and the mask leaves
  // c.txt out.
  ASSERT_EQ(LoadBytestreamFolder((dir_ / "set/*.j2k").string(), streams), VEXA_OK);
  ASSERT_EQ(streams.size(), 2u);
  EXPECT_EQ(fs::path(streams[0].inputName).filename(), "a.j2k");
  EXPECT_EQ(streams[1].size, 2u);
  EXPECT_TRUE(streams[1].outputName.empty());

  std::vector<HostBytestream> none;
  auto run = CaptureConsole([&] { return LoadBytestreamFolder((dir_ / "set/*.jp2").string(), none); });
  EXPECT_EQ(run.result, VEXA_IO_ERROR);
  EXPECT_EQ(run.err, "No input files found\n");
  std::string first;
  EXPECT_EQ(FirstInputPath((dir_ / "set/*.j2k").string(), true, first), VEXA_OK);
  EXPECT_EQ(fs::path(first).filename(), "a.j2k");
}

TEST_F(DecoderFiles, SavesByExtensionAndRefusesWhatCannotBeWritten) {
  // Two rows with a pitch of 8 bytes. As RGB8 a row is 2 x 3 = 6 sample bytes and 2 padding bytes,
  // the zeros, which must not reach a saved file.
  const uint8_t pixels[2 * 8] = {1, 2, 3, 4, 5, 6, 0, 0, 7, 8, 9, 10, 11, 12, 0, 0};
  struct Case {
    std::string name;
    vexaSurfaceFormat_t format;
    vexaStatus_t status;
    std::string written;  // the file that must exist afterwards ("" for none)
    std::string err;
  } cases[] = {
      {"g.pgm", VEXA_I8, VEXA_OK, "g.pgm", ""},
      {"c.ppm", VEXA_RGB8, VEXA_OK, "c.ppm", ""},
      {"c.bmp", VEXA_RGB8, VEXA_OK, "c.bmp", ""},
      {"g.tif", VEXA_I16, VEXA_OK, "g.tif", ""},
      {"c.tiff", VEXA_RGB8, VEXA_OK, "c.tiff", ""},
      {"w.bmp", VEXA_I16, VEXA_UNSUPPORTED_FORMAT, "", "BMP file is not support two byte per channel format.\n"},
      {"x.jpg", VEXA_I8, VEXA_UNSUPPORTED_FORMAT, "", "Input file has inappropriate extension\n"},
      // Only the extension changes: the folder names hold the letters the fix-up replaces.
      {"pgp/rgb.pgm", VEXA_RGB8, VEXA_OK, "pgp/rgb.ppm", "Unappropriate output file format. Set to PPM\n"},
      {"gpg/GREY.PPM", VEXA_I8, VEXA_OK, "gpg/GREY.PGM", "Unappropriate output file format. Set to PGM\n"},
      {"missing/dir/g.pgm", VEXA_I8, VEXA_IO_ERROR, "", ""},
      {"missing/dir/g.bmp", VEXA_I8, VEXA_IO_ERROR, "", "Could not save to file\n"},
  };
  // The writer does not create folders, so the two that must succeed are made here, while
  // missing/dir stays absent to provoke the I/O errors.
  fs::create_directories(dir_ / "pgp");
  fs::create_directories(dir_ / "gpg");
  for (const Case& c : cases) {
    // A fresh, writable copy for each case: the save changes the path itself when it corrects the
    // extension, and the checks below compare that changed path.
    std::string path = (dir_ / c.name).string();
    auto run = CaptureConsole([&] { return SaveDecodedImage(path, pixels, c.format, 0, 8, 2, 2); });
    EXPECT_EQ(run.result, c.status) << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    if (!c.written.empty()) {
      EXPECT_EQ(path, (dir_ / c.written).string()) << c.name;
      EXPECT_TRUE(fs::exists(path)) << c.name;
    }
  }
  // The corrected file holds the colour image: P6, 2 x 2, the rows without their padding.
  EXPECT_EQ(ReadFile(dir_ / "pgp/rgb.ppm"), std::string("P6\n2\n2\n255\n") + "\x01\x02\x03\x04\x05\x06" +
                                                "\x07\x08\x09\x0a\x0b\x0c");
}

TEST_F(DecoderFiles, SavedPnmTakesTheDecodedBitDepth) {
  const uint16_t samples[2] = {0x0123, 0x0fff};
  std::string path = (dir_ / "g12.pgm").string();
  // The bit depth of 12 sets the maximum value to 2^12 - 1 = 4095, though the samples are stored
  // in 16 bits. They are written high byte first, so 0x0123 becomes 01 23. The pitch is 2 samples
  // x 2 bytes = 4.
  ASSERT_EQ(SaveDecodedImage(path, reinterpret_cast<const uint8_t*>(samples), VEXA_I16, 12, 4, 2, 1), VEXA_OK);
  EXPECT_EQ(ReadFile(path), std::string("P5\n2\n1\n4095\n\x01\x23\x0f\xff", 16));
}

TEST_F(DecoderFiles, ProbesTheFirstImageAsSamples) {
  // A 24-bit BMP 3 x 2 (top-down): three 8-bit channels, whatever the header's bit count says.
  std::string bmp = "BM";
  // Appends the low n bytes of v, lowest first, as BMP headers need. The test on i avoids shifting
  // a 32-bit value by 32 or more, which is undefined.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) bmp.push_back(static_cast<char>(i < 4 ? v >> (8 * i) : 0));
  };
  // A row of 3 pixels takes 9 bytes, padded to 12, so two rows give the 24 bytes added to the
  // 54-byte header. The height of -2 marks the rows as top-down, and the probe must report it as
  // 2.
  put(54 + 24, 4), put(0, 4), put(54, 4), put(40, 4), put(3, 4), put(static_cast<uint32_t>(-2), 4), put(1, 2);
  put(24, 2);
  bmp.append(24, '\0');  // compression, image size, resolutions, colours: all 0
  bmp += std::string(24, '\0');
  Write("p/a.bmp", bmp);
  Write("p/b.pgm", "P5\n4 4\n255\n" + std::string(16, '\0'));
  struct Case {
    std::string path;
    bool folder;
    uint32_t width, height, channels, bits;
  } cases[] = {
      {(dir_ / "p/a.bmp").string(), false, 3, 2, 3, 8},
      {(dir_ / "p/*.pgm").string(), true, 4, 4, 1, 8},
      {(dir_ / "p/b.pgm").string(), false, 4, 4, 1, 8},
      {Write("p/c.ppm", "P6\n5 1\n1023\n" + std::string(30, '\0')), false, 5, 1, 3, 10},
  };
  // The PPM's depth comes from its maximum value: 1023 needs 10 bits. Its samples therefore take
  // two bytes each, 5 x 1 x 3 x 2 = 30.
  for (const Case& c : cases) {
    uint32_t w = 0, h = 0, channels = 0, bits = 0;
    EXPECT_EQ(ProbeFirstImage(c.path, c.folder, w, h, channels, bits), VEXA_OK) << c.path;
    EXPECT_EQ(w, c.width) << c.path;
    EXPECT_EQ(h, c.height) << c.path;
    EXPECT_EQ(channels, c.channels) << c.path;
    EXPECT_EQ(bits, c.bits) << c.path;
  }
  // An extension the probe does not read is no error, even for a file that does not exist. The
  // four values keep their sevens, hence the sum of 28.
  uint32_t w = 7, h = 7, channels = 7, bits = 7;
  EXPECT_EQ(ProbeFirstImage((dir_ / "x.raw").string(), false, w, h, channels, bits), VEXA_OK);
  EXPECT_EQ(w + h + channels + bits, 28u);
  auto run = CaptureConsole([&] { return ProbeFirstImage((dir_ / "p/*.tif").string(), true, w, h, channels, bits); });
  EXPECT_EQ(run.result, VEXA_IO_ERROR);
}

}  // namespace
