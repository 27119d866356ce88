/*
 * Copies a device surface into a host image, directly or, when the source is planar, through an
 * owned interleaved surface that a kernel fills first. The constructor sizes that second surface
 * from the source's maximum size and allocates it once; later copies reuse it. Whether surfaceB_
 * exists decides both the merge step and the reported host format, so a replacement source has to
 * match the first one in format and maximum size. Problems found here are thrown as vexaException.
 */
#include "dataTransfer/DataExport.h"

#include "dataTransfer/ColorChannelMergeKernel.h"
#include "dataTransfer/ColorChannelReplaceKernel.h"

#include "core/CudaHelpers.h"
#include "core/TraceContext.h"
#include "core/vexaException.h"

namespace {

bool IsPlanar(vexaSurfaceFormat_t format) { return format == VEXA_RGB12_PLANAR || format == VEXA_RGB16_PLANAR; }

bool IsExportable(vexaSurfaceFormat_t format) {
  switch (format) {
    case VEXA_I8:
    case VEXA_I10:
    case VEXA_I12:
    case VEXA_I14:
    case VEXA_I16:
    case VEXA_RGB8:
    case VEXA_BGR8:
    case VEXA_RGB12:
    case VEXA_RGB16:
    case VEXA_RGB12_PLANAR:
    case VEXA_RGB16_PLANAR:
      return true;
    default:  // BGRX8, CrCbY, YCbCr, RGB32 and values outside the table
      return false;
  }
}

// Whatever is not VEXA_RGB12_PLANAR becomes VEXA_RGB16, so call this only for formats that
// IsPlanar accepts.
vexaSurfaceFormat_t InterleavedOf(vexaSurfaceFormat_t planar) {
  return planar == VEXA_RGB12_PLANAR ? VEXA_RGB12 : VEXA_RGB16;
}

}  // namespace

DataExport::DataExport(vexaSurfaceFormat_t* hostFormatOut, vexaDeviceSurfaceBuffer* source) {
  // If this constructor throws, ~DataExport does not run but the base destructor does, and it
  // deletes surfaceA_ while the flag is set.
  ownsSurfaceA_ = false;  // the caller's surface, whatever happens below
  if (!source) throw vexaException(VEXA_INVALID_VALUE, "DataExport", 40);
  Init(source->format, source->maxWidth, source->maxHeight);
  surfaceA_ = source;
  if (IsPlanar(source->format)) {
    // Stored in the base member at once, so the base destructor deletes it if a later step throws.
    surfaceB_ = new vexaDeviceSurfaceBuffer();
    surfaceB_->Init(source->maxWidth, source->maxHeight, InterleavedOf(source->format));
  }
  if (!IsExportable(source->format)) {
    TraceUnsupportedSurface(source->format);
    throw vexaException(VEXA_UNSUPPORTED_SURFACE, "DataExport", 57);
  }
  if (surfaceB_) ReserveSlice(surfaceB_);
  AllocateArena();
  if (hostFormatOut) *hostFormatOut = GetHostFormat();
}

// The base destructor runs next and finds null here, so the caller's surface outlives the export.
DataExport::~DataExport() { surfaceA_ = nullptr; }

vexaSurfaceFormat_t DataExport::GetHostFormat() const { return surfaceB_ ? surfaceB_->format : surfaceA_->format; }

// All checks come before the assignment, so a refused surface leaves the previous source in use.
// The replaced surface is not deleted.
void DataExport::ChangeSourceBuffer(vexaDeviceSurfaceBuffer* newSource) {
  if (!newSource) throw vexaException(VEXA_INVALID_VALUE, "DataExport", 75);
  TraceContext& trace = GetCoreTraceContext();
  if (newSource->maxWidth != surfaceA_->maxWidth) {
    trace.WriteMessage("Input maxWidth does not match surface maxWidth");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 78);
  }
  if (newSource->maxHeight != surfaceA_->maxHeight) {
    trace.WriteMessage("Input maxHeight does not match surface maxHeight");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 86);
  }
  if (newSource->format != surfaceA_->format) {
    TraceUnsupportedSurface(newSource->format);
    throw vexaException(VEXA_UNSUPPORTED_SURFACE, "DataExport", 89);
  }
  surfaceA_ = newSource;
}

