// Kernel-side vocabulary of CUDA C++ for the CPU build, and the launch behind VEXA_LAUNCH.
//
// Execution model: the blocks of a launch run on a persistent worker pool (the launching host
// thread helps); one OS thread runs one block at a time, start to finish. Each CUDA thread of a
// block is a fiber on that OS thread (see CpuFiberBlock.h), so fibers never migrate between OS
// threads. That is what makes `__shared__` sound as `static thread_local`: every fiber of a block
// sees the one object of its OS thread, and no other block touches it until this block is done.
//
// A GPU starts a block's shared memory with whatever it last held; here an object would keep
// the previous block's values, so a kernel that reads before it writes could pass here and fail
// there. The runtime cannot see static objects, so each declaration is followed by
// VEXA_POISON_SHARED(object) (vexa_cuda.h), and the first thread of a block that passes it fills
// the object with the poison pattern of device memory. "First of this block" is told by a
// generation: every OS thread counts the blocks it starts (tBlockGeneration, set before a
// block's first thread runs), and each declaration keeps, per OS thread, the generation it last
// poisoned in. This is sound because the object can only be reached by code after its
// declaration (C++ scoping: some thread of the block must pass it before any thread of the block
// can name the object or hold its address), and all threads of a block run on one OS thread, so
// the first to pass comes before every access of this block and no later one poisons again.
//
// FLAT launches run a block's threads as a plain loop, no fibers; such a kernel must never
// reach a barrier (it aborts with a message if it does).
// The 48 KiB limit on a kernel's static shared memory cannot be seen here; the CUDA build's ptxas
// rejects a kernel above it. Fiber stacks are 64 KiB: kernels keep their locals to a few KiB.
//
// threadIdx, blockIdx, blockDim and gridDim read the coordinates of the running CUDA thread
// through one thread-local pointer that the scheduler sets before it resumes a fiber.
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/cuda/cpu/CpuCudaRuntime.h"
#include "platform/cuda/cpu/CpuKernelRecords.h"

#define __global__
#define __device__
#define __host__
#define __constant__
#define __forceinline__ inline __attribute__((always_inline))
#define __noinline__ __attribute__((noinline))
#define __launch_bounds__(...)
#define __grid_constant__
// See the header comment: one object per OS thread = one per block. Initial-exec TLS keeps the
// access a single instruction in our (static, position-independent) executables.
#define __shared__ static thread_local __attribute__((tls_model("initial-exec")))

#include "platform/cuda/cpu/CpuKernelCoords.h"

#define threadIdx (::vexa::cpu::tCoords->thread)
#define blockIdx (::vexa::cpu::tCoords->block)
#define blockDim (::vexa::cpu::tCoords->blockSize)
#define gridDim (::vexa::cpu::tCoords->gridSize)
inline constexpr int warpSize = 32;

namespace vexa::cpu {
// Blocks started on this OS thread (see the header comment); never 0 inside a block.
extern thread_local constinit uint64_t tBlockGeneration __attribute__((tls_model("initial-exec")));
// Fills a __shared__ object with the device memory poison pattern (in every run, tests or not).
void PoisonShared(void* object, size_t bytes);
}  // namespace vexa::cpu

#include "platform/cuda/cpu/CpuFiber.h"

