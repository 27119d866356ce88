// One block of a fiber launch: one fiber per CUDA thread on the calling OS thread, run in
// passes until every fiber has exited. Internal header.
//
// A pass runs every runnable fiber once, in the lane order the test aids choose: each runs until
// it parks at a barrier or exits, then switches straight to the next fiber of the pass (one
// switch per thread and barrier); the last one switches back to the scheduler. The scheduler then
// releases the block barrier when every live fiber waits there (exited fibers count as arrived),
// or else the warps whose live lanes all wait at a warp barrier; if it can release nothing, the
// block can never finish and the process aborts with a message naming the kernel.
//
// Fiber stacks: 64 KiB each (256 KiB under AddressSanitizer) with a guard page below, the stacks of
// 1024 threads mapped at once per OS thread and reused by every block it runs (CpuFiberStacks.h).
// Kernels keep their locals to a few KiB. The sanitizers are told of every switch
// (CpuFiberSanitizers.h).
#pragma once

#include "platform/cuda/cpu/CpuFiber.h"
#include "platform/cuda/cpu/CpuKernel.h"

namespace vexa::cpu {

// Runs one block of a fiber launch to completion on this OS thread.
void RunFiberBlock(const LaunchState& launch, const KernelCoords& block);

}  // namespace vexa::cpu
