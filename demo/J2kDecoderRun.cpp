// The decoding run with one processing thread: load, read the first image's information, set up
// the decoder, decode (each image written when it is done), release.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/vexaSdkContext.h"
#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/DriverGuard.h"
#include "demo/Drivers.h"
#include "demo/ImageInfoListings.h"
#include "demo/J2kDecoderDispatch.h"

namespace {

// The first input's image information; its arrays are released with it.
struct ImageInfoHolder {
  vexaJ2kImageInfo_t info{};
  ImageInfoHolder() = default;
  ImageInfoHolder(const ImageInfoHolder&) = delete;
  ImageInfoHolder& operator=(const ImageInfoHolder&) = delete;
  ~ImageInfoHolder() { FreeImageInfo(info); }
};

vexaStatus_t LoadInputs(const J2kDecoderOptions& options, std::vector<HostBytestream>& inputs) {
  if (options.folderMode) return LoadBytestreamFolder(options.inputPath, inputs);
  HostBytestream stream;
  if (vexaStatus_t s = LoadBytestream(options.inputPath, stream); s != VEXA_OK) return s;
  stream.outputName = options.outputPath;
  inputs.push_back(std::move(stream));
  return VEXA_OK;
}

vexaStatus_t Run(J2kDecoderOptions& options) {
  // Every image of the folder would be written to the same file, each overwriting the last.
  if (options.folderMode && !options.decoderDiscard && !std::strchr(options.outputPath, '*')) {
    std::fprintf(stderr, "Output name template must hold \"*\" for the image number.\n");
    return VEXA_INVALID_VALUE;
  }
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaDecoderJ2kLibraryInit(context); s != VEXA_OK) return s;

  std::vector<HostBytestream> inputs;
  if (vexaStatus_t s = LoadInputs(options, inputs); s != VEXA_OK) return s;

  ImageInfoHolder first;
  const HostBytestream& stream = inputs.front();
  if (vexaStatus_t s = vexaDecoderJ2kPredecode(&first.info, stream.data.get(), stream.size); s != VEXA_OK) return s;
  return DecodeInputs(options, first.info, inputs);
}

}  // namespace

vexaStatus_t RunJ2kDecoder(J2kDecoderOptions options) {
  return RunGuarded("Decoding", [&] { return Run(options); });
}
