// The program's common options (-i/-if, -o, sizes, threads, device, batch, trace file, ...).
//
// Text fields point into the argument vector handed to Parse (nothing is copied; Parse trims
// trailing white space of a value in place), so the vector must outlive the record and its
// copies. Copies are shallow. Every option missing from the command line takes its default
// silently; a present value that is replaced prints a message on the standard output.
#pragma once
#include <cstdint>

struct BaseOptions {
  virtual ~BaseOptions() = default;

  // False, with a message on the standard error stream, when -i/-if or -o is missing, or in folder
  // mode when -maxWidth or -maxHeight is 0. With -help or no arguments at all, sets help and
  // returns true before anything else is read.
  virtual bool Parse(int argc, char** argv);

  const char* inputPath = nullptr;   // -i, else the mask of -if
  const char* outputPath = nullptr;  // -o (a name template with "*" in folder mode)
  uint8_t folderMode = 0;            // -if given
  uint8_t async = 0;
  int32_t width = 0;   // -w: only raises maxWidth
  int32_t height = 0;  // -h: only raises maxHeight
  int32_t bits = 8;    // 8, 10, 12, 14, 16 or 32
  const char* lutPath = nullptr;
  uint8_t info = 0;
  uint8_t binfo = 0;
  uint8_t help = 0;
  uint8_t bgrOutput = 0;  // the output path ends in .bmp or .jpg: export as BGR
  uint8_t exclusive = 0;
  int32_t deviceId = 0;
  int32_t maxWidth = 0;  // compared as unsigned
  int32_t maxHeight = 0;
  int32_t surfaceFormat = 0;  // vexaSurfaceFormat_t guessed from the input path
  int32_t repeat = 1;         // >= 1
  int32_t threads = 1;        // >= 1
  int32_t readerThreads = 1;  // >= 1
  int32_t writerThreads = 1;  // >= 1
  uint8_t multiprocess = 0;
  const char* logPath = nullptr;
  uint8_t discard = 0;
  int32_t batchSize = 1;   // >= 1
  int32_t queueSize = 16;  // >= 1
  uint8_t cpu = 0;
};
