// Where a job has two kernels, the one this build's device runs: the block kernels GPUs want
// (threads of a block sharing work through shared memory and barriers), or barrier-free kernels
// in phases for the CPU stand-in, which runs a block's threads as fibers whose barriers cost a
// switch per thread. The one place that chooses; both kinds stay under test and agree bit for bit.
#pragma once

enum class KernelShape { Blocks, Phases };

#if defined(VEXA_USE_CUDA)
constexpr KernelShape kDeviceKernelShape = KernelShape::Blocks;
#else
constexpr KernelShape kDeviceKernelShape = KernelShape::Phases;
#endif
