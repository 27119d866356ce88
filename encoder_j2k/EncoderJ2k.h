// The object behind an encoder handle: checks the source surface and parameters, owns the
// memory space, slots and streams, and runs the single-image pipeline (preprocessing,
// wavelet, Tier-1, rate control, gathering, copy to the host, Tier-2, output) and the
// batch path. Failures are thrown as vexaException.
#pragma once

#include <stdint.h>

#include <vector>

#include "core/SurfaceFormat.h"
#include "core/TraceContext.h"
#include "encoder_j2k/EncoderJ2kMemorySpace.h"
#include "encoder_j2k/vexaEncoderJ2kRecords.h"
#include "platform/cuda/vexa_cuda.h"

struct vexaDeviceSurfaceBuffer;
struct Tier1BuffersPool;

class Encoder_J2K {
 public:
  static constexpr int32_t kBatchStreams = 20;

  Encoder_J2K(const vexaEncoderJ2kStaticParameters_t* staticParameters, vexaSurfaceFormat_t surfaceFormat,
              uint32_t maxWidth, uint32_t maxHeight, uint32_t batchSize, uint32_t bytesPerSample, uint32_t channels,
              vexaDeviceSurfaceBuffer* source);
  // Frees everything; never throws (runs Teardown when the owner has not).
  ~Encoder_J2K();
  // Releases band trees, streams, the event and both arenas; returns VEXA_EXECUTION_FAILURE
  // when a CUDA error was pending or a release failed (VEXA_INTERNAL_ERROR for a failed free),
  // else VEXA_OK. Idempotent; the encoder is unusable afterwards.
  vexaStatus_t Teardown() noexcept;
  Encoder_J2K(const Encoder_J2K&) = delete;
  Encoder_J2K& operator=(const Encoder_J2K&) = delete;

  void Init(const vexaEncoderJ2kStaticParameters_t* staticParameters, vexaSurfaceFormat_t surfaceFormat,
            uint32_t maxWidth, uint32_t maxHeight, uint32_t batchSize, uint32_t bytesPerSample, uint32_t channels);

  int32_t Transform(const vexaEncoderJ2kDynamicParameters_t* dynamicParameters, uint32_t width, uint32_t height,
                    vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report);

  void AddImageToBatch(const vexaEncoderJ2kDynamicParameters_t* dynamicParameters, uint32_t width, uint32_t height);
  void TransformBatch(vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report);
  void GetNextEncodedImage(vexaEncoderJ2kOutput_t* output, vexaEncoderJ2kReport_t* report, int32_t* imagesLeft);

  int32_t GetFreeSlotsNumber() const;
  int32_t GetBusySlotsNumber() const;
  bool IsReady() const { return memorySpace_.IsReady(); }
  uint64_t GetDeviceMemorySize() const { return memorySpace_.GetDeviceMemorySize(); }
  int32_t GetTilesPerPass() const { return memorySpace_.GetTilesPerPass(); }
  int32_t GetImageCount() const { return imageCount_; }
  const EncoderJ2kMemorySpace& GetMemorySpace() const { return memorySpace_; }

  // Level count for one tile: the static levels lowered so that no resolution of the tile
  // is decomposed past a single sample (T.800 B.5 sizes of the tile at origin x0, y0).
  static int32_t LimitLevels(int32_t levels, int32_t width, int32_t height, int32_t x0, int32_t y0);

 private:
  void Fail(const char* message, vexaStatus_t status, int line);
  void CheckDynamic(const vexaEncoderJ2kDynamicParameters_t* dyn, uint32_t width, uint32_t height, bool batch);
  void SetUpSlot(EncoderJ2kSlot& slot, uint32_t channels);
  void PrepareGrid(EncoderJ2kSlot& slot, uint32_t width, uint32_t height, int32_t targetStreamSize);
  void Preprocess(EncoderJ2kSlot& slot, EncoderTile& tile, void* const* planes, cudaStream_t stream);
  // Points item i of the host pool at tile j of the pass in slot's buffers.
  void FillPoolItem(Tier1BuffersPool& pool, int32_t i, EncoderJ2kSlot& slot, int32_t j);
  // Rate control (when on), gathering and the copy to the host of tile j of the pass.
  void GatherAndCopy(EncoderJ2kSlot& slot, EncoderTile& tile, int32_t j, int32_t jobCount, bool rateControl,
                     cudaStream_t stream, vexaEncoderJ2kReport_t* report, bool batch);
  void OutputSlot(EncoderJ2kSlot& slot, vexaEncoderJ2kOutput_t* output);
  // Zero bit-planes once the slot's whole image is on the host; returns the guard bits beyond
  // the QCD's 2 that the codestream must declare. An image whose code-blocks lost passes to a
  // full MQ or gathering buffer (or were dropped) fails with VEXA_EXECUTION_FAILURE, lossless or
  // lossy: the data lost would otherwise leave as a good codestream.
  int32_t FinishZeroBitplanes(EncoderJ2kSlot& slot, uint32_t* largestLength);
  void ReleaseSlot(EncoderJ2kSlot& slot);
  void ReleaseBatch();
  void SyncStage(cudaStream_t stream);
  cudaStream_t SlotStream(const EncoderJ2kSlot& slot) const;

  EncoderJ2kMemorySpace memorySpace_;
  TraceContext trace_;
  vexaEncoderJ2kStaticParameters_t staticParameters_{};
  uint32_t maxWidth_ = 0, maxHeight_ = 0;
  int32_t sourcePitch_ = 0;
  int64_t sourceBytes_ = 0;
  uint32_t batchSize_ = 0;
  uint32_t channels_ = 0;
  vexaSurfaceFormat_t surfaceFormat_ = VEXA_I8;
  float maxQuality_ = 0.0f;
  vexaDeviceSurfaceBuffer* source_ = nullptr;
  int32_t bitDepth_ = 0;
  int32_t cbw_ = 32, cbh_ = 32;
  std::vector<cudaStream_t> streams_;
  int32_t nextStream_ = 0;
  int32_t imageCount_ = 0;
  cudaEvent_t event_ = nullptr;
  uint8_t ready_ = 0;
  bool tornDown_ = false;
};
