// The five progression orders of ITU-T T.800 B.12.1 over one progression entry.
#include <algorithm>
#include <vector>

#include "decoder_j2k/BitStreamTileReader.h"
#include "decoder_j2k/PacketDecoder.h"
#include "decoder_j2k/UnmanagedMemoryStream.h"

namespace {

struct Range {
  int32_t layerEnd, r0, r1, c0, c1;
};

Range Clip(int32_t layers, int32_t components, int32_t layerEnd, int32_t r0, int32_t r1, int32_t c0, int32_t c1) {
  return {std::min(layers, layerEnd), std::max(0, r0), r1, std::max(0, c0), std::min(components, c1)};
}

// Per component, resolution and layer: the next precinct index of the position-driven orders.
struct PrecinctCounters {
  std::vector<std::vector<std::vector<int32_t>>> next;
  PrecinctCounters(const std::vector<int32_t>& levels, int32_t layers) {
    next.resize(levels.size());
    for (size_t c = 0; c < levels.size(); ++c)
      next[c].assign(static_cast<size_t>(levels[c]) + 1, std::vector<int32_t>(static_cast<size_t>(std::max(layers, 0)), 0));
  }
};

}  // namespace

bool BitStreamTileReader::ReadLRCP(LayerStarts starts, int32_t layerEnd, int32_t rs, int32_t re, int32_t cs,
                                   int32_t ce) {
  const TileInfo* tile = GetTileInfo();
  const Range g = Clip(tile->layers, packetComponents, layerEnd, rs, re, cs, ce);
  int32_t lowest = 10000;
  for (int32_t c = g.c0; c < g.c1; ++c)
    for (int32_t r = g.r0; r < g.r1 && r <= levels[c]; ++r) lowest = std::min(lowest, starts[c][r]);
  struct Packet {
    int32_t l, r, c, p;
  };
  std::vector<Packet> list;
  for (int32_t l = lowest; l < g.layerEnd; ++l)
    for (int32_t r = g.r0; r < g.r1; ++r)
      for (int32_t c = g.c0; c < g.c1; ++c) {
        if (r > levels[c] || l < starts[c][r]) continue;
        const int32_t n = packetDecoder->GetPrecinctsAcross(c, r) * packetDecoder->GetPrecinctsDown(c, r);
        for (int32_t p = 0; p < n; ++p) list.push_back({l, r, c, p});
      }
  for (const Packet& k : list) {
    if (stream->GetPosition() >= stream->GetLength()) {
      if (trace.IsOpen()) trace.Line("ReadLRCP() head_offset is out of range");
      return false;
    }
    if (ReadPacket(k.l, k.r, k.c, k.p)) return true;
  }
  return false;
}

bool BitStreamTileReader::ReadRLCP(LayerStarts starts, int32_t layerEnd, int32_t rs, int32_t re, int32_t cs,
                                   int32_t ce) {
  const TileInfo* tile = GetTileInfo();
  const Range g = Clip(tile->layers, packetComponents, layerEnd, rs, re, cs, ce);
  for (int32_t r = g.r0; r < g.r1; ++r) {
    if (r > highestResolution) return false;
    int32_t lowest = 100000;
    for (int32_t c = g.c0; c < g.c1; ++c)
      if (r <= levels[c]) lowest = std::min(lowest, starts[c][r]);
    for (int32_t l = lowest; l < g.layerEnd; ++l)
      for (int32_t c = g.c0; c < g.c1; ++c) {
        if (r > levels[c] || l < starts[c][r]) continue;
        const int32_t n = packetDecoder->GetPrecinctsAcross(c, r) * packetDecoder->GetPrecinctsDown(c, r);
        for (int32_t p = 0; p < n; ++p)
          if (ReadPacket(l, r, c, p)) return true;
      }
  }
  return false;
}

bool BitStreamTileReader::ReadRPCL(LayerStarts starts, int32_t layerEnd, int32_t rs, int32_t re, int32_t cs,
                                   int32_t ce) {
  return ReadPositionDriven(true, starts, layerEnd, rs, re, cs, ce);
}

bool BitStreamTileReader::ReadPCRL(LayerStarts starts, int32_t layerEnd, int32_t rs, int32_t re, int32_t cs,
                                   int32_t ce) {
  return ReadPositionDriven(false, starts, layerEnd, rs, re, cs, ce);
}

namespace {

// Reference-grid positions, ascending, at which the precincts of one resolution of one component
// start along one direction (T.800 B.12.1.3): the tile's origin when the resolution's origin is
// off its precinct grid, then the grid lines inside the resolution, each at its component
// coordinate times the component's subsampling. t0 and t1 are the tile-component's bounds on the
// component grid, d the levels below the resolution, step the precinct step on that grid.
std::vector<int64_t> PrecinctStarts(int64_t tileOrigin, int64_t t0, int64_t t1, int32_t d, int64_t step,
                                    int64_t subsampling) {
  std::vector<int64_t> starts;
  const int64_t unit = int64_t{1} << std::min(d, 62);
  const int64_t origin = (t0 + unit - 1) / unit * unit, end = (t1 + unit - 1) / unit * unit;
  if (origin >= end || step < 1) return starts;
  int64_t k = origin / step;
  if (origin % step != 0) {
    starts.push_back(tileOrigin);
    ++k;
  }
  for (int64_t m = k * step; m < end; m += step) starts.push_back(m * subsampling);
  return starts;
}

bool Contains(const std::vector<int64_t>& sorted, int64_t v) { return std::binary_search(sorted.begin(), sorted.end(), v); }

void AddTo(std::vector<int64_t>& all, const std::vector<int64_t>& some) {
  all.insert(all.end(), some.begin(), some.end());
}

void SortUnique(std::vector<int64_t>& v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
}

}  // namespace

