#include "platform/cuda/cpu/CpuWorkerPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/cuda/cpu/CpuFiberStacks.h"
#include "platform/cuda/cpu/CpuWorkContext.h"

namespace vexa::cpu {

namespace {

// Waiting for work or for the end of a launch: a few microseconds of busy spinning, then up to
// kSpin of spinning that yields the CPU at every turn (on a loaded machine, a thread that holds
// a block may be waiting for a CPU), then sleeping.
constexpr std::chrono::microseconds kBusySpin{3};
constexpr std::chrono::microseconds kSpin{50};
constexpr std::chrono::microseconds kInline{20};
constexpr std::chrono::microseconds kHandOff{40};
constexpr int64_t kMaxHandOffNs = 2000000;  // a hand-off estimate counts at most 2 ms

#if defined(VEXA_CPU_TSAN)
// Under ThreadSanitizer every thread that runs fiber blocks needs contexts that cost it a few
// hundred megabytes (CpuFiberBlock.cpp): a few workers run every chunk, the launching threads
// none. Three workers still run the blocks of a launch side by side.
constexpr bool kCallerRunsBlocks = false;
constexpr unsigned int kMaxWorkers = 3;
#else
constexpr bool kCallerRunsBlocks = true;
constexpr unsigned int kMaxWorkers = ~0u;
#endif

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Spins until `ready()` or until the spin time is over; returns ready().
template <class F>
bool SpinFor(F ready) {
  const auto start = std::chrono::steady_clock::now();
  for (unsigned int i = 1;; ++i) {
    if (ready()) return true;
    if (i % 32 == 0) {
      auto spent = std::chrono::steady_clock::now() - start;
      if (spent > kSpin) return ready();
      if (spent > kBusySpin) std::this_thread::yield();
    }
    CpuRelax();
  }
}

// A claim takes this share of the blocks still unclaimed (guided scheduling): large claims
// while much is left keep the claims few, and the last claims of one block each let every
// thread finish at nearly the same time, also when one of them lost its CPU for a while.
constexpr uint64_t kClaimShare = 8;  // claims per thread in a round, as the remainder shrinks
constexpr uint64_t kMaxClaim = 64;

struct Job {
  uint64_t blocks = 0;
  uint64_t divisor = 1;  // threads x kClaimShare
  BlockRangeFn fn = nullptr;
  void* context = nullptr;
  std::atomic<uint64_t> next{0};
  std::atomic<uint64_t> done{0};
  std::atomic<bool> removed{false};
  // What handing the job over cost: when it was published, how long until a worker took its
  // first claim, and when a worker finished the last block (0: the launching thread did).
  std::chrono::steady_clock::time_point published;
  std::atomic<int64_t> firstTakenNs{-1};
  std::atomic<int64_t> finishedNs{0};

  // Runs one claim of blocks (worker: the caller is a worker thread); false once every block
  // has been claimed.
  bool RunChunk(bool worker) {
    uint64_t first = next.load(std::memory_order_relaxed);
    uint64_t count = 0;
    do {
      if (first >= blocks) return false;
      count = std::clamp<uint64_t>((blocks - first) / divisor, 1, kMaxClaim);
    } while (!next.compare_exchange_weak(first, first + count, std::memory_order_relaxed));
    if (worker && firstTakenNs.load(std::memory_order_relaxed) < 0) {
      int64_t none = -1;
      firstTakenNs.compare_exchange_strong(none, SinceNs(published), std::memory_order_relaxed);
    }
    const uint64_t last = first + count;
#if defined(VEXA_CPU_TSAN)
    RunInWorkContext(PublishedKey(context), FinishedKey(context), fn, context, first, last);
#else
    fn(context, first, last);
#endif
    if (done.fetch_add(last - first, std::memory_order_acq_rel) + (last - first) == blocks) {
      if (worker) finishedNs.store(SinceNs(published), std::memory_order_relaxed);
      done.notify_all();
    }
    return true;
  }

  static int64_t SinceNs(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t).count();
  }
};

}  // namespace

struct WorkerPool::Impl {
  std::mutex mutex;
  std::condition_variable wake;
  std::vector<std::shared_ptr<Job>> jobs;  // published jobs that may still have unclaimed blocks
  std::atomic<size_t> jobCount{0};  // jobs.size(), readable without the lock
  unsigned int sleepers = 0;         // workers waiting on `wake` (guarded by `mutex`)
  size_t turn = 0;
  std::vector<std::thread> threads;
  // Recent cost of handing a launch over, in nanoseconds: the wait for the first worker plus
  // the launching thread's wait after the last block (on a loaded machine a woken thread may
  // wait milliseconds for a CPU, and may take the launching thread's). A launch whose blocks
  // would take less than that on the launching thread alone runs there.
  std::atomic<int64_t> handOffNs{0};

  void NoteHandOff(int64_t ns) {
    const int64_t old = handOffNs.load(std::memory_order_relaxed);
    handOffNs.store(old + (std::min(ns, kMaxHandOffNs) - old) / 4, std::memory_order_relaxed);
  }

  // Unpublishes a job whose blocks are all claimed (once, whoever notices first).
  void Remove(const std::shared_ptr<Job>& job) {
    if (job->removed.exchange(true, std::memory_order_relaxed)) return;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = std::find(jobs.begin(), jobs.end(), job);
    if (it != jobs.end()) jobs.erase(it);
    jobCount.store(jobs.size(), std::memory_order_relaxed);
  }