void DataExport::Copy(void* destination, uint32_t width, uint32_t pitch, uint32_t height,
                      const vexaExportParameters_t* parameters) {
  TraceContext& trace = GetCoreTraceContext();
  vexaDeviceSurfaceBuffer* source = surfaceA_;
  trace.WriteSurfaceBuffer("source buffer", source);
  TraceExportParameters(parameters);
  if (width != source->width) {
    trace.WriteMessage("Input width does not match surface width");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 120);
  }
  if (height != source->height) {
    trace.WriteMessage("Input height does not match surface height");
    throw vexaException(VEXA_INVALID_SIZE, "Checks", 127);
  }
  // An empty image succeeds before the pointer check, so destination may be null in that case.
  if (width == 0 || height == 0) return;
  // Checked before any GPU work, so that a refused copy leaves the source as it was.
  if (!destination) throw vexaException(VEXA_INVALID_VALUE, "DataExport", 131);

  // Widened to 64 bits before multiplying. With 3 channels of 2 bytes, 1920 pixels give 1920 * 3 *
  // 2 = 11520 bytes; a pitch of 11520 passes the test below and 11519 is refused.
  const uint64_t rowBytes = uint64_t{width} * static_cast<uint32_t>(channels_) * static_cast<uint32_t>(bytesPerChannel_);
  // The copy would refuse a host pitch shorter than a row; refuse it before the in-place swap, so
  // that a failed copy does not leave the caller's surface converted.
  if (pitch < rowBytes) {
    RethrowCopyFailure(vexaException(VEXA_EXECUTION_FAILURE, "MemSpace", 327, cudaErrorInvalidPitchValue,
                                     "cudaMemcpy2DAsync"));
  }

  // Only RGB8 with convert equal to exactly 1 is swapped; other formats ignore the parameter. The
  // swap rewrites the source surface itself and is not undone here.
  if (source->format == VEXA_RGB8 && parameters && parameters->convert == 1) {
    GPUColorChannelReplace(source->GetPointer(), source->pitch, source->GetPointer(), source->pitch, width, height);
  }
  vexaDeviceSurfaceBuffer* from = source;
  if (surfaceB_) {
    surfaceB_->SetSize(width, height);
    const uint8_t* planes = static_cast<const uint8_t*>(source->GetPointer());
    // Planes lie a full maximum-size plane apart, whatever the current image size. With maxPitch
    // 4096 and maxHeight 1080 they start at bytes 0, 4423680 and 8847360.
    const uint64_t planeBytes = uint64_t{source->maxPitch} * source->maxHeight;
    GPUColorChannelMerger(source->format, surfaceB_->GetPointer(), surfaceB_->pitch, planes, planes + planeBytes,
                          planes + 2 * planeBytes, source->pitch, width, height);
    from = surfaceB_;
  }
  // The copy is only queued, so the wait is what makes the host rows complete on return. A failure
  // of either call takes the same traced path.
  try {
    CopyMemory2DAsync(destination, pitch, from->GetPointer(), from->pitch, rowBytes, height, cudaMemcpyDeviceToHost);
    SynchronizeGlobalStream();
  } catch (const vexaException& e) {
    RethrowCopyFailure(e);
  }
}

void DataExport::RethrowCopyFailure(const vexaException& e) {
  TraceContext& trace = GetCoreTraceContext();
  trace.WriteStatus("Status", e.GetStatus());
  trace.WriteInt("CUDA Error", e.GetCudaError());
  trace.WriteBool("Func Name", e.GetFunctionName() != nullptr);
  trace.Flush();
  // A bare throw would not do: Copy also calls this outside a catch block, where no exception is
  // active to be rethrown.
  throw vexaException(e);
}
