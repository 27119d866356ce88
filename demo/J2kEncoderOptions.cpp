/*
 * Reads the encoder's command-line options on top of the common ones and brings them into the form
 * the encoder parameters need. Bad values here are replaced, some with a message, and do not make
 * Parse fail; an unknown algorithm is stored as 0 and refused later by CheckEncoderRunOptions.
 * Order matters: quality depends on the algorithm, and the target size on the input size and the
 * ratio.
 */
#include "demo/J2kEncoderOptions.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "demo/FileUtils.h"
#include "demo/OptionArguments.h"
#include "demo/OptionMessages.h"

int32_t DefaultTileThreads(unsigned hardwareThreads) {
  if (hardwareThreads == 0) return 1;  // the count is unknown
  if (hardwareThreads < 4) return static_cast<int32_t>(hardwareThreads);
  return hardwareThreads == 4 ? 3 : 4;
}

bool J2kEncoderOptions::Parse(int argc, char** argv) {
  if (!BaseOptions::Parse(argc, argv)) return false;

  if (!GetOptionString(argc, argv, "a", &algorithmText)) algorithmText = "irrev";
  algorithm = std::strcmp(algorithmText, "rev") == 0 ? 1 : std::strcmp(algorithmText, "irrev") == 0 ? 2 : 0;

  // A path that is no readable file (a folder mask) has no size and so no target size.
  if (inputPath) {
    int64_t size = GetFileSize(inputPath);
    // Capped to fit 32 bits; the per-image target in DynamicParameters starts from a 64-bit size
    // instead.
    inputFileSize = size < 0 ? 0 : size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  }

  // Any algorithm other than irreversible keeps 1.0, so -q has no effect there.
  quality = 1.0f;
  if (algorithm == 2) {
    float q = static_cast<float>(GetOptionDouble(argc, argv, "q", 100.0));
    // The test is negated so that NaN also falls back to 100; 150 is accepted and gives 1.5.
    if (!(q > 0.0f && q <= 150.0f)) q = 100.0f;
    // The smallest accepted values would vanish in the product; the encoder refuses a quality of 0.
    quality = std::max(q * 0.01f, std::numeric_limits<float>::denorm_min());
  }

  compressionRatio = static_cast<float>(GetOptionDouble(argc, argv, "cr", 0.0));
  targetSize = 0;
  if (compressionRatio > 1.0f) {
    // A 3000000-byte file at 20:1 gives 150000. With a ratio above 1 the result fits 32 bits.
    targetSize = static_cast<int32_t>(std::floor(static_cast<float>(inputFileSize) / compressionRatio));
  } else {
    // The default of 0 also lands here, so the message depends on the option being present.
    if (HasOption(argc, argv, "cr")) PrintOptionMessage(kCompressionRatioMessage);
    compressionRatio = 0.0f;
  }

  const int resolutionLevels = GetOptionIntOr(argc, argv, "l", 7);
  if (resolutionLevels >= 1 && resolutionLevels <= 18) {
    // The option counts resolutions, one more than the decompositions: the default 7 gives 6.
    decompositionLevels = resolutionLevels - 1;
  } else {
    if (HasOption(argc, argv, "l")) PrintOptionMessage(kResolutionLevelsMessage);
    decompositionLevels = 6;
  }

  encoderBatchSize = ParseBatchSize(argc, argv);

  // 128 is taken as given; the encoder codes any size it has no exponent for as 32 x 32.
  const int c = GetOptionInt(argc, argv, "c");
  if (c == 8 || c == 16 || c == 32 || c == 64 || c == 128) {
    codeblockWidth = codeblockHeight = c;
  } else {
    if (HasOption(argc, argv, "c")) PrintOptionMessage(kCodeblockSizeMessage);
    codeblockWidth = codeblockHeight = 0;
  }

  tileThreads = GetOptionInt(argc, argv, "t");
  // 2 hardware threads give 2, 4 give 3 and 16 give 4.
  if (tileThreads <= 0) tileThreads = DefaultTileThreads(std::thread::hardware_concurrency());

  encoderDiscard = HasOption(argc, argv, "discard");
  noHeader = HasOption(argc, argv, "noHeader");
  noMct = HasOption(argc, argv, "nomct");

  tileWidth = GetOptionInt(argc, argv, "tileWidth");
  if (tileWidth < 0) tileWidth = 0;
  tileHeight = GetOptionInt(argc, argv, "tileHeight");
  if (tileHeight < 0) tileHeight = 0;

  tier2Threads = GetOptionIntOr(argc, argv, "tt", 1);
  if (tier2Threads <= 0) {
    tier2Threads = 1;
    if (HasOption(argc, argv, "tt")) std::printf("The specified number of threads is invalid. Setting it to %d.\n", 1);
  }

  // Reset first, so an earlier parse leaves nothing behind and other -s values mean no
  // subsampling.
  for (int32_t& factor : subsampling) factor = 1;
  const int s = GetOptionInt(argc, argv, "s");
  if (s == 420) {
    // Entries are horizontal, vertical pairs: 420 gives 1,1,2,2,2,2, while 422 gives 1,1,2,1,2,1
    // and so halves only the width of components 2 and 3.
    subsampling[2] = subsampling[3] = subsampling[4] = subsampling[5] = 2;
  } else if (s == 422) {
    subsampling[2] = subsampling[4] = 2;
  }

  outputBitdepth = GetOptionInt(argc, argv, "outputBitdepth");
  overwriteSourceBitdepth = GetOptionInt(argc, argv, "overwriteSourceBitdepth");

  timeout = static_cast<float>(GetOptionDouble(argc, argv, "timeout", 0.0));
  if (timeout < 0.0f) {
    PrintOptionMessage(kTimeoutMessage);
    timeout = 0.0f;
  }

  memoryLimit = ParseMemoryLimit(argc, argv);
  reserveSize = 0;
  dynamicAllocation = HasOption(argc, argv, "dynamicAllocation");
  sequentialTiles = HasOption(argc, argv, "sequentialTiles");
  GetOptionString(argc, argv, "comment", &comment);
  return true;
}
