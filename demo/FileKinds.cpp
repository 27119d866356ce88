/*
 * Classifies paths by their extension alone, without opening a file. The switch in IsFileOfKind
 * holds all the extension lists; the named tests and the pair check go through it, so a change
 * there reaches them too.
 */
#include "demo/FileKinds.h"

#include <initializer_list>
#include <string>

#include "demo/FileUtils.h"

namespace {

// The extensions must be given in lower case, because HasExtension lowers just the path's
// characters.
bool HasAnyExtension(const char* path, std::initializer_list<const char*> extensions) {
  const std::string p = path;
  for (const char* e : extensions) {
    if (HasExtension(p, e)) return true;
  }
  return false;
}

}  // namespace

bool IsFileOfKind(const char* path, int kind) {
  if (!path) return false;
  switch (kind) {
    case FILE_KIND_IMAGE:
    // The general image kinds leave out .ppm16, .pgm16 and .raw, so a path can pass as a grey or
    // colour image and still fail here.
    case FILE_KIND_IMAGE_ANY: return HasAnyExtension(path, {".bmp", ".ppm", ".pgm", ".tif", ".tiff"});
    case FILE_KIND_COLOR_IMAGE: return HasAnyExtension(path, {".bmp", ".ppm", ".ppm16", ".tif", ".tiff"});
    case FILE_KIND_GRAY_IMAGE: return HasAnyExtension(path, {".bmp", ".pgm", ".pgm16", ".raw", ".tif", ".tiff"});
    case FILE_KIND_BMP: return HasAnyExtension(path, {".bmp"});
    case FILE_KIND_JPEG: return HasAnyExtension(path, {".jpg", ".jpeg", ".jfif"});
    case FILE_KIND_J2K: return HasAnyExtension(path, {".jp2", ".j2k"});
    case FILE_KIND_AVI: return HasAnyExtension(path, {".avi"});
    case FILE_KIND_MP4: return HasAnyExtension(path, {".mp4"});
    case FILE_KIND_MXF: return HasAnyExtension(path, {".mxf"});
    case FILE_KIND_YV12: return HasAnyExtension(path, {".yv12"});
    case FILE_KIND_SDI: return HasAnyExtension(path, {".sdi"});
    default: return false;
  }
}

bool IsImageFile(const char* path) { return IsFileOfKind(path, FILE_KIND_IMAGE); }
bool IsColorImageFile(const char* path) { return IsFileOfKind(path, FILE_KIND_COLOR_IMAGE); }
bool IsGrayImageFile(const char* path) { return IsFileOfKind(path, FILE_KIND_GRAY_IMAGE); }

int CheckFileFormats(const char* inputPath, int inputKind, const char* outputPath, int outputKind) {
  // A null input with an output of the wrong kind gives 1, not 3.
  if (!inputPath || !outputPath) return (inputPath ? 0 : 1) | (outputPath ? 0 : 2);
  const bool inputFails = !IsFileOfKind(inputPath, inputKind);
  const bool outputFails = !IsFileOfKind(outputPath, outputKind);
  // Bit 0 stands for the input and bit 1 for the output.
  return (inputFails ? 1 : 0) | (outputFails ? 2 : 0);
}
