// File kinds by extension, and the check of an input and output path pair that chooses between
// encoding and decoding. Extensions are compared from the path's last '.' to its end, without
// regard to case (HasExtension): ".tiff" is not ".tif"; a path without '.' matches nothing.
#pragma once

enum FileExtensionKind {
  FILE_KIND_IMAGE = 0,        // .bmp .ppm .pgm .tif .tiff
  FILE_KIND_COLOR_IMAGE = 1,  // .bmp .ppm .ppm16 .tif .tiff
  FILE_KIND_GRAY_IMAGE = 2,   // .bmp .pgm .pgm16 .raw .tif .tiff
  FILE_KIND_BMP = 3,          // .bmp
  FILE_KIND_JPEG = 4,         // .jpg .jpeg .jfif
  FILE_KIND_J2K = 5,          // .jp2 .j2k
  FILE_KIND_AVI = 6,
  FILE_KIND_MP4 = 7,
  FILE_KIND_MXF = 8,
  FILE_KIND_YV12 = 9,
  FILE_KIND_SDI = 10,
  FILE_KIND_IMAGE_ANY = 11,  // as FILE_KIND_IMAGE
};

// False for a null path and for kinds outside 0..11.
bool IsFileOfKind(const char* path, int kind);
bool IsImageFile(const char* path);
bool IsColorImageFile(const char* path);
bool IsGrayImageFile(const char* path);

// 0 when both paths are given and of their kinds; 1 when only the input fails, 2 when only the
// output fails, 3 when both fail. A missing path fails without looking at the other's kind.
int CheckFileFormats(const char* inputPath, int inputKind, const char* outputPath, int outputKind);