// ---- Barriers and warp-level operations (CpuFiber.h, CpuBarrier.cpp) -------------------------
// Exited threads count as arrived. Lanes resume in the order the test aids choose. The threads
// of a block must all wait at the same barrier of the code (a GPU hangs or misbehaves when
// they reach different ones): each barrier passes where it is, and a mismatch aborts.
namespace vexa::cpu {
#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// For compilers whose library has no std::source_location (clang 14 over libstdc++ 12, used by
// the fuzzing build): the same call-site capture from the compiler's builtins.
struct CallSite {
#if defined(__has_builtin) && __has_builtin(__builtin_COLUMN)
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE(),
                                    unsigned column = __builtin_COLUMN()) {
    return CallSite{file, line, column};
  }
#else
  static constexpr CallSite current(const char* file = __builtin_FILE(), unsigned line = __builtin_LINE()) {
    return CallSite{file, line, 0};
  }
#endif
  constexpr const char* file_name() const { return file; }
  constexpr unsigned line() const { return lineNumber; }
  constexpr unsigned column() const { return columnNumber; }
  const char* file;
  unsigned lineNumber;
  unsigned columnNumber;
};
#endif
inline BarrierSite SiteOf(const CallSite& l) { return BarrierSite{l.file_name(), l.line(), l.column()}; }
}  // namespace vexa::cpu
inline void __syncthreads(::vexa::cpu::CallSite at = ::vexa::cpu::CallSite::current()) {
  ::vexa::cpu::BlockBarrier("__syncthreads", 0, nullptr, ::vexa::cpu::SiteOf(at));
}
inline int __syncthreads_or(int predicate, ::vexa::cpu::CallSite at = ::vexa::cpu::CallSite::current()) {
  return ::vexa::cpu::BlockBarrier("__syncthreads_or", predicate, nullptr, ::vexa::cpu::SiteOf(at)) != 0;
}
inline int __syncthreads_and(int predicate, ::vexa::cpu::CallSite at = ::vexa::cpu::CallSite::current()) {
  unsigned int live = 0;
  return ::vexa::cpu::BlockBarrier("__syncthreads_and", predicate, &live, ::vexa::cpu::SiteOf(at)) == live;
}
inline int __syncthreads_count(int predicate, ::vexa::cpu::CallSite at = ::vexa::cpu::CallSite::current()) {
  return static_cast<int>(::vexa::cpu::BlockBarrier("__syncthreads_count", predicate, nullptr, ::vexa::cpu::SiteOf(at)));
}
// Waits for the live lanes of `mask` in the calling thread's warp.
void __syncwarp(unsigned int mask = 0xffffffffu);
unsigned int __ballot_sync(unsigned int mask, int predicate);
int __any_sync(unsigned int mask, int predicate);
int __all_sync(unsigned int mask, int predicate);
unsigned int __activemask();

namespace vexa::cpu {
// Exchanges 64 bits within the warp: returns the bits that lane `srcLane` offered, or garbage
// (0xDEADBEEF...) when that lane does not take part (outside the block, exited, elsewhere),
// whose value a GPU leaves undefined.
uint64_t WarpShuffle(unsigned int mask, uint64_t bits, int srcLane);

template <class T>
inline T Shuffle(unsigned int mask, T var, int srcLane) {
  static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "shuffle of a 1-8 byte value");
  uint64_t bits = 0;
  __builtin_memcpy(&bits, &var, sizeof(T));
  bits = WarpShuffle(mask, bits, srcLane);
  __builtin_memcpy(&var, &bits, sizeof(T));
  return var;
}
int LaneId();
}  // namespace vexa::cpu

template <class T>
inline T __shfl_sync(unsigned int mask, T var, int srcLane, int width = 32) {
  int lane = ::vexa::cpu::LaneId();
  int base = lane & ~(width - 1);
  return ::vexa::cpu::Shuffle(mask, var, base + (srcLane & (width - 1)));
}
template <class T>
inline T __shfl_up_sync(unsigned int mask, T var, unsigned int delta, int width = 32) {
  int lane = ::vexa::cpu::LaneId();
  int inSegment = lane & (width - 1);
  int src = inSegment >= static_cast<int>(delta) ? lane - static_cast<int>(delta) : lane;
  return ::vexa::cpu::Shuffle(mask, var, src);
}
template <class T>
inline T __shfl_down_sync(unsigned int mask, T var, unsigned int delta, int width = 32) {
  int lane = ::vexa::cpu::LaneId();
  int inSegment = lane & (width - 1);
  int src = inSegment + static_cast<int>(delta) < width ? lane + static_cast<int>(delta) : lane;
  return ::vexa::cpu::Shuffle(mask, var, src);
}
template <class T>
inline T __shfl_xor_sync(unsigned int mask, T var, int laneMask, int width = 32) {
  int lane = ::vexa::cpu::LaneId();
  // As CUDA: a lane may read from an earlier group of `width` lanes, not from a later one.
  int src = lane ^ laneMask;
  if (src >= warpSize || (src & ~(width - 1)) > (lane & ~(width - 1))) src = lane;
  return ::vexa::cpu::Shuffle(mask, var, src);
}

#include "platform/cuda/cpu/CpuAtomics.h"
#include "platform/cuda/cpu/CpuIntrinsics.h"

// ---- Launch ----------------------------------------------------------------------------------
namespace vexa::cpu {

enum class LaunchKind { Fibers, Flat };

// One launch, type-erased for the runtime: its configuration and a way to run one CUDA thread
// (fibers) or one whole block as a loop (flat) with the arguments captured at the launch, and
// the pointers among the arguments and inside the records passed by value (CpuKernelRecords.h),
// which must be device-addressable (CpuKernelChecks.h). A host address that a kernel only
// computes with is passed as an integer (uintptr_t), not as a pointer.
struct LaunchState {
  struct PointerArgument {
    const volatile void* address;
    unsigned int argument;
    int field;  // -1: the argument itself; else the record's pointer field, in naming order
  };
  // 4 KiB of kernel parameters hold at most 512 pointers.
  static constexpr unsigned int kMaxPointers = 512;
  const char* name = "";
  const void* kernel = nullptr;
  dim3 grid, block;
  LaunchKind kind = LaunchKind::Fibers;
  void (*runThread)(const LaunchState*) = nullptr;
  void (*runFlatBlock)(const LaunchState*, KernelCoords&) = nullptr;
  PointerArgument pointers[kMaxPointers];
  unsigned int pointerCount = 0;
  virtual ~LaunchState() = default;

