// The decoder core: construction, destruction, the per-slot reader set-up shared by the single
// image and batch paths, and the timers.
#include "decoder_j2k/DecoderJ2k.h"

#include <algorithm>
#include <vector>

#include "core/CudaHelpers.h"
#include "core/DeviceSurfaceBuffer.h"
#include "core/vexaException.h"
#include "decoder_j2k/BinaryReader.h"
#include "decoder_j2k/BitStreamReader.h"
#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/DecoderJ2kTileWork.h"
#include "decoder_j2k/FormatJP2/FileFormatJP2_Reader.h"
#include "decoder_j2k/HeaderDecoder.h"
#include "decoder_j2k/JP2Exception.h"
#include "decoder_j2k/Tier1GPUDecoder.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"
#include "platform/win/PerformanceCounter.h"

DecoderJ2kTimer::DecoderJ2kTimer() {
  QueryPerformanceFrequency(&frequency);
  // Seconds divides by the frequency, so a failed query must not leave it at 0.
  if (frequency <= 0) frequency = 1;
}

void DecoderJ2kTimer::Start() { QueryPerformanceCounter(&start); }

// Reads the elapsed time without stopping the timer; it can be called repeatedly after one Start.
double DecoderJ2kTimer::Seconds() const {
  int64_t now = 0;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now - start) / static_cast<double>(frequency);
}

DecoderJ2kSlot::DecoderJ2kSlot() : slotTimer(std::make_unique<DecoderJ2kTimer>()) {}
DecoderJ2kSlot::~DecoderJ2kSlot() { ReleaseReaders(); }
DecoderJ2kSlot::DecoderJ2kSlot(DecoderJ2kSlot&&) noexcept = default;
DecoderJ2kSlot& DecoderJ2kSlot::operator=(DecoderJ2kSlot&&) noexcept = default;

// Takes the objects down in the reverse of the order in which ReadHeaders builds them, since each
// was constructed on earlier ones. Tile readers survive for the next image and only lose their
// pointer. Calling it on an empty slot does nothing harmful, which ReadHeaders relies on for a new
// slot.
void DecoderJ2kSlot::ReleaseReaders() noexcept {
  // Tile readers and the index point into the objects below: unbind them first.
  for (auto& reader : tileReaders) {
    if (reader) reader->bitStreamReader = nullptr;
  }
  bitStreamReader.reset();
  codestreamInfo = nullptr;
  headerDecoder.reset();
  jp2Reader.reset();
  binaryReader.reset();
  jp2Info.reset();
  inputStream.reset();
  codestreamInfo = nullptr;
}

namespace {

void DestroyStreams(std::vector<cudaStream_t>& streams) noexcept {
  for (cudaStream_t s : streams) {
    // Failures are ignored because this runs during destruction and while another exception is
    // being handled.
    if (s) (void)cudaStreamDestroy(s);
  }
  streams.clear();
  ClearCudaLastError();
}

}  // namespace

Decoder_J2K::Decoder_J2K(const vexaDecoderJ2kStaticParameters_t& parameters, uint32_t maxWidth, uint32_t maxHeight,
                         uint32_t maxBatchSize, vexaDeviceSurfaceBuffer** outputSurface)
    : memorySpace_(std::make_unique<DecoderJ2kParameters>(&parameters)) {
  // Attached before the try block, so every failure inside it has to detach again in the handler.
  traceContext_.Attach(GetDecoderTraceContext());
  try {
    const vexaJ2kImageInfo_t* info = Parameters().imageInfo.get();
    if (!info) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
    const vexaSurfaceFormat_t format = ToPlanarSurfaceFormat(static_cast<vexaSurfaceFormat_t>(info->surfaceFormat));
    if (GetSurfaceChannels(format) == 0) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);

    // With the capacity reserved, push_back cannot throw and lose a stream that was just created.
    // If a later creation fails, streams_ holds exactly those that must be destroyed.
    streams_.reserve(kStreamCount);
    for (int32_t i = 0; i < kStreamCount; ++i) {
      cudaStream_t s = nullptr;
      ThrowOnCudaError(cudaStreamCreate(&s), VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, "cudaStreamCreate");
      streams_.push_back(s);
    }
    // Loads the Tier-1 kernel once, so that the first image does not pay for it.
    void* scratch = nullptr;
    // The calls are chained so that each runs only if the one before succeeded. The record is
    // zeroed, so its length is 0 and there is no code-block data to decode. A failure is only
    // logged; construction goes on.
    if (cudaMalloc(&scratch, sizeof(CodeblockDeviceInfo)) != cudaSuccess ||
        cudaMemset(scratch, 0, sizeof(CodeblockDeviceInfo)) != cudaSuccess ||
        Tier1GPUDecoder::WarmUp(1, static_cast<CodeblockDeviceInfo*>(scratch), 64, 64, streams_.back()) !=
            cudaSuccess) {
      ClearCudaLastError();
      traceContext_.WriteMessage("Internal error");
      traceContext_.Flush();
    }
    if (scratch) (void)cudaFree(scratch);
    ClearCudaLastError();

    allocationTimer_.Start();
    // Buffers are sized for the larger of this image's stream and the configured maximum, so
    // later, larger streams up to that maximum are already accounted for.
    const uint64_t streamBytes = std::max(info->streamSize, Parameters().maxStreamSize);
    const DecoderJ2kGeometry g = DecoderJ2kMemorySpace::GeometryFromImageInfo(
        *info, maxWidth, maxHeight, GetSurfaceChannels(format), streamBytes);
    uint8_t committed = 0, created = 0;
    memorySpace_.Allocate(g, format, maxBatchSize, outputSurface, true, &committed, &created);
    // Allocate reports a shortage of memory through this flag, which is turned into an exception
    // here.
    if (!committed) {
      Fail("Error: more memory is needed to decode this image, but memory reallocation is failed.",
           VEXA_INSUFFICIENT_DEVICE_MEMORY, 1023);
    }
    ready_ = memorySpace_.IsReady() ? 1 : 0;
    nextStream_ = 0;
    surfaceFormat_ = memorySpace_.surfaceFormat;
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the streams and the
    // trace attachment are released here.
    DestroyStreams(streams_);
    traceContext_.Detach();
    throw;
  }
}

