/*
 * Holds the steps a decoding loop is built from: settle the parameters, create the handles, decode
 * a stream, copy the image to the host and save it. InitParameters has to run before
 * CreateHandles, which reads the stored options and static parameters. After that DecodeOne leaves
 * an image on the decoder's output surface, and ExportImage takes it from there through the
 * exporter bound to that surface. Failed images and failed writes are remembered in two status
 * members that RunStatus folds into the final result, while other export errors go straight back
 * to the caller.
 */
#include "demo/J2kDecoderBase.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "core/vexaDeviceSurface.h"
#include "demo/DecodedImageFiles.h"
#include "demo/DecoderReports.h"
#include "demo/DecoderHandleAccess.h"
#include "demo/FileUtils.h"

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// Bytes of one maxWidth x maxHeight image in the format.
uint64_t ImageBytes(vexaSurfaceFormat_t format, uint32_t width, uint32_t height) {
  // Formats past VEXA_BGRX8 in the enumeration get their size from GetSurfaceBufferSize; the
  // others are pitch times height, widened to 64 bits before multiplying so that large images do
  // not overflow.
  if (format > VEXA_BGRX8) return GetSurfaceBufferSize(format, width, height);
  return uint64_t{GetSurfacePitch(format, width)} * height;
}

}  // namespace

J2kDecoderBase::~J2kDecoderBase() {
  DestroyHandles();
  vexaDeviceSurfaceBufferStubDestroy(&placeholderSurface);
}

vexaStatus_t J2kDecoderBase::InitParameters(J2kDecoderBase& base, const J2kDecoderOptions& options,
                                            vexaJ2kImageInfo_t* info) {
  base.options = options;
  const J2kDecoderOptions& o = base.options;
  const auto format = static_cast<vexaSurfaceFormat_t>(info ? info->surfaceFormat : o.surfaceFormat);
  // The limits from the options grow here to cover the first image, for sizing the stream buffer:
  // a limit of 1000 with a first image 1200 wide gives 1200.
  const uint32_t width = std::max(static_cast<uint32_t>(o.maxWidth), info ? info->width : 0u);
  const uint32_t height = std::max(static_cast<uint32_t>(o.maxHeight), info ? info->height : 0u);

  vexaDecoderJ2kStaticParameters_t& s = base.staticParameters;
  s = {};
  s.verboseLevel = o.info ? 1 : 0;
  s.maxTileWidth = static_cast<uint32_t>(o.maxTileWidth);
  s.maxTileHeight = static_cast<uint32_t>(o.maxTileHeight);
  s.imageInfo = info;
  s.enableMemoryReallocation = o.dynamicAllocation;
  s.maxStreamSize = o.dynamicAllocation && info ? info->streamSize : ImageBytes(format, width, height);
  // The largest of three needs wins: with 100 bytes for the raw image, a first stream of 300 and a
  // largest input of 250, the result is 300. largestInputSize therefore has to be set before this
  // call.
  s.maxStreamSize = std::max({s.maxStreamSize, info ? info->streamSize : 0, base.largestInputSize});
  s.maxMemoryAvailable = o.memoryLimit > 0 ? static_cast<uint64_t>(o.memoryLimit) : 0;
  s.sequentialTiles = o.sequentialTiles;
  s.maxWindowWidth = static_cast<uint32_t>(o.windowWidth);
  s.maxWindowHeight = static_cast<uint32_t>(o.windowHeight);

  vexaDecoderJ2kDynamicParameters_t& d = base.dynamicParameters;
  d = {};
  d.resolutionLevels = static_cast<uint32_t>(o.resolutionLevels);
  d.decodePasses = static_cast<uint32_t>(o.passes);
  d.tier2Threads = static_cast<uint32_t>(o.tier2Threads);
  // Without -window every image is decoded whole: the default window (the largest image) only
  // sizes the output surface, so that a larger image is refused by the decoder, not cropped to it.
  if (o.windowGiven) {
    d.windowX0 = static_cast<uint32_t>(o.windowX);
    d.windowY0 = static_cast<uint32_t>(o.windowY);
    d.windowWidth = static_cast<uint32_t>(o.windowWidth);
    d.windowHeight = static_cast<uint32_t>(o.windowHeight);
  }
  return VEXA_OK;
}

