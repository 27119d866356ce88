/*
 * Turns image files on disk into host pixel buffers with their geometry and surface format.
 * LoadPixels checks that the file can be read, then lets ReadPixels choose a loader by extension
 * and turns what that throws into status codes. The loaders take memory from the caller's
 * allocator, and the result record is filled in only once loading has succeeded. LoadImageFolder
 * repeats this through LoadImage for each listed file and stops at the first failure.
 */
#include "demo/ImageLoading.h"

#include <cstdio>
#include <exception>
#include <new>

#include "demo/FileUtils.h"
#include "demo/HostTimer.h"
#include "demo/ImageFiles.h"

namespace {

constexpr const char* kUnappropriateFormat = "Input file has unappropriate format\n";

// Only called for a non-zero LoadBmp result: 2 and 3 keep their own status, and any other failure
// becomes an I/O error.
vexaStatus_t BmpStatus(int result) {
  return result == 2 ? VEXA_INVALID_FORMAT : result == 3 ? VEXA_UNSUPPORTED_FORMAT : VEXA_IO_ERROR;
}

// The reading itself; may throw (allocation failures, malformed plain-text samples).
vexaStatus_t ReadPixels(const std::string& path, BaseAllocator& allocator, LoadedPixels& image) {
  uint8_t* buffer = nullptr;
  uint32_t width = 0, height = 0, pitch = 0, bits = 8, channels = 1;
  if (HasExtension(path, ".bmp") || HasExtension(path, ".dib")) {
    const int result = LoadBmp(buffer, allocator, height, width, pitch, channels, path);
    if (result != 0) {
      std::fprintf(stderr, "%s", kUnappropriateFormat);
      return BmpStatus(result);
    }
    image.surfaceFormat = channels == 1 ? VEXA_I8 : VEXA_BGR8;
  } else if (HasExtension(path, ".pgm") || HasExtension(path, ".pgm16") || HasExtension(path, ".ppm") ||
             HasExtension(path, ".ppm16") || HasExtension(path, ".tif") || HasExtension(path, ".tiff")) {
    const bool tiff = HasExtension(path, ".tif") || HasExtension(path, ".tiff");
    const bool loaded = tiff ? LoadTiff(path, buffer, allocator, width, pitch, height, bits, channels)
                             : LoadPnm(path, buffer, allocator, width, pitch, height, bits, channels) == 1;
    if (!loaded) {
      std::fprintf(stderr, "%s", kUnappropriateFormat);
      return VEXA_IO_ERROR;
    }
    image.surfaceFormat = SurfaceFormatOfSamples(bits, channels);
  } else if (HasExtension(path, ".raw")) {
    // Opened to prove it is there; its pixels are not read.
    if (FILE* f = std::fopen(path.c_str(), "rb")) std::fclose(f);
    image.surfaceFormat = VEXA_I8;
  } else {
    std::fprintf(stderr, "Input file has inappropriate extension\n");
    return VEXA_UNSUPPORTED_FORMAT;
  }
  image.data = buffer;
  image.width = width;
  image.height = height;
  image.pitch = pitch;
  // The depth comes from the chosen format, not from the file: 9-bit grey samples become VEXA_I10
  // and are recorded with that format's depth.
  image.bitsPerSample = GetSurfaceBitDepth(image.surfaceFormat);
  return VEXA_OK;
}

}  // namespace

// The tests run from narrow to wide, and colour skips the 10 and 14 bit steps: 10 bits with 3
// channels fails the grey test and lands on VEXA_RGB12.
vexaSurfaceFormat_t SurfaceFormatOfSamples(uint32_t bits, uint32_t channels) {
  const bool grey = channels == 1;
  if (bits <= 8) return grey ? VEXA_I8 : VEXA_RGB8;
  if (bits <= 10 && grey) return VEXA_I10;
  if (bits <= 12) return grey ? VEXA_I12 : VEXA_RGB12;
  if (bits <= 14 && grey) return VEXA_I14;
  if (bits <= 16) return grey ? VEXA_I16 : VEXA_RGB16;
  return VEXA_I8;
}

vexaStatus_t LoadPixels(const std::string& inputPath, BaseAllocator& allocator, LoadedPixels& pixels, bool timed) {
  if (!IsFileReadable(inputPath)) {
    std::fprintf(stderr, "Can not open input file\n");
    return VEXA_IO_ERROR;
  }
  HostTimer timer = HostTimer::Create();
  if (timed) timer.Start();
  vexaStatus_t status = VEXA_OK;
  // std::bad_alloc derives from std::exception, so its handler has to come first, or exhausted
  // memory would be reported as a bad format.
  try {
    status = ReadPixels(inputPath, allocator, pixels);
  } catch (const std::bad_alloc& e) {
    std::fprintf(stderr, "Memory allocation failed: %s\n", e.what());
    return VEXA_INSUFFICIENT_HOST_MEMORY;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", inputPath.c_str(), e.what());
    std::fprintf(stderr, "%s", kUnappropriateFormat);
    return VEXA_IO_ERROR;
  }
  if (status == VEXA_OK && timed) std::printf("File read time: %.2f ms\n\n", timer.Elapsed() * 1000.0);
  return status;
}

vexaStatus_t LoadImageFolder(const std::string& mask, const std::string& outputTemplate,
                             std::vector<HostImage>& images) {
  std::vector<std::string> files;
  ListDirectory(mask, files);
  if (files.empty()) {
    std::fprintf(stderr, "No input files found\n");
    return VEXA_IO_ERROR;
  }
  // Images loaded before a failure stay in the vector. The index also numbers the output, so the
  // third file gets 2.
  for (size_t i = 0; i < files.size(); ++i) {
    HostImage image;
    const vexaStatus_t status =
        LoadImage(files[i], MakeNumberedFileName(outputTemplate, static_cast<unsigned>(i)), image, false);
    if (status != VEXA_OK) return status;
    images.push_back(std::move(image));
  }
  return VEXA_OK;
}
