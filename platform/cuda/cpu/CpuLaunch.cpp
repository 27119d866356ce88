// Kernel launches: CUDA's configuration checks, then the blocks on the worker pool.
#include <algorithm>
#include <cstdio>
#include <numeric>
#include <random>
#include <vector>

#include "platform/cuda/cpu/CpuFiberBlock.h"
#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuProtectedMemory.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuStreams.h"
#include "platform/cuda/cpu/CpuTestAids.h"
#include "platform/cuda/cpu/CpuWorkerPool.h"

namespace vexa::cpu {
namespace {

// The limits of every device of compute capability 7.5 and later.
bool ValidConfiguration(const dim3& g, const dim3& b) {
  if (!g.x || !g.y || !g.z || !b.x || !b.y || !b.z) return false;
  if (b.x > 1024 || b.y > 1024 || b.z > 64) return false;
  // The axis limits alone are not enough: 32 x 32 x 2 meets each of them but has 2048 threads.
  if (uint64_t{b.x} * b.y * b.z > 1024) return false;
  return g.x <= 2147483647u && g.y <= 65535 && g.z <= 65535;
}

// Inverts linear = x + g.x * (y + g.y * z). In a 4 x 3 x 2 grid, block 17 becomes (1, 1, 1). The
// divisions rely on ValidConfiguration having refused zero extents.
inline uint3 BlockIndex(uint64_t linear, const dim3& g) {
  uint64_t xy = uint64_t{g.x} * g.y;
  return uint3{static_cast<unsigned int>(linear % g.x), static_cast<unsigned int>((linear / g.x) % g.y),
               static_cast<unsigned int>(linear / xy)};
}

// A FLAT block under a test lane order other than forward: its threads one by one, in the
// order the fibers of a block would start in (races between threads show as for fibers).
void RunFlatBlockInOrder(const LaunchState& launch, KernelCoords& coords, test::LaneOrder order, uint64_t block) {
  const unsigned int bx = launch.block.x, by = launch.block.y;
  const unsigned int n = bx * by * launch.block.z;
  std::vector<unsigned int> lanes(n);
  std::iota(lanes.begin(), lanes.end(), 0u);
  if (order == test::LaneOrder::Reverse) {
    std::reverse(lanes.begin(), lanes.end());
  } else {
    // Mixing in the block number gives each block of a launch its own shuffle, one that depends on
    // the seed and the block but not on which worker runs it.
    std::mt19937_64 rng(GetSettings().laneSeed.load() ^ (block * 0x9E3779B97F4A7C15ull));
    std::shuffle(lanes.begin(), lanes.end(), rng);
  }
  for (unsigned int i : lanes) {
    // RunBlocks has pointed tCoords at this same object, so the write is what moves the kernel on
    // to its next thread. In a 4 x 2 x 2 block, lane 13 is thread (1, 1, 1).
    coords.thread = uint3{i % bx, (i / bx) % by, i / (bx * by)};
    launch.runThread(&launch);
  }
}

// Runs blocks first up to but not including last. The launch is shared and only read; the
// coordinates live on this call's stack, so concurrent ranges do not disturb each other.
void RunBlocks(void* context, uint64_t first, uint64_t last) {
  const LaunchState& launch = *static_cast<const LaunchState*>(context);
  KernelCoords coords;
  coords.thread = uint3{0, 0, 0};
  coords.blockSize = launch.block;
  coords.gridSize = launch.grid;
  // The thread-local pointers are saved here and put back at the end, since coords dies with this
  // call and tCoords must not keep pointing at it.
  KernelCoords* outerCoords = tCoords;
  if (launch.kind == LaunchKind::Flat) {
    const LaunchState* outerFlat = tFlatLaunch;
    BlockRun* outerRun = tBlockRun;
    tFlatLaunch = &launch;
    tBlockRun = nullptr;
    tCoords = &coords;
    const auto order = static_cast<test::LaneOrder>(GetSettings().laneOrder.load(std::memory_order_relaxed));
    for (uint64_t b = first; b < last; ++b) {
      coords.block = BlockIndex(b, launch.grid);
      ++tBlockGeneration;
      if (order == test::LaneOrder::Forward)
        launch.runFlatBlock(&launch, coords);
      else
        RunFlatBlockInOrder(launch, coords, order, b);
    }
    tFlatLaunch = outerFlat;
    tBlockRun = outerRun;
  } else {
    for (uint64_t b = first; b < last; ++b) {
      coords.block = BlockIndex(b, launch.grid);
      ++tBlockGeneration;
      RunFiberBlock(launch, coords);
    }
  }
  tCoords = outerCoords;
}

void RunLaunch(const LaunchState& launch) {
  // Tested when the queued work runs, not at submission, so a fault in an earlier launch also
  // stops those already queued behind it. The sticky test comes first, which keeps a faulted
  // device from printing further argument messages.
  if (StickyError() != cudaSuccess || !KernelArgumentsAddressable(launch)) return;  // a faulted device runs nothing
  DeviceAccess access;
  // Widened to 64 bits because a valid grid can hold far more than 2^32 blocks; the largest one
  // allowed still stays below 2^63.
  uint64_t blocks = uint64_t{launch.grid.x} * launch.grid.y * launch.grid.z;
  WorkerPool::Instance().Run(blocks, &RunBlocks, const_cast<LaunchState*>(&launch));
}

}  // namespace

void SubmitLaunch(std::shared_ptr<LaunchState> launch, cudaStream_t stream) {
  if (cudaError_t e = DeviceStatus()) {
    Fail(e);
    return;
  }
  Settings& s = GetSettings();
  if (s.ccMajor.load() * 10 + s.ccMinor.load() < 75) {  // the build has code for 7.5 and later only
    Fail(cudaErrorNoKernelImageForDevice);
    return;
  }
  if (!ValidConfiguration(launch->grid, launch->block)) {
    Fail(cudaErrorInvalidConfiguration);
    return;
  }
  if (cudaError_t e = CheckLaunchBounds(*launch)) {
    Fail(e);
    return;
  }
  if (cudaError_t e = ValidateStream(stream)) {
    Fail(e);
    return;
  }
  cudaError_t fault;
  // Reached only by launches that passed the checks above, so an invalid launch reports its own
  // error and does not consult the injected fault.
  if (s.launchFault.Hit(&fault)) {
    Fail(fault);
    return;
  }
  if (tBlockRun || tFlatLaunch) AbortKernel(launch.get(), "kernel launched from device code");
  // The lambda holds its own shared_ptr, which keeps the launch state alive after this function
  // returns and until the queued work is done with it.
  if (cudaError_t e = SubmitToStream(stream, [launch] { RunLaunch(*launch); })) {
    Fail(e);
    return;
  }
  if (s.syncAfterLaunch.load()) SynchroniseStream(stream);
}

}  // namespace vexa::cpu