vexaStatus_t J2kDecoderBase::CreateTimer() {
  // Calling this again keeps the existing timer; without -info none is made, and ExportImage takes
  // the null pointer as a sign not to measure.
  if (!options.info || timer) return VEXA_OK;
  vexaGpuTimer* t = nullptr;
  if (vexaStatus_t s = vexaGpuTimerCreate(&t); s != VEXA_OK) return s;
  timer.reset(t);
  return VEXA_OK;
}

vexaStatus_t J2kDecoderBase::CreateHandles(uint32_t batchSize, double* memoryResult) {
  const auto maxWidth = static_cast<uint32_t>(options.maxWidth);
  const auto maxHeight = static_cast<uint32_t>(options.maxHeight);
  const auto windowWidth = static_cast<uint32_t>(options.windowWidth);
  const auto windowHeight = static_cast<uint32_t>(options.windowHeight);
  // A window counts only when it is non-zero and smaller than the maximum: against 2048, a window
  // of 512 gives 512, while 0 or 4096 gives 2048.
  const uint32_t width = windowWidth != 0 && windowWidth < maxWidth ? windowWidth : maxWidth;
  const uint32_t height = windowHeight != 0 && windowHeight < maxHeight ? windowHeight : maxHeight;
  const auto format = static_cast<vexaSurfaceFormat_t>(options.surfaceFormat);
  // The exporter needs a surface at creation, but the real one exists only once the decoder does.
  // The placeholder supplies format and size until vexaExportToHostChangeSourceBuffer switches to
  // the decoder's output, after which it can go.
  if (vexaStatus_t s = vexaDeviceSurfaceBufferStubCreate(format, width, height, &placeholderSurface); s != VEXA_OK)
    return s;
  if (vexaStatus_t s = vexaExportToHostCreate(&exporter, &hostSurfaceFormat, placeholderSurface); s != VEXA_OK)
    return s;
  uint64_t exportBytes = 0;
  if (vexaStatus_t s = vexaExportToHostGetAllocatedGpuMemorySize(exporter, &exportBytes); s != VEXA_OK) return s;
  if (vexaStatus_t s = vexaDecoderJ2kCreate(&decoder, &staticParameters, maxWidth, maxHeight, batchSize,
                                            &outputSurface);
      s != VEXA_OK)
    return s;
  const uint64_t decoderBytes = GetDecoderAllocatedGpuMemory(decoder);
  if (vexaStatus_t s = vexaExportToHostChangeSourceBuffer(exporter, outputSurface); s != VEXA_OK) return s;
  vexaDeviceSurfaceBufferStubDestroy(&placeholderSurface);
  const double gigabytes = static_cast<double>(decoderBytes + exportBytes) / kGiB;
  if (quiet && memoryResult)
    *memoryResult = gigabytes;
  else
    std::printf("\nRequested GPU memory size: %.2lf GB\n", gigabytes);
  return VEXA_OK;
}

vexaStatus_t J2kDecoderBase::DestroyHandles() {
  vexaStatus_t status = VEXA_OK;
  if (decoder) status = vexaDecoderJ2kDestroy(decoder);
  // Cleared handles make a second call do nothing, which matters because the destructor calls this
  // again after an explicit DestroyHandles.
  decoder = nullptr;
  outputSurface = nullptr;
  if (exporter) {
    const vexaStatus_t s = vexaExportToHostDestroy(exporter);
    if (status == VEXA_OK) status = s;
  }
  exporter = nullptr;
  return status;
}

