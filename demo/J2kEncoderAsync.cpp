#include "demo/J2kEncoderAsync.h"

#include <mutex>

#include "demo/PoolAllocators.h"

void J2kEncoderAsyncBase::GrowOutputPool() const {
  // The run sized the codestream pool before any encoder existed; the encoder's own bound (small
  // tiles, high qualities) can be larger. Every processor computes the same capacity here, before
  // the start barrier, while no block of the pool is handed out yet.
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  ManagedConstPool& pool = PoolAt(ManagedConstPools(), 1);
  const uint64_t capacity = OutputCapacity();
  if (pool.ready && pool.blockSize < capacity) pool.Init(pool.count, capacity);
}

vexaStatus_t J2kEncoderAsyncBase::Init(const J2kEncoderOptions& options, int32_t, ProcessorStatistics& record) {
  timingEnabled_ = options.info != 0;
  J2kEncoderOptions quiet = options;
  quiet.info = 0;  // one parameter report per run, not one per thread
  if (vexaStatus_t s = InitParameters(*this, quiet); s != VEXA_OK) return s;
  uint64_t gpuBytes = 0;
  if (vexaStatus_t s = CreateHandles(gpuBytes); s != VEXA_OK) return s;
  GrowOutputPool();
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
