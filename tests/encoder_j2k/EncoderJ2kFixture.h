// Encodes host images through the encoder's handle interface from a device surface, and
// decodes the results with the independent command-line decoders (black boxes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/DeviceSurfaceBuffer.h"
#include "encoder_j2k/vexaEncoderJ2k.h"

namespace enctest {

// Planar host image: planes[c][y * width + x], samples below 2^bitDepth.
struct HostImage {
  int width = 0, height = 0, components = 1, bitDepth = 8;
  std::vector<std::vector<uint16_t>> planes;
};

HostImage NaturalImage(int w, int h, int components, int bitDepth, uint32_t seed);
HostImage NoiseImage(int w, int h, int components, int bitDepth, uint32_t seed);

// A device surface of the format holding nothing yet (direct memory); freed on destruction.
struct DeviceSurface {
  vexaDeviceSurfaceBuffer surface;
  DeviceSurface(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight);
  ~DeviceSurface();
  DeviceSurface(const DeviceSurface&) = delete;
  DeviceSurface& operator=(const DeviceSurface&) = delete;
  // Copies the image into the surface in the layout the import library produces; with
  // async the copy is queued on the calling thread's per-thread default stream (as the import
  // library queues it) and the host staging stays alive until the next upload.
  void Upload(const HostImage& image, bool async = false);
  std::vector<uint8_t> staging;
};

vexaEncoderJ2kStaticParameters_t DefaultStatic(bool lossless);

// Encodes one image with a fresh encoder; returns the status of the first failing call.
vexaStatus_t EncodeOnce(const HostImage& image, vexaSurfaceFormat_t format, const vexaEncoderJ2kStaticParameters_t& sp,
                        const vexaEncoderJ2kDynamicParameters_t& dyn, std::vector<uint8_t>* out);

bool HaveTool(const char* tool);
// Decodes file contents with tool ("opj_decompress" or "grk_decompress") into a host image
// (PGM/PPM output); false when the tool failed or the output could not be read.
bool DecodeWithTool(const char* tool, const std::vector<uint8_t>& file, const std::string& extension,
                    HostImage* decoded);
double Psnr(const HostImage& a, const HostImage& b);

}  // namespace enctest
