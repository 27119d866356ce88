// Where a job has two kernels, the one this build's device runs: the block kernels GPUs want
// (threads of a block sharing work through shared memory and barriers), or barrier-free kernels
// in phases for the CPU stand-in, which runs a block's threads as fibers whose barriers cost a
// switch per thread. Chosen here for the wavelet, the colour transforms and the rate control; both
// kinds stay under test and agree bit for bit.
#pragma once

#include "platform/cuda/vexa_cuda.h"

enum class KernelShape { Blocks, Phases };

constexpr KernelShape kDeviceKernelShape = vexa::kCudaThreadsOnCpu ? KernelShape::Phases : KernelShape::Blocks;
