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

// A single image supplies the maximum size where the options gave none; a given maximum is kept,
// and CheckImage may then refuse the image. The folder branch leaves both values alone.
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
  if (vexaStatus_t s = CheckEncoderRunOptions(options); s != VEXA_OK) return s;
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaEncoderJ2kLibraryInit(context); s != VEXA_OK) return s;

  std::vector<HostImage> images;
  if (vexaStatus_t s = LoadInput(options, images); s != VEXA_OK) return s;

  // The handles are made for the first image's format; CheckImage refuses images of another.
  options.surfaceFormat = images.front().surfaceFormat;
  if (options.repeat < 1) options.repeat = 1;
  const int64_t queued = int64_t{options.repeat} * static_cast<int64_t>(images.size());
  // Queues enough for at least one full batch: 3 images, one repeat and a batch of 8 give 3, so
  // repeat becomes 8 and up to 24 are queued.
  if (options.encoderBatchSize > queued) options.repeat = options.encoderBatchSize;

  std::unique_ptr<J2kEncoderBase> encoder;
  if (options.encoderBatchSize <= 1)
    encoder = std::make_unique<J2kEncoderOneImage>();
  else
    encoder = std::make_unique<J2kEncoderBatch>();
  // Must follow the changes to size, format and repeat above, because it copies the options.
  J2kEncoderBase::InitParameters(*encoder, options);
  if (vexaStatus_t s = encoder->CreateHandles(); s != VEXA_OK) return s;
  // On failure the unique_ptr destroys the encoder object, which releases the handles, and the
  // caller sees the encoding status.
  if (vexaStatus_t s = encoder->Encode(images); s != VEXA_OK) return s;
  return encoder->DestroyHandles();
}

}  // namespace

// The options are taken by value, so the changes Run makes stay in this copy.
vexaStatus_t RunJ2kEncoder(J2kEncoderOptions options) {
  return RunGuarded("Encoding", [&] { return Run(options); });
}
