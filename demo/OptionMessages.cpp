/*
 * Turns two shared option values into usable ones, printing a message when a bad one is replaced.
 */
#include "demo/OptionMessages.h"

#include <cstdio>

#include "demo/OptionArguments.h"

void PrintOptionMessage(const char* message) { std::printf("%s", message); }

int32_t ParseBatchSize(int argc, char** argv) {
  int32_t batchSize = GetOptionIntOr(argc, argv, "b", 1);
  if (batchSize >= 1) return batchSize;
  if (HasOption(argc, argv, "b")) PrintOptionMessage(kBatchSizeMessage);
  return 1;
}

int64_t ParseMemoryLimit(int argc, char** argv) {
  const int mebibytes = GetOptionInt(argc, argv, "memoryLimit");
  if (mebibytes < 0) {
    PrintOptionMessage(kMemoryLimitMessage);
    return 0;
  }
  // Widened before multiplying: 4096 MiB is 4294967296 bytes, beyond a 32-bit int.
  return static_cast<int64_t>(mebibytes) * 1048576;
}
