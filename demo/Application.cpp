#include "demo/Application.h"

#include <cstdio>

#include "core/vexaTrace.h"
#include "demo/DeviceStartup.h"
#include "demo/Drivers.h"
#include "demo/FileKinds.h"
#include "demo/Help.h"
#include "demo/J2kDecoderSampleOptions.h"
#include "demo/J2kEncoderOptions.h"
#include "demo/StatusMessages.h"

namespace {

constexpr const char* kInputFormatMessage = "Input file has unappropriate format.\nShould be pgm/ppm/bmp/tiff.\n";
constexpr const char* kOutputFormatMessage = "Output file has unappropriate format.\nShould be j2k.\n";
constexpr const char* kBothFormatsMessage =
    "Input and output file has unappropriate format.\nInput should be pgm or ppm, output should be j2k.\n";

// The driver's status as an exit status, with its message.
int ExitStatusOf(vexaStatus_t status) { return CheckStatus(status) ? kExitSuccess : kExitFailure; }

// Each mode parses its own options over the same arguments (the common ones a second time).
int RunEncoding(int argc, char** argv) {
  J2kEncoderOptions options;
  if (!options.Parse(argc, argv)) return kExitFailure;
  return ExitStatusOf(options.threads <= 1 ? RunJ2kEncoder(options) : RunJ2kEncoderAsync(options));
}

int RunDecoding(int argc, char** argv) {
  J2kDecoderSampleOptions sample;
  if (!sample.Parse(argc, argv)) return kExitFailure;
  // The information level and the trace switch are not passed on: the copy drops them.
  J2kDecoderOptions options = sample;
  return ExitStatusOf(options.threads <= 1 ? RunJ2kDecoder(options) : RunJ2kDecoderAsync(options));
}

}  // namespace

RunMode ChooseRunMode(const char* inputPath, const char* outputPath) {
  int r = CheckFileFormats(inputPath, FILE_KIND_IMAGE, outputPath, FILE_KIND_J2K);
  if (r == 0) return RunMode::Encode;
  if (r == 3) r = CheckFileFormats(inputPath, FILE_KIND_J2K, outputPath, FILE_KIND_IMAGE);
  switch (r) {
    case 0: return RunMode::Decode;
    case 1: std::fprintf(stderr, "%s", kInputFormatMessage); break;
    case 2: std::fprintf(stderr, "%s", kOutputFormatMessage); break;
    default: std::fprintf(stderr, "%s", kBothFormatsMessage); break;
  }
  return RunMode::Refused;
}

bool InitApplication(int argc, char** argv, BaseOptions& options) {
  if (!options.Parse(argc, argv) || options.help) {
    PrintHelp();
    return false;
  }
  if (!CheckStatus(InitDevice(options.deviceId))) return false;
  // A trace file that cannot be created leaves the run untraced, silently.
  if (options.logPath && vexaTraceCreate(options.logPath) == VEXA_OK) vexaTraceEnable(true);
  return true;
}

bool ShutdownApplication(const BaseOptions& options) {
  if (options.logPath) vexaTraceClose();
  return true;
}

int RunApplication(int argc, char** argv) {
  BaseOptions options;
  if (!InitApplication(argc, argv, options)) return options.help ? kExitSuccess : kExitFailure;
  int exitStatus = kExitFailure;
  switch (ChooseRunMode(options.inputPath, options.outputPath)) {
    case RunMode::Encode: exitStatus = RunEncoding(argc, argv); break;
    case RunMode::Decode: exitStatus = RunDecoding(argc, argv); break;
    case RunMode::Refused: break;
  }
  // Also after a failure: the lines this thread still holds would be lost at exit otherwise.
  ShutdownApplication(options);
  return exitStatus;
}
