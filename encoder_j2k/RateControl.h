// The bisection of the tile's slope threshold (PCRD) as one launch. Internal to the rate control
// (RateControl.cu) and its tests.
#pragma once

#include <stdint.h>

#include "encoder_j2k/KernelShapes.h"
#include "encoder_j2k/Tier1GPUEncoder.h"
#include "platform/cuda/vexa_cuda.h"

// The whole search of PCRDOptimize for an item of at least one code-block (steepest threshold,
// complete code-blocks, then the bisection) in one launch and one copy back: one block whose
// threads share every size evaluation (Blocks), or one thread doing them alone (Phases; the
// launch runs on one core of the stand-in either way). Returns the tile's
// code-block bytes, with *complete set when no truncation was needed; -1 when the copy or the
// synchronisation failed ("Internal error" traced); -2 when the item's partial-sum buffer is
// too small to carry the result back (the caller then evaluates step by step).
int64_t BisectInOneLaunch(const RateControlItem& item, int64_t header, int64_t budget, cudaStream_t stream,
                          KernelShape shape, bool* complete);

// The same search with one launch, copy and synchronisation per size evaluation.
int64_t BisectStepwise(const RateControlItem& item, int64_t header, int64_t budget, cudaStream_t stream,
                       bool* complete);
