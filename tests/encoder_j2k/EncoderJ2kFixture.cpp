/*
 * Makes repeatable test images, encodes them from device memory and reads back what external
 * decoders make of the result. An image travels from a generator through DeviceSurface into the
 * encoder, and the codestream then goes through a scratch file and a command-line tool to the PNM
 * reader. Both ends use the same planar 16-bit host layout, so a test can compare planes directly
 * or measure them with Psnr. Encoding and decoding are separate steps joined only by the byte
 * vector, which lets tests inspect the codestream in between.
 */
#include "EncoderJ2kFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <cstring>
#include <unistd.h>

#include "core/SurfaceFormat.h"
#include "platform/cuda/vexa_cuda.h"
#include "tests/ScratchFolder.h"

namespace enctest {

// Each plane is a smooth wave with a vertical step at mid-width and slight noise, and the
// component index shifts the phase so that planes differ. The values stay between about 0.19 and
// 0.85 of full scale, roughly 48 to 216 at 8 bits, so the clamp does not flatten any area.
HostImage NaturalImage(int w, int h, int components, int bitDepth, uint32_t seed) {
  std::mt19937 rng(seed);
  HostImage img{w, h, components, bitDepth, {}};
  const double top = (1 << bitDepth) - 1;
  for (int c = 0; c < components; ++c) {
    std::vector<uint16_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double v = 0.5 + 0.23 * std::sin(x * 0.07 + c) * std::cos(y * 0.05 - c) + (x > w / 2 ? 0.1 : -0.08) +
                   0.02 * (rng() % 9) / 9.0;
        p[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::lround(std::clamp(v, 0.0, 1.0) * top));
      }
    }
    img.planes.push_back(std::move(p));
  }
  return img;
}

HostImage NoiseImage(int w, int h, int components, int bitDepth, uint32_t seed) {
  std::mt19937 rng(seed);
  HostImage img{w, h, components, bitDepth, {}};
  for (int c = 0; c < components; ++c) {
    std::vector<uint16_t> p(static_cast<size_t>(w) * h);
    // The mask keeps the low bitDepth bits, for example 0xFF at 8 bits, so every sample value is
    // possible and the image is close to incompressible.
    for (auto& v : p) v = static_cast<uint16_t>(rng() & ((1u << bitDepth) - 1));
    img.planes.push_back(std::move(p));
  }
  return img;
}

DeviceSurface::DeviceSurface(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight) {
  // The surface may hold a planar variant of the requested format, which is why Upload goes by
  // surface.format and not by the format passed in here.
  surface.Init(maxWidth, maxHeight, ToPlanarSurfaceFormat(format));
  surface.isDirect = 1;
  void* p = nullptr;
  cudaMalloc(&p, surface.GetMaxBytes() + 64);
  surface.directPointer = p;
}

DeviceSurface::~DeviceSurface() { cudaFree(surface.directPointer); }

void DeviceSurface::Upload(const HostImage& image, bool async) {
  surface.SetSize(image.width, image.height);
  const vexaSurfaceFormat_t f = surface.format;
  const uint32_t bps = GetSurfaceBytesPerChannel(f);
  const bool planar = f == VEXA_RGB12_PLANAR || f == VEXA_RGB16_PLANAR;
  const size_t pitch = surface.pitch;
  const int C = image.components;
  if (async) cudaStreamSynchronize(cudaStreamPerThread);  // the previous copy is done with staging
  std::vector<uint8_t>& host = staging;
  // This overwrites and may reallocate staging, so an earlier queued copy must have finished
  // first. Zero filling gives the row padding and the unused area a defined value, since the full
  // maximum size is copied.
  host.assign(surface.GetMaxBytes(), 0);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < C; ++c) {
        const uint16_t v = image.planes[c][static_cast<size_t>(y) * image.width + x];
        size_t at;
        if (planar) {
          // Planes start at multiples of the maximum plane size, while rows inside a plane use the
          // current pitch. Both planar formats store 2 bytes per sample.
          at = static_cast<size_t>(c) * surface.maxPitch * surface.maxHeight + y * pitch + x * 2;
        } else {
          // Interleaved samples: in RGB8, x = 2 and c = 1 land at byte (2 * 3 + 1) * 1 = 7 of the
          // row.
          at = y * pitch + (static_cast<size_t>(x) * C + c) * bps;
        }
        if (bps == 1) {
          host[at] = static_cast<uint8_t>(v);
        } else {
          std::memcpy(&host[at], &v, 2);
        }
      }
    }
  }
  if (async) {
    cudaMemcpyAsync(surface.directPointer, host.data(), host.size(), cudaMemcpyHostToDevice, cudaStreamPerThread);
  } else {
    cudaMemcpy(surface.directPointer, host.data(), host.size(), cudaMemcpyHostToDevice);
  }
}

vexaEncoderJ2kStaticParameters_t DefaultStatic(bool lossless) {
  // Value initialisation leaves the remaining fields at zero, among them the tile size, so images
  // are untiled unless a test sets one.
  vexaEncoderJ2kStaticParameters_t sp{};
  sp.lossless = lossless;
  sp.levels = 5;
  sp.codeblockWidth = 64;
  sp.codeblockHeight = 64;
  sp.maxQuality = 1.0f;
  sp.tileThreads = 1;
  sp.tier2Threads = 1;
  sp.ss1_x = sp.ss1_y = sp.ss2_x = sp.ss2_y = sp.ss3_x = sp.ss3_y = 1;
  return sp;
}

