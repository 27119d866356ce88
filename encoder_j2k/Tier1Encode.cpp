/*
 * Prepares and launches the block coder for a group of tiles, and afterwards turns the coded
 * results into the zero bit-plane counts of each band. Tier1Encode fills the host pool item by
 * item, queues the copies and then the kernels on one stream. Once the code-block records are back
 * on the host, ComputeZeroBitplanesOfImage walks the band trees twice: first to find the largest
 * excess over Mb in the whole image, then to write counts that include it.
 * TileGrid::ComputeZeroBitplanes wraps that scan with the buffer check and the exception.
 */
#include "encoder_j2k/Tier1Encode.h"

#include <algorithm>
#include <cstdlib>

#include "core/vexaException.h"
#include "encoder_j2k/EncoderSubband.h"
#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "encoder_j2k/Tier1Trace.h"
#include "encoder_j2k/TileGrid.h"

namespace {

// T.800 allows at most this many guard bits (3 bits in the QCD's Sqcd).
constexpr int32_t kMaxGuardBits = 7;
constexpr int32_t kDefaultGuardBits = 2;

bool IsLeaf(const EncoderSubband* b) { return b->kind != kSubbandSplit; }

// Visits leaves depth first in child order. The plain function pointer accepts only lambdas
// without captures, hence the state passed through ctx.
void ForEachLeaf(EncoderSubband* band, void (*fn)(EncoderSubband*, void*), void* ctx) {
  if (!band) return;
  if (!IsLeaf(band)) {
    for (EncoderSubband* child : band->children) ForEachLeaf(child, fn, ctx);
    return;
  }
  fn(band, ctx);
}

}  // namespace

void Tier1Encode(Tier1BuffersPool& pool, Tier1BuffersPool* devicePool, int32_t firstTile, bool moreThanOne,
                 int32_t cbw, int32_t cbh, bool reversible, bool rateControl, cudaStream_t stream) {
  pool.largestJobCount = 0;
  const int32_t items = std::min(pool.itemCount, kTier1PoolItems);
  for (int32_t i = 0; i < items; ++i) {
    // The kernels only raise this slope with an atomic maximum, so a value left from earlier tiles
    // would survive without the reset.
    if (rateControl && cudaMemsetAsync(pool.largestSlope[i], 0, sizeof(float), stream) != cudaSuccess) {
      Tier1TraceLine("Internal error");
    }
    // Tiles of one image's group are consecutive; in a batch every item is its own image's
    // single tile, so an index past the item's grid falls back to the first tile.
    TileGrid* grid = pool.grids[i];
    int32_t index = moreThanOne ? firstTile + i : firstTile;
    if (grid && (index < 0 || index >= grid->tileCount)) index = firstTile;
    // An item without a usable tile stays in the pool with zero jobs, so the other items keep
    // their indices.
    if (!grid || index < 0 || index >= grid->tileCount) {
      pool.tiles[i] = nullptr;
      pool.jobCount[i] = 0;
      continue;
    }
    EncoderTile& tile = grid->tiles[index];
    pool.tiles[i] = &tile;
    CountCodeblocks(tile.bandTrees, tile.components, cbw, cbh);
    const int32_t jobs = BuildCodeblockJobs(tile, pool.hostJobs[i], pool.codeblockCapacity[i],
                                            pool.hostCodeblocks[i], cbw, cbh, pool.codeblockInts[i]);
    pool.jobCount[i] = jobs;
    pool.largestJobCount = std::max(pool.largestJobCount, jobs);
    // The copy is asynchronous: the host list must stay unchanged until the stream has passed this
    // point.
    if (jobs > 0 && cudaMemcpyAsync(pool.jobs[i], pool.hostJobs[i], sizeof(CodeblockJob) * jobs,
                                    cudaMemcpyHostToDevice, stream) != cudaSuccess) {
      Tier1TraceLine("Internal error");
    }
  }
  // The pool goes last because the loop above fills in its job counts, and before the launch
  // because the kernels read the device copy.
  if (cudaMemcpyAsync(devicePool, &pool, sizeof(Tier1BuffersPool), cudaMemcpyHostToDevice, stream) !=
      cudaSuccess) {
    Tier1TraceLine("Internal error");
  }
  Tier1GPUEncoder::EncodeCodeblocks(reversible, rateControl, cbw, cbh, pool, devicePool, stream);
}

