#include "encoder_j2k/ForwardDWT.h"

#include <utility>

#include "core/TraceContext.h"
#include "encoder_j2k/ForwardWavelet.h"
#include "encoder_j2k/SubbandTree.h"

namespace {

void TraceInternalError(TraceContext* trace) {
  (trace ? *trace : GetEncoderTraceContext()).WriteMessage("Internal error");
}

}  // namespace

void ForwardDWT(bool reversible, const TileGrid& grid, EncoderTile& tile, int32_t levels,
                EncoderSubband** bandTrees, void** planes, float quality, cudaStream_t stream,
                void* const* secondPlanes, TraceContext* trace) {
  const int32_t C = tile.components;
  for (int32_t c = 0; c < C; ++c) {
    const int32_t w = tile.componentWidths[c], h = tile.componentHeights[c];
    const int32_t x0 = tile.componentX0[c], y0 = tile.componentY0[c];
    void* src = planes[c];
    void* dst = planes[C];
    if (levels > 0 && (x0 != 0 || y0 != 0)) {
      if (reversible) {
        DirectCDF53Lifting(static_cast<int32_t*>(src), static_cast<int32_t*>(dst), w, h, x0, y0, levels, stream);
      } else {
        DirectCDF97Lifting(static_cast<float*>(src), static_cast<float*>(dst), w, h, x0, y0, levels, stream);
      }
    } else if (levels > 0) {
      if (reversible) {
        FDWT_CDF53(static_cast<int32_t*>(src), static_cast<int32_t*>(dst), w, h, levels, stream);
      } else {
        FDWT_CDF97(static_cast<float*>(src), static_cast<float*>(dst), w, h, levels, stream);
      }
    } else {
      const size_t bytes = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
      if (bytes > 0 && cudaMemcpyAsync(dst, src, bytes, cudaMemcpyDeviceToDevice, stream) != cudaSuccess) {
        TraceInternalError(trace);
      }
    }
    bandTrees[c] = BuildSubbandTree(&tile, reversible, quality, 1, levels, w, h, x0, y0, x0, y0, dst,
                                    grid.bitDepth, secondPlanes ? secondPlanes[c] : nullptr);
    std::swap(planes[c], planes[C]);
  }
}
