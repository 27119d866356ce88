// The decoding run with one processing thread: load, read the first image's information, set up
// the decoder, decode (each image written when it is done), release.
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/vexaSdkContext.h"
#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/DecoderRunOptions.h"
#include "demo/DriverGuard.h"
#include "demo/Drivers.h"
#include "demo/FirstImageInfo.h"
#include "demo/ImageInfoListings.h"
#include "demo/J2kDecoderDispatch.h"

namespace {

// Folder mode leaves the list to the folder loader; a single file gets its output name here, from
// the output path.
vexaStatus_t LoadInputs(const J2kDecoderOptions& options, std::vector<HostBytestream>& inputs) {
  if (options.folderMode) return LoadBytestreamFolder(options.inputPath, inputs);
  HostBytestream stream;
  if (vexaStatus_t s = LoadBytestream(options.inputPath, stream); s != VEXA_OK) return s;
  stream.outputName = options.outputPath;
  inputs.push_back(std::move(stream));
  return VEXA_OK;
}

// The output template is checked first, so a bad one fails before the library is set up or any
// input is loaded.
vexaStatus_t Run(J2kDecoderOptions& options) {
  if (vexaStatus_t s = CheckDecoderOutputTemplate(options); s != VEXA_OK) return s;
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaDecoderJ2kLibraryInit(context); s != VEXA_OK) return s;

  std::vector<HostBytestream> inputs;
  if (vexaStatus_t s = LoadInputs(options, inputs); s != VEXA_OK) return s;

  // Declared in this scope so that the information outlives the decoder, which DecodeInputs
  // creates and destroys.
  ImageInfoHolder first;
  const HostBytestream& stream = inputs.front();
  if (vexaStatus_t s = vexaDecoderJ2kPredecode(&first.info, stream.data.get(), stream.size); s != VEXA_OK) return s;
  return DecodeInputs(options, first.info, inputs);
}

}  // namespace

// The options come by value, so adjustments made during the run stay out of the caller's record;
// the lambda works on this copy by reference.
vexaStatus_t RunJ2kDecoder(J2kDecoderOptions options) {
  return RunGuarded("Decoding", [&] { return Run(options); });
}
