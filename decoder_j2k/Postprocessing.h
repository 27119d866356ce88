// The decoder's last GPU stage: reconstructed component planes (i32 for reversible, f32
// for irreversible coding) into output surface pixels. Inverse DC level shift, inverse
// RCT / ICT (ITU-T T.800 Annex G), sYCC to RGB, JP2 palette lookup, upsampling of
// subsampled components by replication, bit-depth conversion and clamping; 1-byte samples
// for output depths up to 8 (three channels interleaved), 2-byte samples for 9 to 16
// (three channels as three planes). Kernels are queued on the caller's stream; nothing
// synchronises. Float values become integers by truncation toward zero.
#pragma once

#include <stdint.h>

#include "core/SurfaceFormat.h"
#include "platform/cuda/vexa_cuda.h"

struct TileComponentInfo;

// What the kernels need of the image model, for the first three components of a tile.
struct PostprocessImage {
  int32_t componentCount = 0;
  int32_t bitDepth[3] = {0, 0, 0};     // codestream bit depth per component
  int32_t width[3] = {0, 0, 0};        // plane size (the plane's pitch is its width)
  int32_t height[3] = {0, 0, 0};
  int32_t dx[3] = {1, 1, 1}, dy[3] = {1, 1, 1};  // subsampling factors
  bool reversible = true;              // i32 planes (5/3) or f32 planes (9/7)
  bool subsampled = false;             // the model marks the components as subsampled
  int32_t colourSpace = -1;            // JP2 enumerated colour space; -1 none, -2 specified otherwise
  bool palette = false;                // a JP2 palette maps component 0
  int32_t paletteIndexDepth = 0;       // bit depth of component 0's indices (bitDepth[0] is the palette's)
};

// The record above from the tile's tile-component records (their owner's components and
// JP2 information). tileComponents holds the owner's componentCount entries.
PostprocessImage MakePostprocessImage(const TileComponentInfo* const* tileComponents);

int32_t GetSubsamplingGcd(int32_t dx0, int32_t dy0, int32_t dx1, int32_t dy1, int32_t dx2, int32_t dy2);

// Codestreams without a multi-component transform: one output channel per channel of the
// format (outputChannels[ch]: the channel's first sample), from component ch (component 0
// for channels the image does not have), or from the palette columns in lut (lutEntries
// apart) when the image has a palette and reversible data. (x0, y0): window origin in the
// planes' grid; output width or height <= 0: the full component size; output pitch: the
// format's row size for pitchWidth. Returns cudaPeekAtLastError() after the last launch.
cudaError_t InverseDCLevelShift(void* const* componentPlanes, void* const* outputChannels,
                                const PostprocessImage& image, vexaSurfaceFormat_t format, int32_t x0, int32_t y0,
                                int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth, const uint32_t* lut,
                                int32_t lutEntries, cudaStream_t stream);
cudaError_t InverseDCLevelShift(void* const* componentPlanes, void* const* outputChannels,
                                const TileComponentInfo* const* image, vexaSurfaceFormat_t format, int32_t x0,
                                int32_t y0, int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth,
                                const uint32_t* lut, int32_t lutEntries, cudaStream_t stream);

// Codestreams with a multi-component transform (three components): outputs[0..2] are the
// R, G and B destinations. Other arguments as above.
cudaError_t InverseColorTransform(void* const* componentPlanes, void* const* outputs, const PostprocessImage& image,
                                  vexaSurfaceFormat_t format, int32_t x0, int32_t y0, int32_t outputWidth,
                                  int32_t outputHeight, int32_t pitchWidth, cudaStream_t stream);
cudaError_t InverseColorTransform(void* const* componentPlanes, void* const* outputs,
                                  const TileComponentInfo* const* image, vexaSurfaceFormat_t format, int32_t x0,
                                  int32_t y0, int32_t outputWidth, int32_t outputHeight, int32_t pitchWidth,
                                  cudaStream_t stream);

// One tile's call of either launcher above (colourTransform: InverseColorTransform), for
// PostprocessTiles: outputs as the launcher takes them (three colours, or one per channel).
struct PostprocessCall {
  bool colourTransform;
  void* planes[3];
  void* outputs[4];
  PostprocessImage image;
  int32_t x0, y0, outputWidth, outputHeight;
};
// The calls of a group of tiles, the same results as calling the launchers one by one: calls
// that share a kernel and its conversion values (the tiles of one image do) take one launch
// together, so that the many small tiles of a tiled image do not each pay a launch.
// pixelsPerThread: pixels of a row one kernel thread converts, one on GPUs (the launch division
// of one thread per pixel), a run of the row where threads are costly (the CPU stand-in calls
// the kernel once per thread). Any value gives the same pixels.
constexpr int32_t kDevicePostprocessSpan = vexa::kCudaThreadsOnCpu ? 128 : 1;
cudaError_t PostprocessTiles(const PostprocessCall* calls, int32_t count, vexaSurfaceFormat_t format,
                             int32_t pitchWidth, const uint32_t* lut, int32_t lutEntries, cudaStream_t stream,
                             int32_t pixelsPerThread = kDevicePostprocessSpan);