Decoder_J2K::~Decoder_J2K() {
  // The destructor body runs before the members are destroyed, so the streams go before
  // memorySpace_ and its buffers.
  DestroyStreams(streams_);
  traceContext_.Detach();
}

// Does not return. The message is written first, while the trace context is still attached.
void Decoder_J2K::Fail(const char* message, vexaStatus_t status, int line) {
  traceContext_.WriteMessage(message);
  throw vexaException(status, "Decoder_J2K", line);
}

// Blocks the calling thread until all work queued on the stream has finished. The trace is flushed
// before throwing, so that the message is out before the exception unwinds.
void Decoder_J2K::WaitForStream(cudaStream_t stream) {
  if (cudaStreamSynchronize(stream) != cudaSuccess) {
    ClearCudaLastError();
    traceContext_.WriteMessage("Internal error");
    traceContext_.Flush();
    throw vexaException(VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__);
  }
}

void Decoder_J2K::SetSlotParameters(DecoderJ2kSlot& slot, const vexaDecoderJ2kDynamicParameters_t* p) {
  slot.parameters = vexaDecoderJ2kDynamicParameters_t{};
  // The format of the existing output surface takes precedence; surfaceFormat_ is the one kept
  // from construction.
  const vexaSurfaceFormat_t own = memorySpace_.outputSurface ? memorySpace_.surfaceFormat : surfaceFormat_;
  slot.parameters.surfaceFormat = own;
  if (p) {
    slot.parameters = *p;
    // The caller's format counts only if useActualSurfaceFormat is set; otherwise the copy just
    // made is overwritten with the decoder's own. Null parameters act the same way.
    if (!p->useActualSurfaceFormat) slot.parameters.surfaceFormat = own;
  }
  const vexaSurfaceFormat_t f = ToPlanarSurfaceFormat(static_cast<vexaSurfaceFormat_t>(slot.parameters.surfaceFormat));
  slot.parameters.surfaceFormat = f;
  // The output surface was sized for its own format: another one must have the same sample
  // layout and fit its rows (RGB32 and the YUV forms have no decoder output at all).
  const bool planar = f == VEXA_RGB12_PLANAR || f == VEXA_RGB16_PLANAR;
  const bool ownPlanar = own == VEXA_RGB12_PLANAR || own == VEXA_RGB16_PLANAR;
  // The comparison relies on the order of the enumeration: formats up to VEXA_BGRX8 are accepted
  // as a range, so a new value inserted before it would be accepted too.
  const bool usable = (f <= VEXA_BGRX8 || planar) && GetSurfaceBitDepth(f) <= 16;
  // The pitch is compared at the surface's maximum width, not the current image's, so the outcome
  // does not depend on the image size.
  if (!usable || planar != ownPlanar ||
      (memorySpace_.outputSurface &&
       uint64_t{GetSurfacePitch(f, memorySpace_.outputSurface->maxWidth)} > memorySpace_.outputSurface->maxPitch)) {
    throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  }
}