  // A published job, once one is there: spins for a short while first (launches tend to come
  // in quick succession, and waking a sleeping thread costs far more than a small launch).
  std::shared_ptr<Job> Take() {
    std::shared_ptr<Job> job;
    // try_lock: spinning workers must not queue on the lock (that puts them to sleep).
    SpinFor([&] {
      if (jobCount.load(std::memory_order_relaxed) == 0 || !mutex.try_lock()) return false;
      job = PickLocked();
      mutex.unlock();
      return job != nullptr;
    });
    if (job) return job;
    std::unique_lock<std::mutex> lock(mutex);
    ++sleepers;
    wake.wait(lock, [&] { return (job = PickLocked()) != nullptr; });
    --sleepers;
    return job;
  }

  // The next published job (in turn) that still has unclaimed blocks. Caller holds the lock.
  std::shared_ptr<Job> PickLocked() {
#if defined(VEXA_CPU_TSAN)
    // The launching side leaves its spent job here (see LaunchEdges): the workers drop them.
    std::erase_if(jobs, [](const std::shared_ptr<Job>& j) {
      return j->next.load(std::memory_order_relaxed) >= j->blocks;
    });
    jobCount.store(jobs.size(), std::memory_order_relaxed);
#endif
    for (size_t k = 0; k < jobs.size(); ++k) {
      const std::shared_ptr<Job>& job = jobs[(turn + k) % jobs.size()];
      if (job->next.load(std::memory_order_relaxed) < job->blocks) {
        turn += k + 1;
        return job;
      }
    }
    return nullptr;
  }

  void WorkerLoop() {
    FiberStacks::OfThisThread();  // mapped while the pool starts, not during a launch
    PrepareWorkContext();
    for (;;) {
      std::shared_ptr<Job> job = Take();
      // Stay with the job while it is the only one; otherwise take turns after every chunk.
      bool more = true;
      do {
        more = job->RunChunk(true);
      } while (more && Alone(job));
      if (!more) Remove(job);
    }
  }

  bool Alone(const std::shared_ptr<Job>&) { return jobCount.load(std::memory_order_relaxed) == 1; }
};

WorkerPool& WorkerPool::Instance() {
  static WorkerPool* pool = new WorkerPool();  // workers run until the process ends
  return *pool;
}

WorkerPool::WorkerPool() : impl_(new Impl()) {
  unsigned int n = std::thread::hardware_concurrency();
  n = n > 1 ? n - 1 : 1;  // the launching thread is the last worker of its own launch
  n = std::min(n, kMaxWorkers);
  for (unsigned int i = 0; i < n; ++i) {
    impl_->threads.emplace_back([this] { impl_->WorkerLoop(); });
    impl_->threads.back().detach();
  }
}

unsigned int WorkerPool::Workers() const { return static_cast<unsigned int>(impl_->threads.size()); }

void WorkerPool::Run(uint64_t blocks, BlockRangeFn fn, void* context) {
  // Small launches are common and handing work over costs tens of microseconds (and more on a
  // loaded machine, where a worker holding a block may wait for a CPU): the launching thread runs
  // blocks alone until kInline has passed, and only then publishes the rest.
  // A launch whose remaining blocks would take less than kHandOff at the pace so far stays here
  // too: handing them over would cost more than running them.
  const auto start = std::chrono::steady_clock::now();
  const auto handOff = std::max<std::chrono::nanoseconds>(
      kHandOff, std::chrono::nanoseconds(impl_->handOffNs.load(std::memory_order_relaxed)));
  uint64_t ran = 0;
  while (kCallerRunsBlocks && ran < blocks) {
    fn(context, ran, ran + 1);
    ++ran;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent > kInline && spent / ran * (blocks - ran) > handOff) break;
  }
  if (ran == blocks) return;
#if defined(VEXA_CPU_TSAN)
  const LaunchEdges edges(context);  // outlives `job`
#endif
  auto job = std::make_shared<Job>();
  job->blocks = blocks;
  job->fn = fn;
  job->context = context;
  job->next.store(ran, std::memory_order_relaxed);
  job->done.store(ran, std::memory_order_relaxed);
  job->published = std::chrono::steady_clock::now();
  const uint64_t threads = Workers() + 1;
  job->divisor = threads * kClaimShare;
  // Claims that can run at once: as many threads as blocks left, at most all of them.
  const uint64_t chunks = std::min<uint64_t>(blocks - ran, threads);
  unsigned int sleeping = 0;
  {
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->jobs.push_back(job);
    impl_->jobCount.store(impl_->jobs.size(), std::memory_order_relaxed);
    sleeping = impl_->sleepers;
  }
  // Spinning workers find the job by themselves; sleeping ones are woken as far as needed.
  const uint64_t helpers = kCallerRunsBlocks ? chunks - 1 : chunks;
  if (sleeping > 0) {
    if (helpers >= sleeping)
      impl_->wake.notify_all();
    else
      for (uint64_t i = 0; i < helpers; ++i) impl_->wake.notify_one();
  }
  while (kCallerRunsBlocks && job->RunChunk(false)) {
  }
  if (kCallerRunsBlocks) impl_->Remove(job);
  // The last chunks are running elsewhere: spin briefly, then sleep until they are done.
  SpinFor([&] { return job->done.load(std::memory_order_acquire) == blocks; });
  for (uint64_t d = job->done.load(std::memory_order_acquire); d != blocks; d = job->done.load(std::memory_order_acquire))
    job->done.wait(d, std::memory_order_acquire);
  // Only a launch a worker took part in tells what a hand-off costs.
  const int64_t firstTaken = job->firstTakenNs.load(std::memory_order_relaxed);
  if (firstTaken >= 0) {
    const int64_t finished = job->finishedNs.load(std::memory_order_relaxed);
    impl_->NoteHandOff(firstTaken + (finished > 0 ? Job::SinceNs(job->published) - finished : 0));
  }
}

}  // namespace vexa::cpu