vexaStatus_t EncodeOnce(const HostImage& image, vexaSurfaceFormat_t format, const vexaEncoderJ2kStaticParameters_t& sp,
                        const vexaEncoderJ2kDynamicParameters_t& dyn, std::vector<uint8_t>* out) {
  DeviceSurface surface(format, image.width, image.height);
  surface.Upload(image);
  vexaEncoderJ2kHandle_t handle = nullptr;
  vexaStatus_t s = vexaEncoderJ2kCreate(&handle, &sp, format, image.width, image.height, 1, &surface.surface);
  if (s != VEXA_OK) return s;
  // Three bytes per sample plus 64 KiB leaves generous room even for 16-bit noise. The vector is
  // trimmed to the real size only on success.
  out->assign(static_cast<size_t>(image.width) * image.height * image.components * 3 + 65536, 0);
  vexaEncoderJ2kOutput_t output{out->data(), out->size(), 0, 0};
  vexaEncoderJ2kReport_t report{};
  s = vexaEncoderJ2kTransform(handle, &dyn, image.width, image.height, &output, &report);
  vexaEncoderJ2kDestroy(handle);
  if (s != VEXA_OK) return s;
  // An overflow comes with a VEXA_OK status, so it is turned into an error here to keep callers
  // from decoding a cut codestream.
  if (output.overflow) return VEXA_INTERNAL_ERROR;
  out->resize(output.size);
  return VEXA_OK;
}

bool HaveTool(const char* tool) {
  return std::system((std::string("command -v ") + tool + " > /dev/null 2>&1").c_str()) == 0;
}

namespace {

bool ReadPnm(const std::string& path, HostImage* img) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  in >> magic;
  int fields[3] = {0, 0, 0};
  for (int& field : fields) {
    in >> std::ws;
    while (in.peek() == '#') {
      std::string comment;
      std::getline(in, comment);
      in >> std::ws;
    }
    in >> field;
  }
  // Exactly one whitespace byte separates the header from the samples. Skipping more would swallow
  // leading samples that happen to have a whitespace value.
  in.get();
  if (!in || (magic != "P5" && magic != "P6")) return false;
  const int C = magic == "P5" ? 1 : 3;
  const int w = fields[0], h = fields[1], maxval = fields[2];
  const int bytes = maxval > 255 ? 2 : 1;
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h * C * bytes);
  in.read(reinterpret_cast<char*>(raw.data()), raw.size());
  if (!in) return false;
  // The bit depth is not stored, so the image keeps the value the caller gave it, 8 by default.
  img->width = w;
  img->height = h;
  img->components = C;
  img->planes.assign(C, std::vector<uint16_t>(static_cast<size_t>(w) * h));
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    for (int c = 0; c < C; ++c) {
      const size_t at = (i * C + c) * bytes;
      // Two-byte PNM samples are big-endian: bytes 0x12 0x34 become 0x1234.
      img->planes[c][i] = bytes == 2 ? static_cast<uint16_t>(raw[at] << 8 | raw[at + 1]) : raw[at];
    }
  }
  return true;
}

}  // namespace

bool DecodeWithTool(const char* tool, const std::vector<uint8_t>& file, const std::string& extension,
                    HostImage* decoded) {
  // The counter gives each call its own scratch name, so files from earlier calls cannot be
  // mistaken for this result.
  static int counter = 0;
  const std::string base = ScratchPath("enc_" + std::to_string(counter++));
  const std::string input = base + extension;
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the tool opens it.
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  const std::string pnm = base + ".pnm";
  const std::string options = std::string(tool) == "grk_decompress" ? " -H 1" : "";
  const std::string cmd = std::string(tool) + options + " -i " + input + " -o " + pnm + " > /dev/null 2>&1";
  const bool ran = std::system(cmd.c_str()) == 0;
  // Tools write .pgm/.ppm for a .pnm request depending on the component count.
  bool ok = false;
  if (ran) ok = ReadPnm(pnm, decoded);
  // Setting ENCTEST_KEEP preserves the encoded input for inspection; the decoded image is removed
  // either way.
  if (!std::getenv("ENCTEST_KEEP")) std::remove(input.c_str());
  std::remove(pnm.c_str());
  return ok;
}

double Psnr(const HostImage& a, const HostImage& b) {
  // Images of different shape score 0, which fails any PSNR floor.
  if (a.components != b.components || a.width != b.width || a.height != b.height) return 0;
  double err = 0;
  size_t n = 0;
  for (int c = 0; c < a.components; ++c) {
    for (size_t i = 0; i < a.planes[c].size(); ++i, ++n) {
      const double d = static_cast<double>(a.planes[c][i]) - b.planes[c][i];
      err += d * d;
    }
  }
  const double top = (1 << a.bitDepth) - 1;
  // The error is averaged over all components together. The small constant avoids a division by
  // zero: identical 8-bit images give about 168 dB.
  return 10 * std::log10(top * top / (err / n + 1e-12));
}

}  // namespace enctest