 protected:
  template <class T>
  void NotePointers(const T& value, unsigned int argument) {
    ForEachArgumentPointer(value, [&](const volatile void* address, int field) {
      if (pointerCount == kMaxPointers) AbortKernel(this, "more pointer arguments than the stand-in checks");
      pointers[pointerCount++] = {address, argument, field};
    });
  }
};

template <class Call, class... P>
struct LaunchOf final : LaunchState {
  Call call;  // calls the kernel by name (see vexa_cuda.h)
  std::tuple<P...> args;

  template <class... A>
  LaunchOf(Call c, A&&... a) : call(c), args(std::forward<A>(a)...) {
    runThread = &RunThread;
    runFlatBlock = &RunFlatBlock;
  }
  void NoteArguments() { NoteArguments(std::index_sequence_for<P...>()); }
  template <size_t... I>
  void NoteArguments(std::index_sequence<I...>) {
    (NotePointers(std::get<I>(args), static_cast<unsigned int>(I)), ...);
  }
  static void RunThread(const LaunchState* s) {
    auto* self = static_cast<const LaunchOf*>(s);
    std::apply(self->call, self->args);
  }
  // A small kernel body is inlined into the loop (-fno-semantic-interposition lets the
  // compiler do so for kernels with external linkage); tCoords points at a local record for the
  // whole loop, which lets the compiler see threadIdx as the loop counter.
  static void RunFlatBlock(const LaunchState* s, KernelCoords& c) {
    auto* self = static_cast<const LaunchOf*>(s);
    const Call call = self->call;
    std::tuple<P...> local = self->args;
    KernelCoords coords = c;
    KernelCoords* const outer = tCoords;
    tCoords = &coords;
    const unsigned int bx = coords.blockSize.x, by = coords.blockSize.y, bz = coords.blockSize.z;
    for (unsigned int z = 0; z < bz; ++z)
      for (unsigned int y = 0; y < by; ++y)
        for (unsigned int x = 0; x < bx; ++x) {
          coords.thread = uint3{x, y, z};
          std::apply(call, local);
        }
    tCoords = outer;
  }
};

// Validates the configuration, then runs the launch on `stream` (or queues it in deferred mode).
// Errors are recorded as the calling thread's last error, as a failed launch is in CUDA.
void SubmitLaunch(std::shared_ptr<LaunchState> launch, cudaStream_t stream);
// See VEXA_RECORD_LAUNCH_BOUNDS (vexa_cuda.h); true, for a function-local static.
bool RecordLaunchBounds(const void* kernel, unsigned int maxThreadsPerBlock);

template <class Call, class... P>
class Launcher {
 public:
  Launcher(const char* name, const void* kernel, Call call, dim3 grid, dim3 block, cudaStream_t stream,
           LaunchKind kind)
      : name_(name), kernel_(kernel), call_(call), grid_(grid), block_(block), stream_(stream), kind_(kind) {}

  template <class... A>
  void operator()(A&&... a) const {
    static_assert(sizeof...(A) == sizeof...(P), "wrong number of kernel arguments");
    auto launch = std::make_shared<LaunchOf<Call, P...>>(call_, std::forward<A>(a)...);
    launch->name = name_;
    launch->kernel = kernel_;
    launch->grid = grid_;
    launch->block = block_;
    launch->kind = kind_;
    launch->NoteArguments();
    SubmitLaunch(std::move(launch), stream_);
  }

 private:
  const char* name_;
  const void* kernel_;
  Call call_;
  dim3 grid_, block_;
  cudaStream_t stream_;
  LaunchKind kind_;
};

template <class Call, class... P>
Launcher<Call, P...> MakeLaunch(const char* name, void (*kernel)(P...), Call call, dim3 grid, dim3 block,
                                cudaStream_t stream, LaunchKind kind) {
  return Launcher<Call, P...>(name, reinterpret_cast<const void*>(kernel), call, grid, block, stream, kind);
}

}  // namespace vexa::cpu
