// Messages for option values that the parses replace by their defaults, and the value parses that
// the encoder's and decoder's options share. All of these messages go to the standard output.
#pragma once
#include <cstdint>

inline constexpr const char* kBatchSizeMessage = "The specified batch size is invalid. Setting it to default.\n";
inline constexpr const char* kCompressionRatioMessage = "The specified compression ratio value is out of range.\n";
inline constexpr const char* kResolutionLevelsMessage =
    "The specified number of resolution levels is out of range. Setting it to default.\n";
inline constexpr const char* kCodeblockSizeMessage = "The specified codeblock size is invalid. Setting it to default.\n";
inline constexpr const char* kTimeoutMessage = "The specified timeout value is invalid. Setting it to default.\n";
inline constexpr const char* kMemoryLimitMessage =
    "The specified amount of memory is out of range. Setting it to default.\n";
inline constexpr const char* kBitplanesMessage =
    "The specified number of bitplanes is out of range. Setting it to default.\n";
inline constexpr const char* kPassesMessage = "The specified number of passes is out of range. Setting it to default.\n";

void PrintOptionMessage(const char* message);

// -b of every parse: below 1 becomes 1, with the batch-size message when -b was given.
int32_t ParseBatchSize(int argc, char** argv);

// -memoryLimit in MiB as bytes (64-bit); absent or negative gives 0 (no limit), negative with its
// message.
int64_t ParseMemoryLimit(int argc, char** argv);
