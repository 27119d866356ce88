#include "platform/cuda/cpu/CpuFiberBlock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "platform/cuda/cpu/CpuFiberStacks.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuTestAids.h"

namespace ctx = boost::context::detail;

namespace vexa::cpu {

thread_local constinit KernelCoords* tCoords __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local constinit BlockRun* tBlockRun __attribute__((tls_model("initial-exec"))) = nullptr;
thread_local constinit const LaunchState* tFlatLaunch __attribute__((tls_model("initial-exec"))) = nullptr;

namespace {

// ThreadSanitizer creates a context slowly (milliseconds) and keeps most of a megabyte for each:
// fibers i and i + kTsanContexts of a block share one (their shadow call stacks mix; their
// accesses stay ordered as the fibers' turns are).
constexpr unsigned int kTsanContexts = 256;

// Fiber records of this OS thread, grown to the largest block it has run; their stacks are the
// thread's FiberStacks.
struct ThreadFibers {
  std::vector<Fiber> fibers;
  std::vector<unsigned int> order;
  std::vector<void*> tsanContexts;

  void Ensure(unsigned int n) {
    if (fibers.size() >= n) return;
    FiberStacks& stacks = FiberStacks::OfThisThread();
    stacks.Guard(n);
    const size_t had = fibers.size();
    fibers.resize(n);
    // Stack tops start at different offsets in their pages: with page-multiple strides they
    // would otherwise all fall into the same cache sets.
    for (size_t i = had; i < n; ++i) {
      fibers[i].stackLow = stacks.Low(static_cast<unsigned int>(i));
      fibers[i].stackTop = fibers[i].stackLow + FiberStacks::kStackSize - (i % 61) * 64;
#if defined(VEXA_CPU_TSAN)
      if (i < kTsanContexts) tsanContexts.push_back(sanitizer::CreateContext());
      fibers[i].tsanContext = tsanContexts[i % kTsanContexts];
#endif
    }
  }
#if defined(VEXA_CPU_TSAN)
  ~ThreadFibers() {
    for (void* c : tsanContexts) sanitizer::DestroyContext(c);
  }
#endif
};

thread_local ThreadFibers tFibers;

uint64_t SplitMix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The first frame of every fiber. It never returns (the fiber leaves by its last switch), so it
// is not instrumented: see VEXA_CPU_NO_SANITIZE_FRAME.
[[noreturn]] VEXA_CPU_NO_SANITIZE_FRAME void FiberEntry(ctx::transfer_t from) {
  BlockRun* run = tBlockRun;
  Fiber* fiber = CurrentFiber("fiber start");
  FinishSwitch(run, nullptr, from);
  run->launch->runThread(run->launch);
  run = tBlockRun;
  fiber->state = FiberState::Exited;
  --run->live;
  ctx::jump_fcontext(PrepareSwitch(run, NextInPass(run), nullptr), fiber);
  std::abort();  // an exited fiber is never resumed
}

// Every live fiber waits at the block barrier: the next pass resumes them all (their states
// are left as they are and rewritten when they park again).
void ReleaseBlockBarrier(BlockRun& run) {
  run.releasedTrue = run.predicates;
  run.releasedLive = run.live;
  run.predicates = 0;
  run.atBlock = 0;
}

constexpr uint64_t kInactiveLaneBits = 0xDEADBEEFDEADBEEFull;

// The lanes released together must have met at one warp operation: each names itself and
// only lanes that wait with the same operation and the same mask (CUDA leaves the result
// undefined otherwise). Exited lanes in a mask are allowed; reading from them is not.
void CheckWarpGroup(const BlockRun& run, const Fiber* warp, unsigned int lanes, unsigned int waiting) {
  for (unsigned int l = 0; l < lanes; ++l) {
    if (!(waiting & (1u << l))) continue;
    const Fiber& f = warp[l];
    for (unsigned int m = 0; m < lanes; ++m) {
      if (m == l || !(f.warpMask & (1u << m)) || !(waiting & (1u << m))) continue;
      if (warp[m].warpOp == f.warpOp && warp[m].warpMask == f.warpMask) continue;
      char message[200];
      std::snprintf(message, sizeof(message),
                    "warp lanes %u and %u meet at different warp operations or with different masks "
                    "(0x%08x and 0x%08x)",
                    l, m, f.warpMask, warp[m].warpMask);
      AbortKernel(run.launch, message);
    }
  }
}

// Releases every warp whose waiting lanes need no lane that is elsewhere; false if none.
bool ReleaseWarps(BlockRun& run) {
  bool released = false;
  for (unsigned int base = 0; base < run.count; base += 32) {
    unsigned int lanes = run.count - base < 32 ? run.count - base : 32;
    Fiber* warp = run.fibers + base;
    unsigned int waiting = 0, live = 0, required = 0, ballot = 0;
    for (unsigned int l = 0; l < lanes; ++l) {
      if (warp[l].state != FiberState::Exited) live |= 1u << l;
      if (warp[l].state == FiberState::AtWarpBarrier) {
        waiting |= 1u << l;
        required |= warp[l].warpMask;
        if (warp[l].predicate) ballot |= 1u << l;
      }
    }
    if (waiting == 0 || (required & live & ~waiting) != 0) continue;
    CheckWarpGroup(run, warp, lanes, waiting);
    for (unsigned int l = 0; l < lanes; ++l) {
      Fiber& f = warp[l];
      if (!(waiting & (1u << l))) continue;
      switch (f.warpOp) {
        case WarpOp::Sync: f.result = 0; break;
        case WarpOp::Ballot: f.result = ballot & f.warpMask; break;
        case WarpOp::Shuffle: {
          // A lane that does not take part (exited, outside the block, not at this shuffle)
          // offers nothing: the value read from it is undefined on a GPU, garbage here.
          int src = f.srcLane;
          bool ok = src >= 0 && src < static_cast<int>(lanes) && (waiting & (1u << src));
          f.result = ok ? warp[src].bits : kInactiveLaneBits;
          break;
        }
      }
    }
    for (unsigned int l = 0; l < lanes; ++l)
      if (waiting & (1u << l)) warp[l].state = FiberState::Runnable;
    run.atWarp -= static_cast<unsigned int>(__builtin_popcount(waiting));
    released = true;
  }
  return released;
}

}  // namespace

[[noreturn]] void AbortKernel(const LaunchState* launch, const char* message) {
  const KernelCoords* c = tCoords;
  if (c)
    std::fprintf(stderr, "vexa CPU stand-in: kernel %s, block (%u,%u,%u), thread (%u,%u,%u): %s\n",
                 launch ? launch->name : "?", c->block.x, c->block.y, c->block.z, c->thread.x, c->thread.y,
                 c->thread.z, message);
  else
    std::fprintf(stderr, "vexa CPU stand-in: kernel %s: %s\n", launch ? launch->name : "?", message);
  std::fflush(stderr);
  std::abort();
}

[[noreturn]] void AbortOutsideFiber(const char* what) {
  char message[160];
  if (tFlatLaunch) {
    std::snprintf(message, sizeof(message), "%s reached in a kernel launched FLAT (declared barrier-free)", what);
    AbortKernel(tFlatLaunch, message);
  }
  std::snprintf(message, sizeof(message), "%s called outside a kernel", what);
  AbortKernel(nullptr, message);
}

[[noreturn]] void AbortBarrierMismatch(const BarrierSite& waiting, const BarrierSite& arriving) {
  char message[512];
  std::snprintf(message, sizeof(message),
                "threads of one block reach different barriers: %s:%u:%u while others wait at %s:%u:%u",
                arriving.file, arriving.line, arriving.column, waiting.file, waiting.line, waiting.column);
  AbortKernel(tBlockRun ? tBlockRun->launch : nullptr, message);
}

void RunFiberBlock(const LaunchState& launch, const KernelCoords& block) {
  const unsigned int bx = block.blockSize.x, by = block.blockSize.y;
  const unsigned int n = bx * by * block.blockSize.z;
  ThreadFibers& tf = tFibers;
  tf.Ensure(n);
  BlockRun run;
  run.launch = &launch;
  run.fibers = tf.fibers.data();
  run.count = n;
  run.live = n;
  for (unsigned int i = 0; i < n; ++i) {
    Fiber& f = run.fibers[i];
    f.coords = block;
    f.coords.thread = uint3{i % bx, (i / bx) % by, i / (bx * by)};
    f.index = i;
    f.state = FiberState::Runnable;
    f.context = ctx::make_fcontext(f.stackTop, static_cast<size_t>(f.stackTop - f.stackLow), &FiberEntry);
  }

  const Settings& settings = GetSettings();
  const auto laneOrder = static_cast<test::LaneOrder>(settings.laneOrder.load(std::memory_order_relaxed));
  uint64_t shuffleState = 0;
  tf.order.resize(n);
  if (laneOrder == test::LaneOrder::Shuffled)
    shuffleState = settings.laneSeed.load() ^
                   (((uint64_t{block.block.z} * block.gridSize.y + block.block.y) * block.gridSize.x + block.block.x) *
                    0xD1B54A32D192ED03ull);
  else
    for (unsigned int i = 0; i < n; ++i) tf.order[i] = laneOrder == test::LaneOrder::Forward ? i : n - 1 - i;
  run.order = tf.order.data();
  run.schedulerTsanContext = sanitizer::CurrentContext();

  BlockRun* outer = tBlockRun;
  tBlockRun = &run;
  run.resumeAll = true;  // at the start every fiber is runnable
  for (;;) {
    if (laneOrder == test::LaneOrder::Shuffled) {
      unsigned int* order = tf.order.data();
      std::iota(order, order + n, 0u);
      for (unsigned int i = n; i > 1; --i) std::swap(order[i - 1], order[SplitMix(shuffleState) % i]);
    }
    // The fibers pass control on to each other; the last one of the pass comes back here.
    run.pos = ~0u;
    if (Fiber* first = NextInPass(&run)) {
      tCoords = &first->coords;
      void* fake = nullptr;
      sanitizer::StartSwitch(&fake, first->stackLow, static_cast<size_t>(first->stackTop - first->stackLow));
      sanitizer::SwitchContext(first->tsanContext, true);
      ctx::transfer_t from = ctx::jump_fcontext(first->context, nullptr);
      sanitizer::FinishSwitch(fake, nullptr, nullptr);
      AdoptContext(&run, from);
    }
    if (run.live == 0) break;
    run.resumeAll = run.atBlock == run.live;
    if (run.resumeAll) {
      ReleaseBlockBarrier(run);
    } else if (run.atWarp == 0 || !ReleaseWarps(run)) {
      char message[200];
      std::snprintf(message, sizeof(message),
                    "deadlock: %u of %u live threads wait at __syncthreads and %u at a warp barrier that the "
                    "others can never reach",
                    run.atBlock, run.live, run.atWarp);
      tCoords = nullptr;
      AbortKernel(&launch, message);
    }
  }
  tBlockRun = outer;
  tCoords = nullptr;
}

}  // namespace vexa::cpu
