// Decodes codestreams through the decoder's handle interface and the export handle, and makes
// codestreams with the independent command-line encoders (black boxes) from generated images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DecodeExercise.h"
#include "decoder_j2k/vexaDecoderJ2k.h"

namespace dectest {

// Planar image: planes[c][y * width + x].
struct Image {
  int width = 0, height = 0, components = 1, bitDepth = 8;
  std::vector<std::vector<uint16_t>> planes;
};

// Smooth gradients with noise and edges, so that every band gets coefficients.
Image MakeImage(int width, int height, int components, int bitDepth, uint32_t seed);

bool HaveTool(const char* tool);
// A fresh temporary folder for this test program.
std::string TempDir();
bool WritePnm(const std::string& path, const Image& image);
bool ReadPnm(const std::string& path, Image* image);
std::vector<uint8_t> ReadFile(const std::string& path);
// Runs a shell command with its output discarded; true on exit status 0.
bool Run(const std::string& command);

// Encodes image with tool ("opj_compress" or "grk_compress") and options into a file of the
// extension; returns its bytes (empty on failure).
std::vector<uint8_t> EncodeWithTool(const char* tool, const Image& image, const std::string& options,
                                    const std::string& extension = ".j2k");
// Decodes bytes with "opj_decompress" or "grk_decompress" (PGM/PPM output); extra options are
// appended. False when the tool failed.
bool DecodeWithTool(const char* tool, const std::vector<uint8_t>& bytes, const std::string& extension,
                    const std::string& options, Image* out);

struct DecodeOptions {
  vexaDecoderJ2kDynamicParameters_t dynamic{};
  bool useDynamic = false;
  uint8_t sequentialTiles = 0;
  uint64_t maxMemory = 0;
  uint8_t reallocation = 1;
  int32_t verbose = 0;
};

struct Decoded {
  vexaStatus_t status = VEXA_OK;  // the first failing call's status
  Image image;
  vexaDecoderJ2kReport_t report{};
};

// Predecode, Create for the stream's own size, Transform, export into host memory, Destroy.
Decoded Decode(const std::vector<uint8_t>& bytes, const DecodeOptions& options = {});

// Largest absolute difference over every sample (-1 when the shapes differ).
int MaxDifference(const Image& a, const Image& b);


}  // namespace dectest
