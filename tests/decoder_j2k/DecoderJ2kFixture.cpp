/*
 * Generates test images, has command-line encoders turn them into codestreams, and decodes
 * codestreams either with a command-line decoder or through the decoder's handle interface, giving
 * planar images that can be compared sample by sample. Images and streams pass to and from the
 * tools as files in the process's scratch folder, where static counters keep the names of
 * successive calls apart. The handle path runs Predecode, Create, Transform and the export in that
 * order, each only after the one before succeeded, and keeps the status of the first failure.
 */
#include "DecoderJ2kFixture.h"

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "core/DeviceSurfaceBuffer.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "tests/ScratchFolder.h"

namespace dectest {

// The same arguments give the same image, since mt19937 has a fixed sequence for a seed. The wave
// contributes up to 0.3, the 9 by 7 checkerboard 0.1 and the noise 0.04 around 0.5, so values lie
// within about 0.06 to 0.94 of full scale. Each component shifts the wave by 13 pixels.
Image MakeImage(int w, int h, int comps, int depth, uint32_t seed) {
  Image im;
  im.width = w;
  im.height = h;
  im.components = comps;
  im.bitDepth = depth;
  std::mt19937 rng(seed);
  const double top = std::ldexp(1.0, depth) - 1;
  for (int c = 0; c < comps; ++c) {
    std::vector<uint16_t> p(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double v = 0.5 + 0.3 * std::sin(0.07 * (x + 13 * c)) * std::cos(0.05 * y) + ((x / 9 + y / 7) % 2 ? 0.1 : -0.1);
        v += (static_cast<double>(rng() % 1000) / 1000.0 - 0.5) * 0.08;
        v = std::min(1.0, std::max(0.0, v));
        p[static_cast<size_t>(y) * w + x] = static_cast<uint16_t>(std::lround(v * top));
      }
    }
    im.planes.push_back(std::move(p));
  }
  return im;
}

// The program vexa_j2k is known at build time through VEXA_PROGRAM and is not looked up. Other
// tools are searched for on the shell's path.
bool HaveTool(const char* tool) {
#ifdef VEXA_PROGRAM
  if (std::string(tool) == "vexa_j2k") return true;
#else
  if (std::string(tool) == "vexa_j2k") return false;
#endif
  return Run(std::string("command -v ") + tool);
}

std::string TempDir() {
  return ProcessScratchFolder().path().string() + "/";
}

bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// One component is written as P5 and any other count as P6, so callers must pass 1 or 3. Samples
// above 8 bits go out high byte first, as PNM requires.
bool WritePnm(const std::string& path, const Image& im) {
  std::ofstream f(path, std::ios::binary);
  const int maxval = (1 << im.bitDepth) - 1;
  f << (im.components == 1 ? "P5" : "P6") << "\n" << im.width << " " << im.height << "\n" << maxval << "\n";
  for (size_t i = 0; i < static_cast<size_t>(im.width) * im.height; ++i) {
    for (int c = 0; c < im.components; ++c) {
      const uint16_t v = im.planes[c][i];
      if (maxval > 255) f.put(static_cast<char>(v >> 8));
      f.put(static_cast<char>(v & 0xFF));
    }
  }
  return static_cast<bool>(f);
}

bool ReadPnm(const std::string& path, Image* im) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int w = 0, h = 0, maxval = 0;
  f >> magic;
  // Header tokens may be separated by comment lines.
  auto token = [&f](int& v) {
    while (f && (std::isspace(f.peek()) || f.peek() == '#')) {
      // The limit bounds how much of a comment line one call skips. If a newline is not reached,
      // the rest is read as header text.
      if (f.get() == '#') f.ignore(1 << 20, '\n');
    }
    f >> v;
  };
  token(w);
  token(h);
  token(maxval);
  // Only the single white-space byte after maxval is removed, because the next byte is already
  // sample data.
  f.get();
  if (!f || (magic != "P5" && magic != "P6") || w <= 0 || h <= 0 || maxval <= 0) return false;
  im->width = w;
  im->height = h;
  im->components = magic == "P5" ? 1 : 3;
  // Grows to the smallest depth whose largest value reaches maxval: 255 gives 8, and both 1000 and
  // 1023 give 10.
  im->bitDepth = 1;
  while ((1 << im->bitDepth) - 1 < maxval) ++im->bitDepth;
  im->planes.assign(static_cast<size_t>(im->components), std::vector<uint16_t>(static_cast<size_t>(w) * h));
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    for (int c = 0; c < im->components; ++c) {
      int v = f.get();
      if (maxval > 255) v = (v << 8) | f.get();
      im->planes[c][i] = static_cast<uint16_t>(v);
    }
  }
  // Reading past the end sets the fail state, so a truncated file returns false although *im has
  // been filled.
  return static_cast<bool>(f);
}

std::vector<uint8_t> EncodeWithTool(const char* tool, const Image& image, const std::string& options,
                                    const std::string& extension) {
  static int counter = 0;
  const std::string base = TempDir() + "enc" + std::to_string(++counter);
  // Other component counts than 1 and 3 go in as raw planes, big-endian above 8 bits.
  const bool raw = image.components != 1 && image.components != 3;
  const std::string in = base + (raw ? ".raw" : image.components == 1 ? ".pgm" : ".ppm"), out = base + extension;
  std::string extra;
  if (raw) {
    std::ofstream f(in, std::ios::binary);
    for (const auto& plane : image.planes) {
      for (uint16_t v : plane) {
        if (image.bitDepth > 8) f.put(static_cast<char>(v >> 8));
        f.put(static_cast<char>(v & 0xFF));
      }
    }
    // Raw planes have no header, so the size, component count, depth and unsignedness must be
    // given on the command line.
    extra = " -F " + std::to_string(image.width) + "," + std::to_string(image.height) + "," +
            std::to_string(image.components) + "," + std::to_string(image.bitDepth) + ",u";
  } else if (!WritePnm(in, image)) {
    return {};
  }
  std::string program = tool;
#ifdef VEXA_PROGRAM
  if (program == "vexa_j2k") program = VEXA_PROGRAM;
#endif
  const bool ok = Run(program + " -i '" + in + "' -o '" + out + "' " + options + extra);
  // A failed run yields an empty vector, which callers test before decoding. Both temporary files
  // are removed either way.
  std::vector<uint8_t> bytes = ok ? ReadFile(out) : std::vector<uint8_t>{};
  std::remove(in.c_str());
  std::remove(out.c_str());
  return bytes;
}

