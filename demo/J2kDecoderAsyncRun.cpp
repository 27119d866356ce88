// The decoding run with several processing threads: rings and pools sized from the options and
// the first image, writer threads, the input side (reader threads and a task producer over a
// folder, or one preloaded file) and the processors, then the summary.
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "core/vexaSdkContext.h"
#include "decoder_j2k/vexaDecoderJ2k.h"
#include "demo/AsyncPipelineRun.h"
#include "demo/BytestreamAsyncFileReader.h"
#include "demo/DecoderRunOptions.h"
#include "demo/DriverGuard.h"
#include "demo/Drivers.h"
#include "demo/FileUtils.h"
#include "demo/J2kDecoderAsync.h"

namespace {

using FolderReader = BytestreamAsyncFileReader<ManagedVexaAllocator<0>>;
using OneFileReader = BytestreamAsyncSingleFileReader<CollectionVexaAllocator<0>>;

// The information of the first stream that predecodes (of the folder, or the one file); a folder
// with no file, or none that predecodes, is an error.
vexaStatus_t ProbeFirstStream(const J2kDecoderOptions& options, ImageInfoHolder& first) {
  std::vector<std::string> files;
  if (options.folderMode) {
    ListDirectory(options.inputPath, files);
    if (files.empty()) {
      std::fprintf(stderr, "No input files found\n");
      return VEXA_IO_ERROR;
    }
  } else {
    files.push_back(options.inputPath);
  }
  vexaStatus_t status = VEXA_IO_ERROR;
  for (const std::string& file : files) {
    Bytestream<MallocAllocator> stream;
    if ((status = LoadBytestream(file, stream)) != VEXA_OK) continue;
    FreeImageInfo(first.info);
    first.info = {};
    if ((status = vexaDecoderJ2kPredecode(&first.info, stream.data.get(), stream.size)) == VEXA_OK) return VEXA_OK;
  }
  return status;
}

vexaStatus_t Run(J2kDecoderOptions& options) {
  if (vexaStatus_t s = CheckDecoderOutputTemplate(options); s != VEXA_OK) return s;
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaDecoderJ2kLibraryInit(context); s != VEXA_OK) return s;
  if (options.repeat < 1) options.repeat = 1;
  const int32_t b = options.batchSize < 1 ? 1 : options.batchSize;
  options.batchSize = b;
  const int32_t n = PipelineRingSize(options, b);
  if (n == 0) return VEXA_INVALID_VALUE;
  {
    ImageInfoHolder first;
    if (vexaStatus_t s = ProbeFirstStream(options, first); s != VEXA_OK) return s;
    // Every count of inputs is large enough: the run decodes exactly -repeat copies of each.
    AdjustDecoderOptions(options, first.info, INT32_MAX);
  }

  const auto format = static_cast<vexaSurfaceFormat_t>(options.surfaceFormat);
  const auto blocks = static_cast<uint32_t>(n * b);
  if (options.folderMode && !PoolAt(ManagedPools(), 0).ready) ManagedPools()[0].Prepare(blocks);
  PoolAt(CollectionPools(), 0);
  PoolAt(ManagedConstPools(), 0)
      .Init(blocks, HostImageBytes(format, static_cast<uint32_t>(options.maxWidth),
                                   static_cast<uint32_t>(options.maxHeight)));

  PipelineState state;
  const AsyncPipelineShape shape{n, b, options.decoderDiscard != 0, "J2K Decode"};
  const vexaStatus_t status =
      RunAsyncPipeline<J2kDecoderAsync, FolderReader, OneFileReader, DecoderAsyncWriter>(options, shape, state);
  // Every ring and record is gone now: the pools get all their blocks back.
  if (options.folderMode) ManagedPools()[0].Release();
  ManagedConstPools()[0].Release();
  return FinishPipelineRun(status, state);
}

}  // namespace

vexaStatus_t RunJ2kDecoderAsync(J2kDecoderOptions options) {
  return RunGuarded("Decoding", [&] { return Run(options); });
}
