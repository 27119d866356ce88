// A tile grid with band trees and host code-block tables as the Tier-1 and gathering
// stages leave them, built on the host for the Tier-2 tests; and running the independent
// decoders as black boxes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "encoder_j2k/Codeblock.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/TileGrid.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"

namespace tier2test {

struct Geometry {
  int width = 16, height = 16, components = 1;
  int tileWidth = 0, tileHeight = 0;  // 0: the whole image
  int levels = 1;
  int cbwExponent = 5, cbhExponent = 5;
  int bitDepth = 8;
  bool lossless = true;
  float quality = 50.0f;
  std::vector<int> xrsiz, yrsiz;  // empty: all 1
  bool noMCT = false;
};

Geometry MakeGeometry(int width, int height, int components, int bitDepth, int tileWidth, int tileHeight, int levels,
                      int cbwExponent, int cbhExponent, std::vector<int> xrsiz = {}, std::vector<int> yrsiz = {});

// Every code-block starts empty (no passes); tests fill in records and gathered bytes.
class Image {
 public:
  explicit Image(const Geometry& g);
  ~Image();
  TileGrid grid;
  Geometry geometry;
  std::vector<Codeblock> codeblocks;  // image-wide host table
  std::vector<int32_t> lblocks;       // all 3
  std::vector<uint8_t> gathered;      // host gather buffer

  // Leaf bands of tile t, component c, in the coder's order (LL, then HL, LH, HH from the
  // coarsest level).
  std::vector<EncoderSubband*> Bands(int t, int c);
  // Transformed plane of tile t, component c, that the band data pointers point into.
  int32_t* Plane(int t, int c) { return planes_[static_cast<size_t>(t) * grid.components + c].data(); }

 private:
  std::vector<std::vector<int32_t>> planes_;
  std::vector<int32_t> componentArrays_;
  std::vector<EncoderSubband*> roots_;
};

// Encodes the image's codestream (buffers: 1 + tiles x packets + 1 when perPacket, else 2).
std::vector<uint8_t> Encode(Image& image, bool perPacket, bool jp2, const vexaEncoderJ2kComment_t* comment = nullptr,
                            int extraGuardBits = 0);

bool HaveTool(const char* name);
std::string TempPath(const std::string& name);
void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFile(const std::string& path);
// Runs a shell command with its output kept in a log; returns the exit status.
int Run(const std::string& command, std::string* output = nullptr);

}  // namespace tier2test
