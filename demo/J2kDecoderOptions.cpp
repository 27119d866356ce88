/*
 * Reads the decoder's options on top of the common ones. A value out of range falls back to a
 * default, in some cases with a message, and parsing goes on. ParseWindow splits the window text
 * into four integers for Parse, which zeroes them all when it fails.
 */
#include "demo/J2kDecoderOptions.h"

#include <cstdio>

#include "demo/OptionArguments.h"
#include "demo/OptionMessages.h"

namespace {

int32_t NonNegativeOr(int value, int32_t defaultValue) { return value >= 0 ? value : defaultValue; }

}  // namespace

bool ParseWindow(const char* text, int32_t& width, int32_t& height, int32_t& x, int32_t& y) {
  int32_t* fields[4] = {&width, &height, &x, &y};
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    const char* end = p;
    *fields[i] = ParseLeadingInt(p, &end);
    if (end == p) return false;
    p = end;
    // Skips one separator of any kind between numbers; text after the fourth number is ignored.
    if (i < 3) {
      if (*p == '\0') return false;
      ++p;
    }
  }
  return true;
}

bool J2kDecoderOptions::Parse(int argc, char** argv) {
  if (!BaseOptions::Parse(argc, argv)) return false;

  resolutionLevels = GetOptionInt(argc, argv, "l");
  if (resolutionLevels < 0 || resolutionLevels > 17) {
    PrintOptionMessage(kResolutionLevelsMessage);
    resolutionLevels = 0;
  }

  passes = 0;
  const int bitplanes = GetOptionInt(argc, argv, "bits");
  if (bitplanes >= 0 && bitplanes <= 16) {
    // The first bit plane has one coding pass and each later one three: 4 bit planes give 10
    // passes, 16 give 46.
    if (bitplanes != 0) passes = 3 * bitplanes - 2;
  } else {
    PrintOptionMessage(kBitplanesMessage);
  }
  // Read after -bits so that a nonzero count wins: -bits 4 with -passes 20 gives 20. A count out
  // of range also discards what -bits set.
  const int passCount = GetOptionInt(argc, argv, "passes");
  if (passCount >= 0 && passCount <= 48) {
    if (passCount != 0) passes = passCount;
  } else {
    PrintOptionMessage(kPassesMessage);
    passes = 0;
  }

  memoryLimit = ParseMemoryLimit(argc, argv);
  dynamicAllocation = HasOption(argc, argv, "dynamicAllocation");
  forceTo8bits = HasOption(argc, argv, "forceTo8bits");
  decoderDiscard = HasOption(argc, argv, "discard");

  timeout = GetOptionDouble(argc, argv, "timeout", 0.0);
  if (timeout < 0.0) {
    PrintOptionMessage(kTimeoutMessage);
    timeout = 0.0;
  }

  decoderBatchSize = ParseBatchSize(argc, argv);
  tier2Threads = NonNegativeOr(GetOptionInt(argc, argv, "t2thread"), 0);
  maxTileWidth = NonNegativeOr(GetOptionInt(argc, argv, "maxTileWidth"), 0);
  maxTileHeight = NonNegativeOr(GetOptionInt(argc, argv, "maxTileHeight"), 0);
  sequentialTiles = HasOption(argc, argv, "sequentialTiles");

  const char* window = nullptr;
  windowGiven = 0;
  if (GetOptionString(argc, argv, "window", &window)) {
    if (ParseWindow(window, windowWidth, windowHeight, windowX, windowY)) {
      windowGiven = 1;
    } else {
      std::fprintf(stderr, "Incorrect -window option (-window %s)\n", window);
      // ParseWindow stores each number as it reads it, so a failed parse can leave some fields
      // set.
      windowX = windowY = windowWidth = windowHeight = 0;
    }
  }

  printBoxes = HasOption(argc, argv, "printboxes");
  printGml = HasOption(argc, argv, "printgml");
  GetOptionString(argc, argv, "outputgml", &gmlOutputPath);
  return true;
}
