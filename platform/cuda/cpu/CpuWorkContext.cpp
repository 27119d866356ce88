/*
 * In ThreadSanitizer builds, runs work on a separate stack under its own sanitizer context, so
 * that the work is ordered with other code through the start and done keys and not merely by
 * sharing the caller's thread. RunInWorkContext switches context and jumps to WorkEntry, which
 * runs the task and jumps back. Each thread keeps one stack and context for all its tasks.
 */
#include "platform/cuda/cpu/CpuWorkContext.h"

#if defined(VEXA_CPU_TSAN)
#include <sys/mman.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>

namespace ctx = boost::context::detail;

namespace vexa::cpu {
namespace {

// FLAT kernels and the fiber scheduler run on this stack.
constexpr size_t kStackSize = size_t{4} << 20;
// Inaccessible low end of the mapping: stacks grow down, so an overflow faults here instead of
// overwriting other memory.
constexpr size_t kGuardSize = 4096;

struct WorkContext {
  void* tsan = nullptr;
  unsigned char* mapping = nullptr;

  WorkContext() {
    const int flags = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
    void* p = mmap(nullptr, kGuardSize + kStackSize, PROT_READ | PROT_WRITE, flags, -1, 0);
    if (p == MAP_FAILED || mprotect(p, kGuardSize, PROT_NONE) != 0) {
      std::fprintf(stderr, "vexa CPU stand-in: cannot map a work stack\n");
      std::abort();
    }
    mapping = static_cast<unsigned char*>(p);
    tsan = sanitizer::CreateContext();
  }
  ~WorkContext() {
    sanitizer::DestroyContext(tsan);
    munmap(mapping, kGuardSize + kStackSize);
  }
  unsigned char* Top() const { return mapping + kGuardSize + kStackSize; }
};

// Lives on the caller's stack, which stays valid because the caller is suspended until the work
// jumps back.
struct Task {
  const void* start;
  const void* done;
  BlockRangeFn fn;
  void* context;
  uint64_t first, last;
  void* caller;  // the calling side's ThreadSanitizer context
};

// Kept out of line and given plain values, so that instrumented code stays out of WorkEntry and
// does not read the Task.
__attribute__((noinline)) void RunTask(const void* start, const void* done, BlockRangeFn fn, void* context,
                                       uint64_t first, uint64_t last) {
  HappensAfter(start);
  fn(context, first, last);
  HappensBefore(done);
}

// Reads the task (written by the calling side, which this context is not ordered after) without
// instrumentation, and leaves by a final switch.
[[noreturn]] VEXA_CPU_NO_SANITIZE_FRAME void WorkEntry(ctx::transfer_t from) {
  const Task* t = static_cast<const Task*>(from.data);
  RunTask(t->start, t->done, t->fn, t->context, t->first, t->last);
  sanitizer::SwitchContext(t->caller, false);
  ctx::jump_fcontext(from.fctx, nullptr);
  std::abort();
}

WorkContext& ThisThreadsWorkContext() {
  thread_local WorkContext work;
  return work;
}

}  // namespace

// Lets a thread map its stack ahead of its first task, as RunnerLoop does before taking the
// streams lock.
void PrepareWorkContext() { ThisThreadsWorkContext(); }

void RunInWorkContext(const void* start, const void* done, BlockRangeFn fn, void* context, uint64_t first,
                      uint64_t last) {
  WorkContext& work = ThisThreadsWorkContext();
  const Task task{start, done, fn, context, first, last, sanitizer::CurrentContext()};
  // Each call starts again at the top of the same stack, so a task must not call RunInWorkContext
  // on its own thread: it would overwrite its own frames.
  ctx::fcontext_t entry = ctx::make_fcontext(work.Top(), kStackSize, &WorkEntry);
  sanitizer::SwitchContext(work.tsan, false);
  ctx::jump_fcontext(entry, const_cast<Task*>(&task));
}

}  // namespace vexa::cpu
#endif
