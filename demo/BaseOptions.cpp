/*
 * Fills the option record from the argument vector in one pass and stops at the first missing
 * requirement. Later steps rest on earlier ones: the formats are derived from the paths, and the
 * folder-mode check needs the size limits in their final form. A false return therefore leaves the
 * fields after that point at their previous values.
 */
#include "demo/BaseOptions.h"

#include <cstdio>
#include <cstring>

#include "demo/FileUtils.h"
#include "demo/OptionArguments.h"
#include "demo/OptionMessages.h"

namespace {

// Counts of threads, repeats and queue slots: 0 and negative values take the default.
int32_t PositiveOr(int value, int32_t defaultValue) { return value > 0 ? value : defaultValue; }

}  // namespace

bool BaseOptions::Parse(int argc, char** argv) {
  if (argc < 2 || HasOption(argc, argv, "help")) {
    help = 1;
    return true;
  }
  multiprocess = HasOption(argc, argv, "multiprocess");
  async = HasOption(argc, argv, "async");

  if (!GetOptionString(argc, argv, "i", &inputPath) && !GetOptionString(argc, argv, "if", &inputPath)) {
    std::fprintf(stderr, "Input path parameter is not found\n");
    return false;
  }
  surfaceFormat = GetSurfaceFormatFromExtension(inputPath);

  if (!GetOptionString(argc, argv, "o", &outputPath)) {
    std::fprintf(stderr, "Output file parameter is not found\n");
    return false;
  }
  bgrOutput = HasExtension(outputPath, ".bmp") || HasExtension(outputPath, ".jpg");

  folderMode = HasOption(argc, argv, "if");

  maxWidth = GetOptionInt(argc, argv, "maxWidth");
  maxHeight = GetOptionInt(argc, argv, "maxHeight");
  width = GetOptionInt(argc, argv, "w");
  height = GetOptionInt(argc, argv, "h");
  // With -maxWidth 1920, -w 4000 raises the limit to 4000 and -w 1280 leaves it at 1920.
  if (width != 0 && static_cast<uint32_t>(width) > static_cast<uint32_t>(maxWidth)) maxWidth = width;
  if (height != 0 && static_cast<uint32_t>(height) > static_cast<uint32_t>(maxHeight)) maxHeight = height;
  // Tested after the raising above, so -w and -h can stand in for missing limits.
  if (folderMode && (maxWidth == 0 || maxHeight == 0)) {
    std::fprintf(stderr, "maxWidth or maxHeight option was not set\n");
    return false;
  }

  // These counts are later cast to uint32_t, where a negative value would become a huge one;
  // -repeat -5 gives 1 here.
  repeat = PositiveOr(GetOptionInt(argc, argv, "repeat"), 1);
  threads = PositiveOr(GetOptionInt(argc, argv, "thread"), 1);
  readerThreads = PositiveOr(GetOptionInt(argc, argv, "threadR"), 1);
  writerThreads = PositiveOr(GetOptionInt(argc, argv, "threadW"), 1);

  bits = GetOptionIntOr(argc, argv, "bits", 8);
  // An unlisted depth such as 9 or 24 becomes 8, not the nearest listed one.
  if (bits != 8 && bits != 10 && bits != 12 && bits != 14 && bits != 16 && bits != 32) bits = 8;

  GetOptionString(argc, argv, "lut", &lutPath);
  deviceId = GetOptionInt(argc, argv, "d");
  exclusive = HasOption(argc, argv, "exclusive");
  info = HasOption(argc, argv, "info");
  binfo = HasOption(argc, argv, "binfo");
  GetOptionString(argc, argv, "log", &logPath);
  discard = HasOption(argc, argv, "discard");

  batchSize = ParseBatchSize(argc, argv);
  queueSize = PositiveOr(GetOptionInt(argc, argv, "queue"), 16);
  cpu = HasOption(argc, argv, "cpu");
  return true;
}
