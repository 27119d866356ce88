/*
 * Writes the decoder's parameter and image records to the trace as indented lines, mainly through
 * two small formatting helpers. Each dump tests first whether the context is active, then writes a
 * heading followed by the fields; a null record ends after its single NULL line. Exceptions stay
 * inside the dump, so lines already written remain in the trace and the traced call carries on.
 * The static-parameter dump finishes by passing its embedded image record to the image dump, which
 * can also be called on its own.
 */
#include "decoder_j2k/DecoderJ2kRecordDumps.h"

#include <sstream>
#include <string>

#include "core/TraceContext.h"
#include "decoder_j2k/CodestreamInfo.h"

namespace {

// Builds the complete line in a local stream and hands it over in a single WriteMessage call, so a
// formatting failure leaves no partial line in the trace.
template <typename T>
void Field(TraceContext& trace, const char* indent, const char* label, const T& value) {
  std::ostringstream line;
  // Streams print one-byte integers as characters, so a uint8_t of 8 would come out as a control
  // character; the cast prints "8". The choice is made at compile time because the cast would not
  // compile for values such as strings.
  if constexpr (sizeof(T) == 1)
    line << indent << label << ": " << static_cast<int>(value);
  else
    line << indent << label << ": " << value;
  trace.WriteMessage(line.str());
}

// Nonzero values all print as 1, so a flag stored as 2 reads the same as one stored as 1.
void Flag(TraceContext& trace, const char* label, uint8_t value) {
  Field(trace, TraceIndent2, label, static_cast<int>(value != 0));
}

}  // namespace

void TraceImageInfo(TraceContext& trace, const vexaJ2kImageInfo_t* info) noexcept {
  if (!trace.IsActive()) return;
  // The function is noexcept, so an exception leaving it, such as std::bad_alloc from building a
  // line, would terminate the process.
  try {
    if (!info) {
      trace.WriteMessage("\tvexaJ2kImageInfo_t: NULL");
      return;
    }
    trace.WriteMessage("\tvexaJ2kImageInfo_t:");
    Field(trace, TraceIndent2, "Decoder Surface Fmt", GetSurfaceFormatName(static_cast<vexaSurfaceFormat_t>(info->surfaceFormat)));
    Field(trace, TraceIndent2, "Capabilities", GetCapabilitiesName(info->capabilities));
    Field(trace, TraceIndent2, "Width", info->width);
    Field(trace, TraceIndent2, "Height", info->height);
    Field(trace, TraceIndent2, "Tile Width", info->tileWidth);
    Field(trace, TraceIndent2, "Tile Height", info->tileHeight);
    Field(trace, TraceIndent2, "Codeblock Width", info->codeblockWidth);
    Field(trace, TraceIndent2, "Codeblock Height", info->codeblockHeight);
    Field(trace, TraceIndent2, "Resolution Levels", info->resolutionLevels);
    Field(trace, TraceIndent2, "Stream Size", info->streamSize);
    Flag(trace, "Subsampling Used", info->subsamplingUsed);
    Field(trace, TraceIndent2, "Component Count", info->componentCount);
    // With a null component array the count above is still printed, but no entries follow.
    for (int32_t i = 0; info->components && i < info->componentCount; ++i) {
      Field(trace, TraceIndent3, "Component", i);
      Field(trace, "\t\t\t\t", "Bit Depth", info->components[i].bitDepth);
      Field(trace, "\t\t\t\t", "SubsamplingX", info->components[i].subsamplingX);
      Field(trace, "\t\t\t\t", "SubsamplingY", info->components[i].subsamplingY);
    }
    Flag(trace, "Contains Rreq Box", info->hasReaderRequirements);
    Field(trace, TraceIndent2, "Asoc Boxes Count", info->asocBoxCount);
    Field(trace, TraceIndent2, "UUID Boxes Count", info->uuidBoxCount);
    Flag(trace, "Contains UUID Info Box", info->hasUuidInfo);
  } catch (...) {
    // A trace dump never fails the call it describes.
  }
}

void TraceDecoderStaticParameters(TraceContext& trace, const vexaDecoderJ2kStaticParameters_t* p) noexcept {
  if (!trace.IsActive()) return;
  try {
    // A null record returns here, before the image dump, so the trace gets one NULL line and not
    // two.
    if (!p) {
      trace.WriteMessage("\tvexaDecoderJ2kStaticParameters_t: NULL");
      return;
    }
    trace.WriteMessage("\tvexaDecoderJ2kStaticParameters_t:");
    Field(trace, TraceIndent2, "Max Stream Size", p->maxStreamSize);
    Field(trace, TraceIndent2, "Max Memory Available", p->maxMemoryAvailable);
    Field(trace, TraceIndent2, "Reserve Memory Size", p->reserveMemorySize);
    Field(trace, TraceIndent2, "Max tile width", p->maxTileWidth);
    Field(trace, TraceIndent2, "Max tile height", p->maxTileHeight);
    Field(trace, TraceIndent2, "Max window width", p->maxWindowWidth);
    Field(trace, TraceIndent2, "Max window height", p->maxWindowHeight);
    Flag(trace, "Enable Memory Reallocation", p->enableMemoryReallocation);
    Flag(trace, "Sequential Tiles", p->sequentialTiles);
    Flag(trace, "Enable ROI", p->enableRoi);
    Field(trace, TraceIndent2, "Verbose level", p->verboseLevel);
    Field(trace, TraceIndent2, "image information", FormatPointer(p->imageInfo));
  } catch (...) {
    // A failure among the parameter lines also skips the image record.
    return;
  }
  // Needs no try block, as TraceImageInfo contains its own exceptions and writes a NULL line for a
  // null imageInfo.
  TraceImageInfo(trace, p->imageInfo);
}

// No nested record follows here, so a failure only cuts the list short.
void TraceDecoderDynamicParameters(TraceContext& trace, const vexaDecoderJ2kDynamicParameters_t* p) noexcept {
  if (!trace.IsActive()) return;
  try {
    if (!p) {
      trace.WriteMessage("\tvexaDecoderJ2kDynamicParameters_t: NULL");
      return;
    }
    trace.WriteMessage("\tvexaDecoderJ2kDynamicParameters_t:");
    Flag(trace, "Use actual surface format", p->useActualSurfaceFormat);
    trace.WriteSurfaceFormat("Surface format", static_cast<vexaSurfaceFormat_t>(p->surfaceFormat));
    Field(trace, TraceIndent2, "Resolution Levels", p->resolutionLevels);
    Field(trace, TraceIndent2, "DecodePasses", p->decodePasses);
    Field(trace, TraceIndent2, "Max Stream Size In Batch", p->maxStreamSizeInBatch);
    Field(trace, TraceIndent2, "Tier2 Threads", p->tier2Threads);
    Flag(trace, "Truncation mode", p->truncationMode);
    Field(trace, TraceIndent2, "Truncation rate", p->truncationRate);
    Field(trace, TraceIndent2, "Truncation length", p->truncationLength);
    Field(trace, TraceIndent2, "Window X0", p->windowX0);
    Field(trace, TraceIndent2, "Window Y0", p->windowY0);
    Field(trace, TraceIndent2, "Window Width", p->windowWidth);
    Field(trace, TraceIndent2, "Window Height", p->windowHeight);
  } catch (...) {
  }
}