// Returns false only when the codestream header cannot be decoded, after logging it;
// slot.codestreamInfo is then null. Exceptions from the file format reader lie outside the try
// block and reach the caller.
bool Decoder_J2K::ReadHeaders(DecoderJ2kSlot& slot, const uint8_t* data, uint64_t size) {
  slot.ReleaseReaders();
  // The stream takes a signed length, so a larger size would turn negative in the cast.
  if (size > static_cast<uint64_t>(INT64_MAX)) throw vexaException(VEXA_INVALID_VALUE, "Decoder_J2K", __LINE__);
  slot.inputStream = std::make_unique<UnmanagedMemoryStream>(data, static_cast<int64_t>(size));
  slot.binaryReader = std::make_unique<BinaryReader>(slot.inputStream.get());
  slot.jp2Reader = std::make_unique<FileFormatJP2_Reader>(*slot.binaryReader, Parameters());
  slot.jp2Info = slot.jp2Reader->Read();
  if (slot.jp2Info->isJpx) {
    traceContext_.WriteMessage(
        "Warning: JPX file format (JPEG 2000 Part 2) is detected. It is not fully supported at the moment.");
  }
  try {
    slot.headerDecoder = std::make_unique<HeaderDecoder>(*slot.jp2Info, *slot.binaryReader, Parameters());
  } catch (const JP2Exception& e) {
    traceContext_.WriteMessage("Error: Unable to decode codestream header. It is too short or has invalid header");
    if (Parameters().traceWarnings) traceContext_.WriteMessage(e.Message());
    return false;
  }
  slot.codestreamInfo = slot.headerDecoder->GetCodestreamInfo();
  // Needs the parsed main header, whose values it distributes to the tiles.
  slot.codestreamInfo->InitTiles();
  return true;
}

void Decoder_J2K::UploadPalette(DecoderJ2kSlot& slot, int32_t slotIndex, cudaStream_t stream) {
  const JP2FileInfo& jp2 = *slot.jp2Info;
  // The table is a lookup for a single index component; in other cases the slot's table on the
  // device is left untouched.
  if (!jp2.hasPalette || jp2.componentCount != 1) return;
  // Page-locked staging in the host arena is not laid out for this; a synchronous copy keeps the
  // host table alive for as long as the copy reads it.
  std::vector<int32_t> table(3 * 4096, 0);
  const uint32_t entries = std::min<uint32_t>(jp2.paletteEntries, 4096);
  const uint32_t columns = std::min<uint32_t>(jp2.paletteColumns, 3);
  for (uint32_t e = 0; e < entries; ++e) {
    for (uint32_t c = 0; c < columns; ++c) {
      // The source is stored entry by entry and the table column by column: entry 5, column 2 of a
      // 3-column palette moves from 17 to 8197. The stride is the full column count even when more
      // than 3 columns are present. Values missing from the source stay 0.
      const size_t k = static_cast<size_t>(e) * jp2.paletteColumns + c;
      if (k < jp2.paletteValues.size()) table[c * 4096 + e] = jp2.paletteValues[k];
    }
  }
  // Indices past the palette (a reduced resolution or a lossy decode can overshoot the last
  // index) take its last entry, as the lookup holds indices below 0 at the first.
  for (uint32_t c = 0; c < columns && entries > 0; ++c)
    std::fill(table.begin() + c * 4096 + entries, table.begin() + (c + 1) * 4096, table[c * 4096 + entries - 1]);
  // Each slot has its own table, kPaletteTableBytes apart. That many bytes are also read from the
  // host table, whose 3 * 4096 values take 49152 bytes, so the two sizes must be kept in step.
  uint8_t* base = static_cast<uint8_t*>(memorySpace_.paletteTables.GetPointer());
  ThrowOnCudaError(cudaMemcpyAsync(base + DecoderJ2kMemorySpace::kPaletteTableBytes * slotIndex, table.data(),
                                   DecoderJ2kMemorySpace::kPaletteTableBytes, cudaMemcpyHostToDevice, stream),
                   VEXA_EXECUTION_FAILURE, "Decoder_J2K", __LINE__, "cudaMemcpyAsync");
  WaitForStream(stream);
}

// planePointers must already have one row per tile with at least planesPerTile entries; only the
// addresses are written here, and they must be laid out again if tilePlanes is reallocated.
void Decoder_J2K::LayOutPlanes(DecoderJ2kSlot& slot) {
  int32_t* base = static_cast<int32_t*>(slot.tilePlanes.GetPointer());
  const uint64_t T = slot.planePointers.size();
  for (uint64_t t = 0; t < T; ++t) {
    for (uint64_t b = 0; b < slot.planesPerTile; ++b) {
      // The same plane of all tiles lies together, followed by the next plane. With 4 tiles and
      // 1000 elements per plane, plane 1 of tile 2 starts at 1000 * (1 * 4 + 2) = 6000, counted in
      // int32 elements and not bytes.
      slot.planePointers[t][b] = base + slot.planeElements * (b * T + t);
    }
  }
}
