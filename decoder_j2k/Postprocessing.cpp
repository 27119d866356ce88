// The post-processing launchers' view of the image model, and their model-based forms.
#include "decoder_j2k/CodestreamInfo.h"
#include "decoder_j2k/FormatJP2/JP2FileInfo.h"
#include "decoder_j2k/Postprocessing.h"

PostprocessImage MakePostprocessImage(const TileComponentInfo* const* tileComponents) {
  PostprocessImage image;
  if (tileComponents == nullptr || tileComponents[0] == nullptr || tileComponents[0]->owner == nullptr) return image;
  const CodestreamInfo& info = *tileComponents[0]->owner;
  image.componentCount = info.componentCount;
  const int32_t n = info.componentCount < 3 ? info.componentCount : 3;
  for (int32_t c = 0; c < n; ++c) {
    const TileComponentInfo* tc = tileComponents[c];
    const ComponentInfo* comp = c < static_cast<int32_t>(info.components.size()) ? info.components[c].get() : nullptr;
    if (tc == nullptr || comp == nullptr) {
      image.componentCount = c;
      break;
    }
    image.bitDepth[c] = comp->bitDepth;
    image.width[c] = tc->width;
    image.height[c] = tc->height;
    image.dx[c] = comp->subsamplingX;
    image.dy[c] = comp->subsamplingY;
  }
  image.reversible = tileComponents[0]->wavelet == 1;
  image.subsampled = info.subsampled != 0;
  if (const JP2FileInfo* jp2 = info.fileInfo) {
    // A colour box that gives its space by other means than an enumerated one (an ICC profile) is
    // not "none": such images are not taken as sYCC.
    if (jp2->hasColourSpec) image.colourSpace = jp2->enumeratedColourspace >= 0 ? jp2->enumeratedColourspace : -2;
    // The palette is uploaded (and the model built) for a single-component codestream only; other
    // files keep their components as they are.
    image.palette = jp2->hasPalette != 0 && jp2->componentCount == 1;
    image.paletteIndexDepth = info.paletteIndexDepth;
  }
  return image;
}

cudaError_t InverseDCLevelShift(void* const* componentPlanes, void* const* outputChannels,
                                const TileComponentInfo* const* image, vexaSurfaceFormat_t format, int32_t x0,
                                int32_t y0, int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth,
                                const uint32_t* lut, int32_t lutEntries, cudaStream_t stream) {
  return InverseDCLevelShift(componentPlanes, outputChannels, MakePostprocessImage(image), format, x0, y0,
                             outputWidth, outputHeight, pitchWidth, lut, lutEntries, stream);
}

cudaError_t InverseColorTransform(void* const* componentPlanes, void* const* outputs,
                                  const TileComponentInfo* const* image, vexaSurfaceFormat_t format, int32_t x0,
                                  int32_t y0, int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth,
                                  cudaStream_t stream) {
  return InverseColorTransform(componentPlanes, outputs, MakePostprocessImage(image), format, x0, y0, outputWidth,
                               outputHeight, pitchWidth, stream);
}
