// The object behind a decoder handle: owns the parameter copy (through the memory space), the
// memory space with its decode slots, a ring of 20 CUDA streams and the timers, and decodes
// single images (tiles in parallel) and batches of untiled images into its output surface.
// Failures are thrown: vexaException, or the readers' JP2Exception / Tier2Exception.
#pragma once

#include <stdint.h>

#include <functional>
#include <vector>

#include "core/SurfaceFormat.h"
#include "core/TraceContext.h"
#include "decoder_j2k/DecoderJ2kMemorySpace.h"
#include "decoder_j2k/vexaDecoderJ2kRecords.h"
#include "platform/cuda/vexa_cuda.h"

struct vexaDeviceSurfaceBuffer;
struct DecoderTileWork;

// Zeroes the report's times, counts and sizes (everything before its comment).
void ZeroReportFigures(vexaDecoderJ2kReport_t* report);

class Decoder_J2K {
 public:
  static constexpr int32_t kStreamCount = 20;

  Decoder_J2K(const vexaDecoderJ2kStaticParameters_t& parameters, uint32_t maxWidth, uint32_t maxHeight,
              uint32_t maxBatchSize, vexaDeviceSurfaceBuffer** outputSurface);
  ~Decoder_J2K();
  Decoder_J2K(const Decoder_J2K&) = delete;
  Decoder_J2K& operator=(const Decoder_J2K&) = delete;

  // Fills info from the stream's boxes and main header; every array of info is new[] and
  // belongs to the caller. Nothing is written into info when the stream cannot be read
  // (VEXA_INVALID_FORMAT).
  static void Predecode(vexaJ2kImageInfo_t& info, const uint8_t* data, uint64_t size);

  // Decodes one stream into the output surface and waits for the GPU work.
  void Transform(const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data, uint64_t size,
                 vexaDecoderJ2kReport_t* report);
  // Geometry and coding fields of the report from slot's image; sets the output surface's size.
  void FillReport(int32_t slot, vexaDecoderJ2kReport_t* report);

  void AddImageToBatch(const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data, uint64_t size);
  void TransformBatch(vexaDecoderJ2kReport_t* report);
  void GetNextDecodedImage(vexaDecoderJ2kReport_t* report, int32_t* imagesLeft);

  bool IsReady() const { return ready_ != 0; }
  uint64_t GetAllocatedDeviceMemory() const { return memorySpace_.GetDeviceMemorySize(); }
  uint32_t GetSlotCount() const { return static_cast<uint32_t>(memorySpace_.slots.size()); }
  int32_t GetSlotState(uint32_t i) const {
    return i < memorySpace_.slots.size() ? memorySpace_.slots[i].state : 0;
  }
  int32_t GetTilesInFlight() const { return memorySpace_.tilesInFlight; }
  vexaDeviceSurfaceBuffer* GetOutputSurface() const { return memorySpace_.outputSurface; }
  int32_t GetTransformCount() const { return transformCount_; }

  // The body of the tile loop's parallel region (one call per OpenMP thread).
  void DecodeTiles(DecoderTileWork& work);
  // List positions first .. end - 1 of one thread's group.
  void DecodeTileGroup(DecoderTileWork& work, int32_t thread, int32_t first, int32_t end);
  // Tier-2 of list entry p, its gathering and its records (at most room); returns their count.
  int32_t ReadTile(DecoderTileWork& work, int32_t p, std::vector<void*>& planes, struct CodeblockDeviceInfo* records,
                   int64_t room);
  // The inverse wavelet transform of entry p's components (plane pointers swapped to the result).
  void InverseTransformTile(DecoderTileWork& work, int32_t p, std::vector<void*>& planes, cudaStream_t stream);
  // Its jobs (the plane list then names the results), for the caller to run with other tiles'.
  void AddInverseTransformJobs(DecoderTileWork& work, int32_t p, std::vector<void*>& planes,
                               std::vector<struct InverseTileJob>& jobs);
  // Entry p's part of the output into the output surface.
  void PostprocessTile(DecoderTileWork& work, int32_t p, const std::vector<void*>& planes, cudaStream_t stream);
  // Its arguments, for the caller to run with other tiles'.
  struct PostprocessCall MakePostprocessCall(DecoderTileWork& work, int32_t p, const std::vector<void*>& planes);

 private:
  DecoderJ2kParameters& Parameters() const { return *memorySpace_.parameters; }
  // Lays out the memory for an image of the given geometry (the path's own rules).
  using MemoryStep = std::function<void(const DecoderJ2kGeometry&)>;
  // Everything before the tiles are decoded, into slot's readers and work record: parameters,
  // headers, tile-part index, refusals, memory, palette, planes, window and the tiles to decode.
  void PrepareImage(int32_t slotIndex, const vexaDecoderJ2kDynamicParameters_t* parameters, const uint8_t* data,
                    uint64_t size, const MemoryStep& memory);
  // Writes slot s's image into the output surface on its stream and frees the slot.
  void HandBack(int32_t s, vexaDecoderJ2kReport_t* report);
  void FreeBatch() noexcept;
  // Allocate with reallocation as the static parameters allow; a failure traces the reason and
  // throws VEXA_INSUFFICIENT_DEVICE_MEMORY with the given line.
  void AllocateFor(const DecoderJ2kGeometry& g, int disabledLine, int failedLine);
  void Fail(const char* message, vexaStatus_t status, int line);
  void SetSlotParameters(DecoderJ2kSlot& slot, const vexaDecoderJ2kDynamicParameters_t* parameters);
  // Boxes and main header into the slot; false when the main header cannot be decoded.
  bool ReadHeaders(DecoderJ2kSlot& slot, const uint8_t* data, uint64_t size);
  void UploadPalette(DecoderJ2kSlot& slot, int32_t slotIndex, cudaStream_t stream);
  void LayOutPlanes(DecoderJ2kSlot& slot);
  void WaitForStream(cudaStream_t stream);

  DecoderJ2kMemorySpace memorySpace_;
  TraceContext traceContext_;
  vexaSurfaceFormat_t surfaceFormat_ = VEXA_I8;
  uint32_t windowX0_ = 0, windowY0_ = 0, windowWidth_ = 0, windowHeight_ = 0;
  uint8_t ready_ = 0;
  DecoderJ2kTimer stageTimer_;
  DecoderJ2kTimer allocationTimer_;
  double batchMemoryTime_ = 0, batchHeaderTime_ = 0;
  std::vector<cudaStream_t> streams_;
  int32_t nextStream_ = 0;
  int32_t transformCount_ = 0;
};
