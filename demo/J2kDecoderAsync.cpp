/*
 * Prepares one processing thread's decoder and moves its decoded images from the device into pool
 * blocks. Init must succeed before Export is used, since it settles the parameters and creates the
 * handles. Export adds to the allocation time and the running total that the batch loop stores at
 * its end.
 */
#include "demo/J2kDecoderAsync.h"

vexaStatus_t J2kDecoderAsyncBase::Init(const J2kDecoderOptions& options, int32_t, ProcessorStatistics& record) {
  timingEnabled_ = options.info != 0;
  quiet = true;
  if (vexaStatus_t s = ReadFirstJ2kImageInfo(options.inputPath, options.folderMode, first_.info); s != VEXA_OK)
    return s;
  first_.info.surfaceFormat = options.surfaceFormat;  // as the run settled it (-forceTo8bits)
  // CreateHandles reads the options and static parameters, so they are filled first; the latter
  // keep a pointer to first_.info, which is why it is a member.
  if (vexaStatus_t s = InitParameters(*this, options, &first_.info); s != VEXA_OK) return s;
  double gigabytes = 0.0;
  if (vexaStatus_t s = CreateHandles(static_cast<uint32_t>(std::max(options.batchSize, 1)), &gigabytes);
      s != VEXA_OK)
    return s;
  record.gpuMemory = gigabytes;
  return VEXA_OK;
}

vexaStatus_t J2kDecoderAsyncBase::Export(const vexaDecoderJ2kReport_t& report, DecodedImage& out, bool& fits) {
  const uint32_t pitch = GetSurfacePitch(hostSurfaceFormat, report.width);
  const uint64_t bytes = uint64_t{pitch} * report.height;
  const uint64_t capacity =
      HostImageBytes(hostSurfaceFormat, static_cast<uint32_t>(options.maxWidth), static_cast<uint32_t>(options.maxHeight));
  // Total bytes alone would not do: a 200 x 40 image has fewer pixels than a 100 x 100 limit but
  // is too wide.
  fits = bytes <= capacity && report.width <= static_cast<uint32_t>(options.maxWidth) &&
         report.height <= static_cast<uint32_t>(options.maxHeight);
  if (!fits) {
    std::fprintf(stderr, "ERROR: Image %s is larger than the run's maximum size; skipped\n", out.inputName.c_str());
    return VEXA_OK;
  }
  HostTimer clock = HostTimer::Create();
  if (timingEnabled_) clock.Start();
  // The full capacity is requested, not just this image's bytes, because the pool's blocks were
  // set up with that same size.
  out.data.reset(DecoderOutputAllocator().Allocate(capacity));
  if (timingEnabled_) allocation_ += clock.Elapsed();
  out.width = report.width;
  out.height = report.height;
  out.pitch = pitch;
  out.bitsPerSample = report.bitDepth > 0 ? static_cast<uint32_t>(report.bitDepth) : 0;
  out.surfaceFormat = hostSurfaceFormat;
  const vexaExportParameters_t parameters{options.bgrOutput ? 1 : 0};
  const vexaStatus_t status =
      vexaExportToHostCopy(exporter, out.data.get(), out.width, out.pitch, out.height, &parameters);
  if (status != VEXA_OK) {
    out.data.reset();
    return status;
  }
  const uint32_t channels = GetSurfaceChannels(hostSurfaceFormat);
  bytes_ += static_cast<double>(channels) * out.width * out.height;
  return VEXA_OK;
}