Tier1ImageStatus ComputeZeroBitplanesOfImage(TileGrid& grid) {
  struct Scan {
    Tier1ImageStatus status;
    int32_t offset = 0;
    int32_t extra = 0;
    int32_t pass = 0;  // 0: rebase and measure, 1: write the counts
  } scan;
  auto bands = [&](void (*fn)(EncoderSubband*, void*)) {
    for (int32_t t = 0; t < grid.tileCount; ++t) {
      EncoderTile& tile = grid.tiles[t];
      if (!tile.bandTrees) continue;
      scan.offset = tile.codeblockOffset;
      for (int32_t c = 0; c < tile.components; ++c) ForEachLeaf(tile.bandTrees[c], fn, &scan);
    }
  };
  bands([](EncoderSubband* b, void* ctx) {
    Scan& s = *static_cast<Scan*>(ctx);
    if (b->codeblockCount <= 0 || !b->codeblocks) return;
    // This moves the stored pointer itself, so a second scan over the same bands would add the
    // offset again.
    b->codeblocks += s.offset;
    for (int32_t j = 0; j < b->codeblockCount; ++j) {
      const Codeblock& cb = b->codeblocks[j];
      if (cb.length > 0) s.status.largestLength = std::max(s.status.largestLength, static_cast<uint32_t>(cb.length));
      // A code-block with several of these flags still counts once.
      if (cb.flags & (kCodeblockDecisionOverflow | kCodeblockMQOverflow | kCodeblockGatherOverflow)) {
        ++s.status.shortenedCodeblocks;
      }
      // Starting from 0, the maximum never goes negative. With Mb 9, a code-block of 10 bit-planes
      // makes extra 1.
      s.extra = std::max(s.extra, cb.bitplanes - b->Mb);
    }
  });
  scan.status.extraGuardBits = std::min(scan.extra, kMaxGuardBits - kDefaultGuardBits);
  // Tests the unclamped excess, so it has to come before the next line overwrites it. An excess of
  // 5 still fits; 6 does not.
  scan.status.bitplanesBeyondGuard = scan.extra > kMaxGuardBits - kDefaultGuardBits;
  scan.extra = scan.status.extraGuardBits;
  // Needs a separate walk, since the excess is known only after every band has been measured.
  // Earlier counts are freed first.
  bands([](EncoderSubband* b, void* ctx) {
    Scan& s = *static_cast<Scan*>(ctx);
    std::free(b->zeroBitplanes);
    const int32_t n = b->codeblockCount > 0 ? b->codeblockCount : 1;
    b->zeroBitplanes = static_cast<int32_t*>(std::malloc(sizeof(int32_t) * n));
    if (!b->zeroBitplanes) return;
    const int32_t mb = b->Mb + s.extra;
    // An empty band still gets one entry, holding the full raised Mb.
    if (b->codeblockCount <= 0 || !b->codeblocks) {
      b->zeroBitplanes[0] = mb;
      return;
    }
    // With Mb 9 and extra 1, code-blocks of 10 and 7 bit-planes get counts 0 and 3. The clamp
    // matters only when the excess is beyond the guard bits.
    for (int32_t j = 0; j < n; ++j) b->zeroBitplanes[j] = std::max(0, mb - b->codeblocks[j].bitplanes);
  });
  if (scan.status.shortenedCodeblocks > 0) {
    Tier1TraceLine("ERROR: MQ-coder buffer overflow! Artifacts may be present in the compressed image");
  }
  return scan.status;
}

int32_t TileGrid::ComputeZeroBitplanes(int32_t mqBufferSize, uint32_t* largestLength, int64_t* shortenedCodeblocks) {
  const Tier1ImageStatus status = ComputeZeroBitplanesOfImage(*this);
  // When code-blocks were shortened, the scan has already traced this message.
  if (status.largestLength > static_cast<uint32_t>(mqBufferSize) && status.shortenedCodeblocks == 0) {
    Tier1TraceLine("ERROR: MQ-coder buffer overflow! Artifacts may be present in the compressed image");
  }
  if (largestLength) *largestLength = status.largestLength;
  if (shortenedCodeblocks) *shortenedCodeblocks = status.shortenedCodeblocks;
  // Thrown after the outputs are stored, so the caller can read them even on this failure.
  if (status.bitplanesBeyondGuard) throw vexaException(VEXA_INTERNAL_ERROR, "Tier1Encode", __LINE__);
  return status.extraGuardBits;
}
