#include "demo/J2kEncoderAsync.h"

vexaStatus_t J2kEncoderAsyncBase::Init(const J2kEncoderOptions& options, int32_t, ProcessorStatistics& record) {
  timingEnabled_ = options.info != 0;
  J2kEncoderOptions quiet = options;
  quiet.info = 0;  // one parameter report per run, not one per thread
  if (vexaStatus_t s = InitParameters(*this, quiet); s != VEXA_OK) return s;
  uint64_t gpuBytes = 0;
  if (vexaStatus_t s = CreateHandles(gpuBytes); s != VEXA_OK) return s;
  record.gpuMemory = static_cast<double>(gpuBytes) / (1024.0 * 1024.0 * 1024.0);
  return VEXA_OK;
}

vexaEncoderJ2kDynamicParameters_t J2kEncoderAsyncBase::AsyncDynamicParameters() const {
  vexaEncoderJ2kDynamicParameters_t d{};
  d.writeHeader = !options.noHeader;
  d.quality = options.quality;
  d.targetStreamSize = 0;
  if (options.compressionRatio > 1.0f) {
    const double raw = static_cast<double>(GetSurfaceBytesPerChannel(surfaceFormat)) * GetSurfaceChannels(surfaceFormat) *
                       maxWidth * maxHeight;
    const double target = std::floor(raw / options.compressionRatio);
    d.targetStreamSize = target > INT32_MAX ? INT32_MAX : static_cast<int32_t>(target);
  }
  d.comment = nullptr;
  return d;
}
