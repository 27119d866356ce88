// The encoding run with several processing threads: rings and pools sized from the options,
// writer threads, the input side (reader threads and a task producer over a folder, or one
// preloaded file) and the processors, then the summary.
#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "core/vexaSdkContext.h"
#include "demo/AsyncPipelineRun.h"
#include "demo/DriverGuard.h"
#include "demo/Drivers.h"
#include "demo/FileUtils.h"
#include "demo/J2kEncoderAsync.h"
#include "demo/PipelineSizes.h"
#include "demo/PortableAsyncFileReader.h"

namespace {

using FolderReader = PortableAsyncFileReader<ManagedConstVexaAllocator<0>>;
using OneFileReader = PortableAsyncSingleFileReader<CollectionVexaAllocator<0>>;

// The first image that loads (of the folder, or the one file) gives the run's format and, where
// not given, its maximum size. A folder with no file at all, or none that loads, is an error.
vexaStatus_t ProbeFirstImage(J2kEncoderOptions& options) {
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
    Image<MallocAllocator> image;
    status = LoadImage(file, std::string(), image, false);
    if (status != VEXA_OK || image.width == 0 || image.height == 0) {
      if (status == VEXA_OK) status = VEXA_INVALID_SIZE;
      continue;
    }
    options.surfaceFormat = image.surfaceFormat;
    if (options.maxWidth == 0) options.maxWidth = static_cast<int32_t>(image.width);
    if (options.maxHeight == 0) options.maxHeight = static_cast<int32_t>(image.height);
    return VEXA_OK;
  }
  return status;
}

vexaStatus_t Run(J2kEncoderOptions& options) {
  if (vexaStatus_t s = CheckEncoderRunOptions(options); s != VEXA_OK) return s;
  vexaSdkContext_t* context = nullptr;
  if (vexaStatus_t s = vexaGetSdkContext(&context); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaEncoderJ2kLibraryInit(context); s != VEXA_OK) return s;
  if (options.repeat < 1) options.repeat = 1;
  const int32_t b = options.encoderBatchSize < 1 ? 1 : options.encoderBatchSize;
  const int32_t n = PipelineRingSize(options, b);
  if (n == 0) return VEXA_INVALID_VALUE;
  if (vexaStatus_t s = ProbeFirstImage(options); s != VEXA_OK) return s;

  // Sizes for the pools, from a context set up like the processors' ones.
  J2kEncoderAsyncBase sizing;
  J2kEncoderOptions quiet = options;
  quiet.info = 0;
  J2kEncoderBase::InitParameters(sizing, quiet);
  const auto format = static_cast<vexaSurfaceFormat_t>(options.surfaceFormat);
  const auto blocks = static_cast<uint32_t>(n * b);
  if (options.folderMode)
    PoolAt(ManagedConstPools(), 0)
        .Init(blocks, HostImageBytes(format, static_cast<uint32_t>(options.maxWidth),
                                     static_cast<uint32_t>(options.maxHeight)));
  PoolAt(CollectionPools(), 0);
  PoolAt(ManagedConstPools(), 1).Init(blocks, sizing.OutputCapacity());

  PipelineState state;
  const AsyncPipelineShape shape{n, b, options.encoderDiscard != 0, "J2K Encode"};
  const vexaStatus_t status =
      RunAsyncPipeline<J2kEncoderAsync, FolderReader, OneFileReader, EncoderAsyncWriter>(options, shape, state);
  // Every ring and record is gone now: the pools get all their blocks back.
  if (options.folderMode) ManagedConstPools()[0].Release();
  ManagedConstPools()[1].Release();
  return FinishPipelineRun(status, state);
}

}  // namespace

vexaStatus_t RunJ2kEncoderAsync(J2kEncoderOptions options) {
  return RunGuarded("Encoding", [&] { return Run(options); });
}
