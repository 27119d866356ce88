// Block and warp barriers of fiber launches (see CpuFiberBlock.h for the scheduling).
#include "platform/cuda/cpu/CpuFiberBlock.h"

namespace vexa::cpu {
namespace {

// Implements the warp primitives by parking fibers. A caller leaves its operation, mask and
// operands in its own Fiber, counts itself in atWarp and parks; by the time Park returns, result
// must have been filled in, so the fields have to be set first. Its own lane bit is always added
// to the mask: index 35 sets bit 3.
uint64_t WarpBarrier(const char* what, WarpOp op, unsigned int mask, int predicate, uint64_t bits, int srcLane) {
  Fiber* f = CurrentFiber(what);
  f->state = FiberState::AtWarpBarrier;
  f->warpOp = op;
  f->warpMask = mask | (1u << (f->index & 31u));
  f->predicate = predicate;
  f->bits = bits;
  f->srcLane = srcLane;
  ++tBlockRun->atWarp;
  Park(f);
  return f->result;
}

}  // namespace

int LaneId() {
  if (tBlockRun) return static_cast<int>(CurrentFiber("lane id")->index & 31u);
  const KernelCoords* c = tCoords;
  // x runs fastest: in an 8 x 8 block, thread (3, 5, 0) is 5 * 8 + 3 = 43, lane 11.
  unsigned int linear = (c->thread.z * c->blockSize.y + c->thread.y) * c->blockSize.x + c->thread.x;
  return static_cast<int>(linear & 31u);
}

uint64_t WarpShuffle(unsigned int mask, uint64_t bits, int srcLane) {
  return WarpBarrier("__shfl_sync", WarpOp::Shuffle, mask, 0, bits, srcLane);
}

}  // namespace vexa::cpu

using namespace vexa::cpu;

void __syncwarp(unsigned int mask) { WarpBarrier("__syncwarp", WarpOp::Sync, mask, 0, 0, 0); }
unsigned int __ballot_sync(unsigned int mask, int predicate) {
  return static_cast<unsigned int>(WarpBarrier("__ballot_sync", WarpOp::Ballot, mask, predicate, 0, 0));
}
int __any_sync(unsigned int mask, int predicate) { return __ballot_sync(mask, predicate) != 0; }
int __all_sync(unsigned int mask, int predicate) {
  // True when no taking-part lane offers a false predicate.
  return __ballot_sync(mask, !predicate) == 0;
}
unsigned int __activemask() {
  Fiber* f = CurrentFiber("__activemask");
  BlockRun* run = tBlockRun;
  // Index 69 in a block of 70 gives base 64, and the count limit leaves lanes 0 to 5. Parked
  // fibers still count as active.
  unsigned int base = f->index & ~31u, mask = 0;
  for (unsigned int l = 0; l < 32 && base + l < run->count; ++l)
    if (run->fibers[base + l].state != FiberState::Exited) mask |= 1u << l;
  return mask;
}