vexaStatus_t J2kDecoderBase::ExportImage(HostImage& host, const vexaDecoderJ2kReport_t& report, uint32_t number,
                                         double& seconds) {
  const uint32_t pitch = GetSurfacePitch(hostSurfaceFormat, report.width);
  const uint64_t bytes = uint64_t{pitch} * report.height;
  // The host buffer follows the largest image so far: with -dynamicAllocation later images may
  // be larger than the first.
  if (!host.data || hostCapacity_ < bytes) {
    host.data.reset();
    // Zeroed before the allocation so that a failure here does not leave the old capacity
    // describing a buffer that is gone.
    hostCapacity_ = 0;
    host.pitch = pitch;
    host.height = report.height;
    try {
      host.AllocateBuffer();
    } catch (const std::bad_alloc&) {
      return VEXA_INSUFFICIENT_HOST_MEMORY;
    }
    hostCapacity_ = bytes;
  }
  host.width = report.width;
  host.height = report.height;
  host.pitch = pitch;
  host.bitsPerSample = report.bitDepth > 0 ? static_cast<uint32_t>(report.bitDepth) : 0;
  host.surfaceFormat = hostSurfaceFormat;

  const vexaExportParameters_t parameters{options.bgrOutput ? 1 : 0};
  vexaStatus_t status = VEXA_OK;
  if (timer && (status = vexaGpuTimerStart(timer.get())) != VEXA_OK) return status;
  status = vexaExportToHostCopy(exporter, host.data.get(), host.width, host.pitch, host.height, &parameters);
  if (status != VEXA_OK) return status;
  if (timer) {
    float ms = 0.0f;
    if ((status = vexaGpuTimerStop(timer.get())) != VEXA_OK) return status;
    if ((status = vexaGpuTimerGetElapsedTime(timer.get(), &ms)) != VEXA_OK) return status;
    seconds += ms / 1000.0;
  }

  std::string name = MakeNumberedFileName(options.outputPath, number);
  const vexaStatus_t saved = SaveDecodedImage(name, host.data.get(), host.surfaceFormat, host.bitsPerSample,
                                              host.pitch, host.width, host.height);
  if (saved != VEXA_OK && saveStatus == VEXA_OK) saveStatus = saved;
  return VEXA_OK;
}

void J2kDecoderBase::NoteFailedImage(const std::string& inputName, vexaStatus_t status) {
  std::fprintf(stderr, "ERROR: Image %s was not decoded\n", inputName.c_str());
  if (imageStatus == VEXA_OK) imageStatus = status;
}

uint32_t J2kDecoderBase::ImageNumber(size_t input, int32_t repetition) const {
  // With -repeat 3, repetition 1 of input 2 is 2 * 3 + 1 = 7, so each input owns a run of three
  // numbers.
  return static_cast<uint32_t>(input * static_cast<size_t>(options.repeat) + static_cast<size_t>(repetition));
}

vexaStatus_t J2kDecoderBase::DecodeOne(HostImage& host, const HostBytestream& input, uint32_t number,
                                       bool printReport, double& seconds, bool& decoded) {
  vexaDecoderJ2kReport_t report{};
  const vexaStatus_t status =
      vexaDecoderJ2kTransform(decoder, &dynamicParameters, input.data.get(), input.size, 0, &report);
  // A successful call that reports zero width or height counts as no image, and is noted as
  // VEXA_INVALID_FORMAT because it has no error status of its own.
  decoded = status == VEXA_OK && report.width != 0 && report.height != 0;
  if (!decoded) {
    // A stream that cannot be decoded (or yields no image) costs only its own image.
    FreeReportComment(report);
    NoteFailedImage(input.inputName, status != VEXA_OK ? status : VEXA_INVALID_FORMAT);
    return VEXA_OK;
  }
  seconds += report.totalTime;
  const vexaStatus_t exported = options.decoderDiscard ? VEXA_OK : ExportImage(host, report, number, seconds);
  if (exported == VEXA_OK && printReport && options.info && report.codeblocks > 0)
    PrintDecodedImageReport(report, input.inputName, options);
  // Freed only after printing, since the whole report is handed to PrintDecodedImageReport; this
  // runs for failed exports too.
  FreeReportComment(report);
  return exported;
}

vexaStatus_t J2kDecoderBase::RunStatus(vexaStatus_t status) const {
  if (status != VEXA_OK) return status;
  return imageStatus != VEXA_OK ? imageStatus : saveStatus;
}

void FreeReportComment(vexaDecoderJ2kReport_t& report) {
  // Deleting a null pointer is allowed and the field is nulled afterwards, so a report without a
  // comment, or one freed already, can be passed.
  delete[] report.comment;
  report.comment = nullptr;
  report.commentLength = 0;
}
