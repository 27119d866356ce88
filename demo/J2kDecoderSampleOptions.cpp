/*
 * After the decoder's own parse, tests the print flags from most to least detailed, so
 * -printDebugInfo together with -info gives level 4.
 */
#include "demo/J2kDecoderSampleOptions.h"

#include "demo/OptionArguments.h"

bool J2kDecoderSampleOptions::Parse(int argc, char** argv) {
  if (!J2kDecoderOptions::Parse(argc, argv)) return false;
  if (HasOption(argc, argv, "printDebugInfo")) {
    informationLevel = 4;
  } else if (HasOption(argc, argv, "printCodestreamInfo")) {
    informationLevel = 3;
  } else if (HasOption(argc, argv, "printHeaderInfo")) {
    informationLevel = 2;
  } else {
    informationLevel = HasOption(argc, argv, "info") ? 1 : 0;
  }
  trace = HasOption(argc, argv, "trace");
  return true;
}
