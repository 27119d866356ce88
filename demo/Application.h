// The program's run: option parse, help, device and trace start-up, the choice between encoding
// and decoding by the paths' extensions, the run itself and the exit status.
#pragma once
#include "demo/BaseOptions.h"

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 255;

// The whole program; returns the process exit status: kExitSuccess for -help, an empty command
// line and a successful run, kExitFailure for every failure (each with its message on the
// standard error stream).
int RunApplication(int argc, char** argv);

// Parses the common options, prints the help when asked (or when the parse failed), starts the
// device and opens the trace file of -log. True means "go on"; on false, options.help tells a
// help request (success) from a failure.
bool InitApplication(int argc, char** argv, BaseOptions& options);

enum class RunMode { Encode, Decode, Refused };

// Encoding for an image in (.bmp .ppm .pgm .tif .tiff) and a .jp2/.j2k out, decoding for the
// reverse; any other pair is refused with its message on the standard error stream (the texts
// speak of the encoder's case for either direction).
RunMode ChooseRunMode(const char* inputPath, const char* outputPath);

// Closes the trace file when -log was given, after every run that got past start-up (failed ones
// too, so that their trace is complete). Returns true.
bool ShutdownApplication(const BaseOptions& options);
