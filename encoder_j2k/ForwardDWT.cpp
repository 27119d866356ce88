#include "encoder_j2k/ForwardDWT.h"

#include <cstdint>
#include <utility>

#include "core/TraceContext.h"
#include "encoder_j2k/ForwardWavelet.h"
#include "encoder_j2k/SubbandTree.h"

namespace {

void TraceInternalError(TraceContext* trace) {
  (trace ? *trace : GetEncoderTraceContext()).WriteMessage("Internal error");
}

// After component c's transform into the scratch plane: its band tree, and the exchange that
// makes planes[c] hold the transform.
void FinishComponent(bool reversible, const TileGrid& grid, EncoderTile& tile, int32_t levels,
                     EncoderSubband** bandTrees, void** planes, int32_t c, float quality, void* const* secondPlanes) {
  const int32_t C = tile.components;
  const int32_t w = tile.componentWidths[c], h = tile.componentHeights[c];
  const int32_t x0 = tile.componentX0[c], y0 = tile.componentY0[c];
  bandTrees[c] = BuildSubbandTree(&tile, reversible, quality, 1, levels, w, h, x0, y0, x0, y0, planes[C],
                                  grid.bitDepth, secondPlanes ? secondPlanes[c] : nullptr);
  std::swap(planes[c], planes[C]);
}

// Tile-components up to this area go one thread each in a pass-wide launch; larger ones are
// transformed level by level with the whole device on each.
constexpr int64_t kSmallTileArea = 256 * 256;

// The byte distance between the plane lists' entry `index` of consecutive tiles, when it is the
// same for all `count` tiles (and a whole number of samples); else 0.
int64_t PlaneStride(void** planes, int32_t count, int32_t perTile, int32_t index) {
  const auto at = [&](int32_t j) { return reinterpret_cast<intptr_t>(planes[static_cast<size_t>(j) * perTile + index]); };
  const int64_t stride = at(1) - at(0);
  if (stride <= 0 || stride % 4 != 0) return 0;
  for (int32_t j = 2; j < count; ++j)
    if (at(j) - at(j - 1) != stride) return 0;
  return stride;
}

// True when every component of the pass can go in one launch: phase kernels, levels to do, and
// at least two tiles, all small, with their planes evenly spaced.
bool PassFitsOneLaunch(const EncoderTile* tiles, int32_t count, int32_t levels, void** planes) {
  if (kDeviceKernelShape != KernelShape::Phases || levels <= 0 || count < 2 ||
      count > TileRegions::kMaxTiles)
    return false;
  const int32_t C = tiles[0].components;
  for (int32_t j = 0; j < count; ++j) {
    if (tiles[j].components != C) return false;
    for (int32_t c = 0; c < C; ++c) {
      const int64_t w = tiles[j].componentWidths[c], h = tiles[j].componentHeights[c];
      if (w > 65535 || h > 65535 || w * h > kSmallTileArea || tiles[j].componentX0[c] < 0 ||
          tiles[j].componentY0[c] < 0)
        return false;
    }
  }
  const int64_t stride = PlaneStride(planes, count, C + 1, 0);
  if (stride == 0) return false;
  for (int32_t c = 1; c <= C; ++c)
    if (PlaneStride(planes, count, C + 1, c) != stride) return false;
  return true;
}

// With the phase kernels, the first level's column phase of every component of the tile in one
// launch, when the components share their geometry and their planes are evenly spaced; returns
// whether it ran.
bool LiftFirstColumnsOfComponents(bool reversible, const EncoderTile& tile, int32_t levels, void** planes,
                                  cudaStream_t stream) {
  const int32_t C = tile.components;
  if (kDeviceKernelShape != KernelShape::Phases || C < 2) return false;
  for (int32_t c = 1; c < C; ++c) {
    if (tile.componentWidths[c] != tile.componentWidths[0] || tile.componentHeights[c] != tile.componentHeights[0] ||
        tile.componentX0[c] != tile.componentX0[0] || tile.componentY0[c] != tile.componentY0[0])
      return false;
  }
  const int64_t stride = PlaneStride(planes, C, 1, 0) / 4;
  if (stride == 0) return false;
  const int32_t w = tile.componentWidths[0], h = tile.componentHeights[0], y0 = tile.componentY0[0];
  if (reversible) {
    return LiftFirstColumnsOfPlanes(static_cast<int32_t*>(planes[0]), stride, C, w, h, y0, levels,
                                    kPhaseOneThreadArea, stream);
  }
  return LiftFirstColumnsOfPlanes(static_cast<float*>(planes[0]), stride, C, w, h, y0, levels, kPhaseOneThreadArea,
                                  stream);
}

}  // namespace

