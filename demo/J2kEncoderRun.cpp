// The encoding run with one processing thread: load, create the handles, encode, release.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <vector>

#include "core/vexaSdkContext.h"
#include "demo/DriverGuard.h"
#include "demo/Drivers.h"
#include "demo/ImageLoading.h"
#include "demo/J2kEncoderBatch.h"
#include "demo/J2kEncoderOneImage.h"

namespace {

// A COM marker holds at most 65535 - 4 bytes of text (length and registration fields).
constexpr size_t kMaxCommentLength = 65531;

// Refusals that need no image: each prints its message on the standard error stream.
vexaStatus_t CheckRunOptions(const J2kEncoderOptions& options) {
  if (options.algorithm == 0) {
    std::fprintf(stderr, "Unknown algorithm.\n");
    return VEXA_INVALID_VALUE;
  }
  if (options.comment && std::strlen(options.comment) > kMaxCommentLength) {
    std::fprintf(stderr, "The comment is too long (at most %zu bytes).\n", kMaxCommentLength);
    return VEXA_INVALID_VALUE;
  }
  // Every image of the folder would be written to the same file, each overwriting the last.
  if (options.folderMode && !options.encoderDiscard && !std::strchr(options.outputPath, '*')) {
    std::fprintf(stderr, "Output name template must hold \"*\" for the image number.\n");
    return VEXA_INVALID_VALUE;
  }
  return VEXA_OK;
}

vexaStatus_t LoadInput(J2kEncoderOptions& options, std::vector<HostImage>& images) {
  if (options.folderMode) return LoadImageFolder(options.inputPath, options.outputPath, images);
  HostImage image;
  if (vexaStatus_t s = LoadImage(options.inputPath, options.outputPath, image, options.info); s != VEXA_OK) return s;
  if (options.maxWidth == 0) options.maxWidth = static_cast<int32_t>(image.width);
  if (options.maxHeight == 0) options.maxHeight = static_cast<int32_t>(image.height);
  images.push_back(std::move(image));
  return VEXA_OK;
}

vexaStatus_t Run(J2kEncoderOptions& options) {
  if (vexaStatus_t s = CheckRunOptions(options); s != VEXA_OK) return s;
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaEncoderJ2kLibraryInit(context); s != VEXA_OK) return s;

  std::vector<HostImage> images;
  if (vexaStatus_t s = LoadInput(options, images); s != VEXA_OK) return s;

  options.surfaceFormat = images.front().surfaceFormat;
  if (options.repeat < 1) options.repeat = 1;
  const int64_t queued = int64_t{options.repeat} * static_cast<int64_t>(images.size());
  if (options.encoderBatchSize > queued) options.repeat = options.encoderBatchSize;

  std::unique_ptr<J2kEncoderBase> encoder;
  if (options.encoderBatchSize <= 1)
    encoder = std::make_unique<J2kEncoderOneImage>();
  else
    encoder = std::make_unique<J2kEncoderBatch>();
  J2kEncoderBase::InitParameters(*encoder, options);
  if (vexaStatus_t s = encoder->CreateHandles(); s != VEXA_OK) return s;
  if (vexaStatus_t s = encoder->Encode(images); s != VEXA_OK) return s;
  return encoder->DestroyHandles();
}

}  // namespace

vexaStatus_t RunJ2kEncoder(J2kEncoderOptions options) {
  return RunGuarded("Encoding", [&] { return Run(options); });
}