// RPCL (resolution outermost), PCRL (position outermost) and, one component at a time, CPRL over
// the positions of the reference grid, where components of different subsampling meet (their
// own grids would order them apart); components and resolutions inside a position as the order
// names them.
bool BitStreamTileReader::ReadPositionDriven(bool resolutionOuter, const LayerStarts& starts, int32_t layerEnd,
                                             int32_t rs, int32_t re, int32_t cs, int32_t ce) {
  const TileInfo* tile = GetTileInfo();
  const Range g = Clip(tile->layers, packetComponents, layerEnd, rs, re, cs, ce);
  if (g.c0 >= g.c1 || g.r0 >= g.r1) return false;
  // Start positions of every (component, resolution) of the range.
  const size_t nr = static_cast<size_t>(g.r1 - g.r0);
  std::vector<std::vector<int64_t>> xs(static_cast<size_t>(g.c1 - g.c0) * nr), ys(xs.size());
  auto at = [&](int32_t c, int32_t r) { return static_cast<size_t>(c - g.c0) * nr + static_cast<size_t>(r - g.r0); };
  for (int32_t c = g.c0; c < g.c1; ++c) {
    const ComponentInfo& component = *image->components[static_cast<size_t>(c)];
    for (int32_t r = g.r0; r < g.r1 && r <= levels[c]; ++r) {
      const GridStep& step = packetDecoder->GetPrecinctStep(c, r);
      const int32_t d = levels[c] - r;
      xs[at(c, r)] = PrecinctStarts(tile->x0, tcx0[c], tcx1[c], d, step.x, std::max(1, component.subsamplingX));
      ys[at(c, r)] = PrecinctStarts(tile->y0, tcy0[c], tcy1[c], d, step.y, std::max(1, component.subsamplingY));
    }
  }
  PrecinctCounters counters(levels, g.layerEnd);
  auto visit = [&](int32_t r, int32_t c, int64_t x, int64_t y) {
    if (r > levels[c] || !Contains(ys[at(c, r)], y) || !Contains(xs[at(c, r)], x)) return false;
    for (int32_t l = starts[c][r]; l < g.layerEnd; ++l)
      if (ReadPacket(l, r, c, counters.next[c][r][l]++)) return true;
    return false;
  };
  // Each row visits only the columns of the resolutions with a precinct row there, so the walk
  // costs about as many steps as there are precincts, however the grids of different components
  // and resolutions interleave.
  auto walk = [&](int32_t rFirst, int32_t rEnd, auto&& atPosition) {
    std::vector<int64_t> rows, columns;
    for (int32_t c = g.c0; c < g.c1; ++c)
      for (int32_t r = rFirst; r < rEnd && r <= levels[c]; ++r) AddTo(rows, ys[at(c, r)]);
    SortUnique(rows);
    for (int64_t y : rows) {
      columns.clear();
      for (int32_t c = g.c0; c < g.c1; ++c)
        for (int32_t r = rFirst; r < rEnd && r <= levels[c]; ++r)
          if (Contains(ys[at(c, r)], y)) AddTo(columns, xs[at(c, r)]);
      SortUnique(columns);
      for (int64_t x : columns)
        if (atPosition(x, y)) return true;
    }
    return false;
  };
  if (resolutionOuter) {
    for (int32_t r = g.r0; r < g.r1; ++r) {
      const bool done = walk(r, r + 1, [&](int64_t x, int64_t y) {
        for (int32_t c = g.c0; c < g.c1; ++c)
          if (visit(r, c, x, y)) return true;
        return false;
      });
      if (done) return true;
    }
    return false;
  }
  return walk(g.r0, g.r1, [&](int64_t x, int64_t y) {
    for (int32_t c = g.c0; c < g.c1; ++c)
      for (int32_t r = g.r0; r < g.r1; ++r)
        if (visit(r, c, x, y)) return true;
    return false;
  });
}

bool BitStreamTileReader::ReadCPRL(LayerStarts starts, int32_t layerEnd, int32_t rs, int32_t re, int32_t cs,
                                   int32_t ce) {
  // Component by component, each a position-outermost walk of that component alone.
  const Range g = Clip(GetTileInfo()->layers, packetComponents, layerEnd, rs, re, cs, ce);
  for (int32_t c = g.c0; c < g.c1; ++c)
    if (ReadPositionDriven(false, starts, layerEnd, rs, re, c, c + 1)) return true;
  return false;
}