void ForwardDWT(bool reversible, const TileGrid& grid, EncoderTile& tile, int32_t levels,
                EncoderSubband** bandTrees, void** planes, float quality, cudaStream_t stream,
                void* const* secondPlanes, TraceContext* trace) {
  const int32_t C = tile.components;
  const bool columnsLifted = LiftFirstColumnsOfComponents(reversible, tile, levels, planes, stream);
  for (int32_t c = 0; c < C; ++c) {
    const int32_t w = tile.componentWidths[c], h = tile.componentHeights[c];
    const int32_t x0 = tile.componentX0[c], y0 = tile.componentY0[c];
    void* src = planes[c];
    void* dst = planes[C];
    if (columnsLifted) {
      if (reversible) {
        RunPhaseLevels(static_cast<int32_t*>(src), static_cast<int32_t*>(dst), w, h, x0, y0, levels,
                       kPhaseOneThreadArea, stream, true);
      } else {
        RunPhaseLevels(static_cast<float*>(src), static_cast<float*>(dst), w, h, x0, y0, levels, kPhaseOneThreadArea,
                       stream, true);
      }
    } else if (levels > 0 && (x0 != 0 || y0 != 0)) {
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
    FinishComponent(reversible, grid, tile, levels, bandTrees, planes, c, quality, secondPlanes);
  }
}

void ForwardDWTPass(bool reversible, const TileGrid& grid, EncoderTile* tiles, int32_t count, int32_t levels,
                    void** planes, float quality, cudaStream_t stream, TraceContext* trace) {
  if (count <= 0) return;
  const int32_t perTile = tiles[0].components + 1;
  if (!PassFitsOneLaunch(tiles, count, levels, planes)) {
    for (int32_t j = 0; j < count; ++j) {
      ForwardDWT(reversible, grid, tiles[j], levels, tiles[j].bandTrees, planes + static_cast<size_t>(j) * perTile,
                 quality, stream, nullptr, trace);
    }
    return;
  }
  const int32_t C = perTile - 1;
  TileRegions regions;
  regions.count = count;
  regions.levels = levels;
  for (int32_t c = 0; c < C; ++c) {
    for (int32_t j = 0; j < count; ++j) {
      regions.width[j] = static_cast<uint16_t>(tiles[j].componentWidths[c]);
      regions.height[j] = static_cast<uint16_t>(tiles[j].componentHeights[c]);
      regions.x0[j] = static_cast<uint32_t>(tiles[j].componentX0[c]);
      regions.y0[j] = static_cast<uint32_t>(tiles[j].componentY0[c]);
    }
    // The exchanges below move the same entries of every tile's list: the spacing stays.
    const int64_t stride = PlaneStride(planes, count, perTile, c) / 4;
    PhaseTiles(reversible, planes[c], planes[C], stride, regions, stream);
    for (int32_t j = 0; j < count; ++j) {
      FinishComponent(reversible, grid, tiles[j], levels, tiles[j].bandTrees, planes + static_cast<size_t>(j) * perTile,
                      c, quality, nullptr);
    }
  }
}
