// The one header through which all code reaches the CUDA runtime.
//
// CUDA build (VEXA_USE_CUDA): the toolkit's runtime, kernels launched with <<<>>>.
// Default build: our CPU stand-in, which runs the same kernels on a worker pool with one
// fiber per CUDA thread. Kernels and host code above this header are identical in both.
//
// Launching (no dynamic shared memory is ever used):
//   VEXA_LAUNCH(kernel_Name, grid, block, stream)(arg0, arg1, ...);
//   VEXA_LAUNCH_FLAT(kernel_Name, grid, block, stream)(args...);   // kernel has no barrier
// FLAT is a promise that the kernel never synchronises its block; on the CPU it then runs
// as a plain loop over the threads (and aborts if it does reach a barrier).
//
// A kernel declared with __launch_bounds__(n) also records its bound for the CPU build, which
// cannot read it off the declaration, once before its first launch:
//   VEXA_RECORD_LAUNCH_BOUNDS(kernel_Name, n);
// A launch of more than n threads per block then fails on the CPU as it does on a GPU.
//
// Every __shared__ declaration is followed by a line naming the object, so that the CPU build
// hands each block the object filled with a poison pattern, as a GPU hands it whatever it last
// held (a kernel that reads before it writes then fails on the CPU too; CpuKernel.h says how):
//   __shared__ float tile[32][33];
//   VEXA_POISON_SHARED(tile);
// A test fails when a kernel source lacks it. No kernel uses dynamic shared memory.
//
// A record passed to a kernel by value names its pointer fields once, beside its definition,
// so that the CPU build checks them as it checks pointer arguments (device or page-locked
// memory, else the kernel faults), in a function found by argument-dependent lookup; a record
// without pointers has an empty one, and a record without the function does not compile there:
//   template <class Visit>
//   void KernelRecordPointers(const Record& r, Visit&& visit) { visit(r.in); visit(r.out); }
// The CUDA build never calls it. A host address that a kernel only computes with is an integer
// (uintptr_t), neither a pointer argument nor a pointer field.
#pragma once

#if defined(VEXA_USE_CUDA)
#include <cuda_runtime.h>
#define VEXA_LAUNCH(kernel, grid, block, stream) kernel<<<(grid), (block), 0, (stream)>>>
#define VEXA_LAUNCH_FLAT(kernel, grid, block, stream) kernel<<<(grid), (block), 0, (stream)>>>
namespace vexa {
inline constexpr bool kCudaThreadsOnCpu = false;
}
#define VEXA_RECORD_LAUNCH_BOUNDS(kernel, maxThreads) ((void)0)
#define VEXA_POISON_SHARED(object) ((void)0)
#else
#include "platform/cuda/cpu/CpuCudaRuntime.h"
#include "platform/cuda/cpu/CpuKernel.h"
// The lambda calls the kernel by name, so that a FLAT block's loop over its threads can inline
// the kernel body (the launch's main cost on the CPU); the pointer gives the parameter types.
#define VEXA_CPU_KERNEL_CALL(kernel) \
  [=](auto&&... vexaArgs) { kernel(static_cast<decltype(vexaArgs)&&>(vexaArgs)...); }
#define VEXA_LAUNCH(kernel, grid, block, stream)                                                    \
  ::vexa::cpu::MakeLaunch(#kernel, kernel, VEXA_CPU_KERNEL_CALL(kernel), (grid), (block), (stream), \
                          ::vexa::cpu::LaunchKind::Fibers)
#define VEXA_LAUNCH_FLAT(kernel, grid, block, stream)                                               \
  ::vexa::cpu::MakeLaunch(#kernel, kernel, VEXA_CPU_KERNEL_CALL(kernel), (grid), (block), (stream), \
                          ::vexa::cpu::LaunchKind::Flat)
// Kernels with a second shape for devices where a CUDA thread is costly (one fiber each,
// barriers dearer than the work between them) choose it by this, in one place per kernel.
namespace vexa {
inline constexpr bool kCudaThreadsOnCpu = true;
}
#define VEXA_RECORD_LAUNCH_BOUNDS(kernel, maxThreads)                                            \
  do {                                                                                        \
    static const bool vexaRecorded =                                                          \
        ::vexa::cpu::RecordLaunchBounds(reinterpret_cast<const void*>(&(kernel)), (maxThreads)); \
    (void)vexaRecorded;                                                                       \
  } while (0)
#define VEXA_POISON_SHARED(object)                                                                     \
  do {                                                                                                 \
    static thread_local constinit uint64_t vexaPoisonedIn __attribute__((tls_model("initial-exec"))) = 0; \
    if (vexaPoisonedIn != ::vexa::cpu::tBlockGeneration) [[unlikely]] {                                \
      vexaPoisonedIn = ::vexa::cpu::tBlockGeneration;                                                  \
      ::vexa::cpu::PoisonShared(&(object), sizeof(object));                                            \
    }                                                                                                  \
  } while (0)
#endif