bool DecodeWithTool(const char* tool, const std::vector<uint8_t>& bytes, const std::string& extension,
                    const std::string& options, Image* out) {
  static int counter = 0;
  const std::string base = TempDir() + "dec" + std::to_string(++counter);
  const std::string in = base + extension;
  {
    // The enclosing block closes the file before the tool runs, so that no bytes are still waiting
    // in the stream's buffer.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  bool ok = false;
  // The component count is not known here, so both output types are tried. A try counts only if
  // the tool succeeds and its result parses, and removing the old result first keeps a stale file
  // from being read.
  for (const char* ext : {".ppm", ".pgm"}) {
    const std::string result = base + ext;
    std::remove(result.c_str());
    if (Run(std::string(tool) + " -i '" + in + "' -o '" + result + "' " + options) && ReadPnm(result, out)) {
      ok = true;
      std::remove(result.c_str());
      break;
    }
    std::remove(result.c_str());
  }
  std::remove(in.c_str());
  return ok;
}

Decoded Decode(const std::vector<uint8_t>& bytes, const DecodeOptions& options) {
  Decoded d;
  vexaJ2kImageInfo_t info{};
  d.status = vexaDecoderJ2kPredecode(&info, bytes.data(), bytes.size());
  if (d.status != VEXA_OK) return d;
  vexaDecoderJ2kStaticParameters_t sp{};
  sp.imageInfo = &info;
  sp.sequentialTiles = options.sequentialTiles;
  sp.maxMemoryAvailable = options.maxMemory;
  sp.enableMemoryReallocation = options.reallocation;
  sp.verboseLevel = options.verbose;
  vexaDecoderJ2kHandle_t decoder = nullptr;
  vexaDeviceSurfaceBuffer* surface = nullptr;
  // Create refuses a width of 0 as an invalid value, so an empty dimension is passed as 1.
  d.status = vexaDecoderJ2kCreate(&decoder, &sp, std::max<uint32_t>(info.width, 1), std::max<uint32_t>(info.height, 1),
                                  1, &surface);
  if (d.status == VEXA_OK) {
    d.status = vexaDecoderJ2kTransform(decoder, options.useDynamic ? &options.dynamic : nullptr, bytes.data(),
                                       bytes.size(), 0, &d.report);
  }
  if (d.status == VEXA_OK) {
    vexaExportToHostHandle_t exporter = nullptr;
    vexaSurfaceFormat_t hostFormat = VEXA_I8;
    d.status = vexaExportToHostCreate(&exporter, &hostFormat, surface);
    if (d.status == VEXA_OK) {
      // The size comes from the surface after Transform, and the sample layout from the format the
      // exporter reports.
      const uint32_t w = surface->width, h = surface->height;
      const uint32_t channels = GetSurfaceChannels(hostFormat), bytesPer = GetSurfaceBytesPerChannel(hostFormat);
      const uint32_t pitch = w * channels * bytesPer;
      std::vector<uint8_t> host(static_cast<size_t>(pitch) * h);
      d.status = vexaExportToHostCopy(exporter, host.data(), w, pitch, h, nullptr);
      vexaExportToHostDestroy(exporter);
      Image& im = d.image;
      im.width = static_cast<int>(w);
      im.height = static_cast<int>(h);
      im.components = static_cast<int>(channels);
      im.bitDepth = static_cast<int>(GetSurfaceBitDepth(hostFormat));
      im.planes.assign(channels, std::vector<uint16_t>(static_cast<size_t>(w) * h));
      for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
          for (uint32_t c = 0; c < channels; ++c) {
            const uint8_t* s = host.data() + static_cast<size_t>(y) * pitch + (static_cast<size_t>(x) * channels + c) * bytesPer;
            // The host copy is interleaved with little-endian 16-bit samples. With 3 channels of 2
            // bytes, channel 1 of pixel 2 starts at byte (2 * 3 + 1) * 2 = 14 of its row.
            im.planes[c][static_cast<size_t>(y) * w + x] = bytesPer == 2 ? static_cast<uint16_t>(s[0] | (s[1] << 8)) : s[0];
          }
        }
      }
    }
  }
  delete[] d.report.comment;
  // Cleared because the report is returned to the caller and must not carry a pointer to freed
  // memory.
  d.report.comment = nullptr;
  if (decoder) vexaDecoderJ2kDestroy(decoder);
  FreeImageInfo(info);
  return d;
}

// bitDepth is not compared and samples are not rescaled, so images of different depths are
// compared by their raw values. Callers must check for -1 before applying an upper limit.
int MaxDifference(const Image& a, const Image& b) {
  if (a.width != b.width || a.height != b.height || a.components != b.components) return -1;
  int worst = 0;
  for (int c = 0; c < a.components; ++c) {
    for (size_t i = 0; i < a.planes[c].size(); ++i) worst = std::max(worst, std::abs(a.planes[c][i] - b.planes[c][i]));
  }
  return worst;
}

}  // namespace dectest
