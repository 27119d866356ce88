// The common part of the single-image and batch encoding loops: the options turned into the
// encoder's parameters, the import and encoder handles, and what both loops check and print.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SurfaceFormat.h"
#include "core/vexaGpuTimer.h"
#include "dataTransfer/vexaDataTransfer.h"
#include "demo/GpuTimerPtr.h"
#include "demo/HostRecord.h"
#include "demo/ImageLoading.h"
#include "demo/J2kEncoderOptions.h"
#include "encoder_j2k/vexaEncoderJ2k.h"

// Images and bytes actually encoded, and the seconds they took, for the totals line; the status
// of the first image that was skipped.
struct EncodeTotals {
  int64_t images = 0;
  double inputBytes = 0.0;
  double seconds = 0.0;
  vexaStatus_t skipped = VEXA_OK;
};

class J2kEncoderBase {
 public:
  virtual ~J2kEncoderBase();

  // Fills the record from the options (sizes, batch size, format, static parameters); with -info
  // prints the coding settings. Always VEXA_OK.
  static vexaStatus_t InitParameters(J2kEncoderBase& encoder, J2kEncoderOptions& options);

  // Creates the import for the host images' format and the encoder on the import's surface, and
  // prints the device memory both requested. VEXA_INSUFFICIENT_DEVICE_MEMORY is preceded by
  // "Insufficient device memory." on the standard error stream.
  vexaStatus_t CreateHandles();
  // The same without any message; gpuBytes receives the device memory both handles hold.
  vexaStatus_t CreateHandles(uint64_t& gpuBytes);
  // Destroys the encoder, then the import; the first failing status (VEXA_OK otherwise).
  vexaStatus_t DestroyHandles();

  virtual vexaStatus_t Encode(std::vector<HostImage>& images) = 0;

  // The format the encoder codes: the import delivers BGR8 host images as RGB8, so a BMP keeps
  // its colours; every other format passes unchanged.
  vexaSurfaceFormat_t EncoderSurfaceFormat() const;

  // Bytes for one codestream of a maximum-size image: 1.5 x the raw size + 256 + the comment's
  // COM marker, at least 32768 (tiny images still need their headers), and once the encoder
  // exists at least what it can write.
  uint64_t OutputCapacity() const;

  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  int32_t batchSize = 1;
  vexaSurfaceFormat_t surfaceFormat = VEXA_I8;  // the host images' format, as imported
  J2kEncoderOptions options;
  vexaEncoderJ2kStaticParameters_t staticParameters{};
  uint8_t folderMode = 0;
  uint8_t timing = 0;
  double outputSizeFactor = 1.5;
  vexaImportFromHostHandle_t import = nullptr;
  vexaEncoderJ2kHandle_t encoder = nullptr;

 protected:
  // The per-image parameters; the target size follows the image's own file size. `comment` is
  // filled when -comment was given and then pointed at.
  vexaEncoderJ2kDynamicParameters_t DynamicParameters(int64_t inputFileSize, vexaEncoderJ2kComment_t& comment) const;

  // VEXA_OK, or (with its error line) the status of an image the handles cannot take: larger
  // than the maximum size or without pixels (VEXA_INVALID_SIZE), in a folder run of another
  // format than the first image (VEXA_UNSUPPORTED_FORMAT), or cut into more tiles than a
  // codestream holds (VEXA_INVALID_VALUE).
  vexaStatus_t CheckImage(const std::string& inputName, uint32_t width, uint32_t height, vexaSurfaceFormat_t format,
                          bool hasData) const;
  vexaStatus_t CheckImage(const HostImage& image) const {
    return CheckImage(image.inputName, image.width, image.height, image.surfaceFormat, image.data != nullptr);
  }
  bool CanEncode(const HostImage& image) const { return CheckImage(image) == VEXA_OK; }
  bool CanEncode(const std::string& inputName, uint32_t width, uint32_t height, vexaSurfaceFormat_t format,
                 bool hasData) const {
    return CheckImage(inputName, width, height, format, hasData) == VEXA_OK;
  }
  // CheckImage that notes the first skipped image's status in the totals.
  bool CanEncode(const HostImage& image, EncodeTotals& totals) const;

  // False, with its error line, for a codestream that did not fit its buffer (it would be
  // truncated).
  bool FitsOutput(const vexaEncoderJ2kOutput_t& output, const std::string& name) const;

  // What both loops set up first: with -info a GPU timer for the copies, and the output buffer of
  // OutputCapacity bytes (its size field holds the capacity).
  vexaStatus_t PrepareLoop(GpuTimerPtr& timer, Bytestream<MallocAllocator>& output) const;

  // Copies the image into the import surface; with -info times the copy and adds it to `seconds`.
  vexaStatus_t CopyToSurface(const HostImage& image, vexaGpuTimer* timer, double& seconds) const;

  // Writes one codestream unless -discard. A codestream that did not fit its buffer is an error
  // (it would be truncated): VEXA_INSUFFICIENT_HOST_MEMORY with a message.
  vexaStatus_t WriteOutput(const vexaEncoderJ2kOutput_t& output, const std::string& name) const;

  void PrintTotals(const EncodeTotals& totals) const;
  // Prints the totals line; then the run's status: VEXA_INVALID_SIZE with "No image was encoded"
  // when nothing was, else the first skipped image's status (the others were encoded), else VEXA_OK.
  vexaStatus_t Finish(const EncodeTotals& totals) const;

  vexaDeviceSurfaceBuffer* surface_ = nullptr;
};

// Refusals of an encoding run that need no image, each with its message on the standard error
// stream: an unknown algorithm, an overlong comment, a folder run without "*" in its output name.
vexaStatus_t CheckEncoderRunOptions(const J2kEncoderOptions& options);

// The size of an image's input file, 0 when it cannot be read.
int64_t InputFileSize(const HostImage& image);
