/*
 * Brings a host image into a device surface: the rows are copied to the device first, then a
 * kernel swaps, splits or packs them if the format needs it. LayoutFor decides which surfaces a
 * host format requires, the constructor builds them once at maximum size, and each Copy reuses
 * them. Copy does not wait, so the host rows must stay unchanged until the stream has finished
 * with them.
 */
#include "dataTransfer/DataImport.h"

#include "dataTransfer/BGRXPackerKernel.h"
#include "dataTransfer/ColorChannelReplaceKernel.h"
#include "dataTransfer/ColorChannelSplitKernel.h"

#include "core/CudaHelpers.h"
#include "core/TraceContext.h"
#include "core/vexaException.h"

namespace {

// Device layout of a host format: the format of the intermediate surface the host rows land in
// (VEXA_I8 with `hasIntermediate` false when they land in the primary) and of the primary.
struct ImportLayout {
  bool supported;
  bool hasIntermediate;
  vexaSurfaceFormat_t intermediate;
  vexaSurfaceFormat_t primary;
};

ImportLayout LayoutFor(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I8:
    case VEXA_I10:
    case VEXA_I12:
    case VEXA_I14:
    case VEXA_I16:
    case VEXA_RGB8:
    case VEXA_RGB12_PLANAR:  // device-only layouts: taken as they are
    case VEXA_RGB16_PLANAR:
      return {true, false, format, format};
    // Both layouts use 3 bytes per pixel, so the rows can land in the primary and have their bytes
    // swapped there.
    case VEXA_BGR8:
      return {true, false, format, VEXA_RGB8};
    case VEXA_RGB12:
    case VEXA_RGB16:
      return {true, true, format, ToPlanarSurfaceFormat(format)};
    // The 4-byte pixels need wider rows than the RGB8 primary: 1920 pixels take 7680 bytes against
    // 5760, hence the separate landing surface.
    case VEXA_BGRX8:
      return {true, true, format, VEXA_RGB8};
    default:  // CrCbY, YCbCr, RGB32 and values outside the table
      return {false, false, format, format};
  }
}

}  // namespace

DataImport::DataImport(vexaSurfaceFormat_t format, uint32_t maxWidth, uint32_t maxHeight,
                       vexaDeviceSurfaceBuffer** primaryOut) {
  // Runs first, so an oversized maximum is reported even when the format is unsupported too.
  Init(format, maxWidth, maxHeight);
  const ImportLayout layout = LayoutFor(format);
  if (!layout.supported) {
    TraceUnsupportedSurface(format);
    throw vexaException(VEXA_UNSUPPORTED_SURFACE, "DataImport", 29);
  }
  if (layout.hasIntermediate) {
    surfaceA_ = new vexaDeviceSurfaceBuffer();
    surfaceA_->Init(maxWidth, maxHeight, layout.intermediate);
    ReserveSlice(surfaceA_);
  }
  surfaceB_ = new vexaDeviceSurfaceBuffer();
  surfaceB_->Init(maxWidth, maxHeight, layout.primary);
  ReserveSlice(surfaceB_);
  // Both slices must be reserved by now, because this one allocation serves the two surfaces.
  AllocateArena();
  // Only now: a failed allocation must not leave the caller a pointer to a deleted surface.
  if (primaryOut) *primaryOut = surfaceB_;
}

void DataImport::Copy(const void* source, uint32_t width, uint32_t pitch, uint32_t height) {
  // The sizes are set before the empty-image return, so an empty copy still marks the primary as
  // empty, and its source may be null.
  surfaceB_->SetSize(width, height);
  if (surfaceA_) surfaceA_->SetSize(width, height);
  if (width == 0 || height == 0) return;
  if (!source) throw vexaException(VEXA_INVALID_VALUE, "DataImport", 83);

  vexaDeviceSurfaceBuffer* landing = surfaceA_ ? surfaceA_ : surfaceB_;
  // The channel figures were taken from the host format, so this is the host row length and not
  // that of the converted primary.
  const uint64_t rowBytes = uint64_t{width} * static_cast<uint32_t>(channels_) * static_cast<uint32_t>(bytesPerChannel_);
  CopyMemory2DAsync(landing->GetPointer(), landing->pitch, source, pitch, rowBytes, height, cudaMemcpyHostToDevice);

  switch (format_) {
    case VEXA_BGR8:
      GPUColorChannelReplace(surfaceB_->GetPointer(), surfaceB_->pitch, surfaceB_->GetPointer(), surfaceB_->pitch,
                             width, height);
      break;
    case VEXA_RGB12:
    case VEXA_RGB16: {
      uint8_t* planes = static_cast<uint8_t*>(surfaceB_->GetPointer());
      // Plane distance follows the maximum size, not the current one: maxPitch 2048 and maxHeight
      // 1000 put the planes at bytes 0, 2048000 and 4096000.
      const uint64_t planeBytes = uint64_t{surfaceB_->maxPitch} * surfaceB_->maxHeight;
      GPUColorChannelSplitter(format_, planes, planes + planeBytes, planes + 2 * planeBytes, surfaceB_->pitch,
                              surfaceA_->GetPointer(), surfaceA_->pitch, width, height);
      break;
    }
    case VEXA_BGRX8:
      GPUBGRXPacker(format_, surfaceB_->GetPointer(), surfaceB_->pitch, surfaceA_->GetPointer(), surfaceA_->pitch,
                    width, height);
      break;
    // For the remaining accepted formats the rows already lie in the primary in their final
    // layout.
    default:
      break;
  }
}
