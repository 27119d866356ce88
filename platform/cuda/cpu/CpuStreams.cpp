// Streams and events: handle registry, eager and deferred execution, event timing.
//
// Deferred mode keeps each stream's work as a numbered queue of nodes. A node runs on its
// stream's own runner thread once it is released (something waits for it), the node before it
// has completed, and every node it depends on (an awaited event's record, the legacy stream's
// implicit ordering) has completed. So two streams' work really overlaps, and only the order that
// events and stream waits establish holds between them, as on a GPU.
//
// For ThreadSanitizer a runner runs each node in its work context (CpuWorkContext.h), which learns
// only what the node's submitter did before submitting it and the streams the node depends on,
// and whose work only waiters of the stream learn: the runners' own lock orders no stream work.
#include "platform/cuda/cpu/CpuStreams.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/HappensBefore.h"
#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuState.h"
#include "platform/cuda/cpu/CpuWorkContext.h"

namespace vexa::cpu {
namespace {

using Clock = std::chrono::steady_clock;

struct StreamObj;

// "Node `seq` of `stream` has completed."
struct Dep {
  std::shared_ptr<StreamObj> stream;
  uint64_t seq;
};

struct EventObj;

// What a node's work context reads: written by the submitter, then only by that context, which
// also frees it (RunNodeWork).
struct NodeWork {
  StreamTask task;
  std::vector<const void*> after;  // completion keys of the streams the node depends on
};

struct Node {
  uint64_t seq;
  NodeWork* work;  // owned; handed to the work context when the node runs
  std::vector<Dep> deps;
  std::shared_ptr<EventObj> event;  // an event record: completed when the node has run
  uint64_t generation = 0;
};

struct StreamObj {
  std::deque<Node> queue;  // not yet started, in order
  uint64_t submitted = 0;  // seq of the latest node
  uint64_t released = 0;   // nodes up to this seq may run
  uint64_t completed = 0;  // nodes up to this seq have run
  bool blocking = true;    // synchronises with the legacy stream
  bool legacy = false;
  bool stop = false;
  std::thread runner;  // started with the first deferred node
  char done = 0;       // ThreadSanitizer key: the work of this stream's completed nodes
};

struct EventObj {
  unsigned int flags = 0;
  bool recorded = false;
  uint64_t generation = 0;  // of the latest record
  uint64_t completed = 0;   // generation whose record has run
  Clock::time_point time;
  std::shared_ptr<StreamObj> source;  // stream of the latest record
  uint64_t sourceSeq = 0;             // its node there (0: ran eagerly)
};

// All state behind one lock; runners run their nodes outside it. Never destroyed: per-thread
// streams are released by thread-exit destructors that may run late.
struct Streams {
  std::mutex mutex;
  std::condition_variable changed;  // a node completed, was released or a runner should stop
  std::unordered_map<StreamObj*, std::shared_ptr<StreamObj>> streams;  // created and per-thread
  std::unordered_map<EventObj*, std::shared_ptr<EventObj>> events;
  std::shared_ptr<StreamObj> legacy = std::make_shared<StreamObj>();
  std::atomic<bool> deferred{false};

  Streams() { legacy->legacy = true; }
};

Streams& S() {
  static Streams* s = new Streams();
  return *s;
}

using Lock = std::unique_lock<std::mutex>;

bool Ready(const StreamObj& stream) {
  if (stream.queue.empty()) return false;
  const Node& next = stream.queue.front();
  if (next.seq > stream.released) return false;
  for (const Dep& d : next.deps)
    if (d.stream->completed < d.seq) return false;
  return true;
}

// Runs a node's work in the runner's work context and frees it (with the task's captures, before
// the completion is seen).
void RunNodeWork(void* context, uint64_t, uint64_t) {
  NodeWork* work = static_cast<NodeWork*>(context);
  for (const void* key : work->after) vexa::HappensAfter(key);
  if (work->task) work->task();
  delete work;
}

void RunnerLoop(StreamObj* stream) {
  PrepareWorkContext();
  Streams& s = S();
  Lock lock(s.mutex);
  for (;;) {
    s.changed.wait(lock, [&] { return Ready(*stream) || (stream->stop && stream->queue.empty()); });
    if (stream->queue.empty()) return;
    Node node = std::move(stream->queue.front());
    stream->queue.pop_front();
    lock.unlock();
    RunInWorkContext(node.work, &stream->done, &RunNodeWork, node.work, 0, 1);
    lock.lock();
    if (node.event && node.event->completed < node.generation) {
      node.event->time = Clock::now();
      node.event->completed = node.generation;
    }
    stream->completed = node.seq;
    s.changed.notify_all();
  }
}

// Lets nodes of `stream` up to `seq` run, and everything they depend on. Caller holds the lock.
void Release(StreamObj& stream, uint64_t seq) {
  if (seq <= stream.released) return;
  uint64_t from = stream.released;
  stream.released = seq;
  for (const Node& node : stream.queue)
    if (node.seq > from && node.seq <= seq)
      for (const Dep& d : node.deps) Release(*d.stream, d.seq);
  S().changed.notify_all();
}

// Releases and waits for nodes of `stream` up to `seq`; the caller sees their work.
void WaitFor(Lock& lock, StreamObj& stream, uint64_t seq) {
  Release(stream, seq);
  S().changed.wait(lock, [&] { return stream.completed >= seq; });
  vexa::HappensAfter(&stream.done);
}

void WaitAll(Lock& lock) {
  Streams& s = S();
  std::vector<std::pair<std::shared_ptr<StreamObj>, uint64_t>> all;
  all.emplace_back(s.legacy, s.legacy->submitted);
  for (auto& [p, sp] : s.streams) all.emplace_back(sp, sp->submitted);
  for (auto& [sp, seq] : all) Release(*sp, seq);
  for (auto& [sp, seq] : all) WaitFor(lock, *sp, seq);
}

// Finishes the work of a stream that goes away and ends its runner. Caller holds `lock`,
// which is released on return.
void Retire(Lock& lock, const std::shared_ptr<StreamObj>& stream) {
  WaitFor(lock, *stream, stream->submitted);
  stream->stop = true;
  S().changed.notify_all();
  lock.unlock();
  if (stream->runner.joinable()) stream->runner.join();
}

// The calling thread's default stream, released (after its work) when the thread ends.
struct PerThreadStream {
  std::shared_ptr<StreamObj> stream;
  ~PerThreadStream() {
    if (!stream) return;
    Lock lock(S().mutex);
    S().streams.erase(stream.get());
    Retire(lock, stream);
  }
};
thread_local PerThreadStream tPerThread;

// Caller holds the lock.
std::shared_ptr<StreamObj> Resolve(cudaStream_t handle) {
  Streams& s = S();
  if (handle == nullptr || handle == cudaStreamLegacy) return s.legacy;
  if (handle == cudaStreamPerThread) {
    if (!tPerThread.stream) {
      tPerThread.stream = std::make_shared<StreamObj>();
      s.streams.emplace(tPerThread.stream.get(), tPerThread.stream);
    }
    return tPerThread.stream;
  }
  auto it = s.streams.find(reinterpret_cast<StreamObj*>(handle));
  return it == s.streams.end() ? nullptr : it->second;
}

std::shared_ptr<EventObj> ResolveEvent(cudaEvent_t handle) {
  auto it = S().events.find(reinterpret_cast<EventObj*>(handle));
  return it == S().events.end() ? nullptr : it->second;
}

void DependOnTail(const std::shared_ptr<StreamObj>& other, std::vector<Dep>& deps) {
  if (other->submitted > other->completed) deps.push_back({other, other->submitted});
}

// Queues `task` after `deps` and the legacy stream's implicit ordering: legacy work waits for
// all earlier work of blocking streams, and their work for earlier legacy work. Per-thread
// streams are blocking but not ordered with each other or with created streams. Caller holds
// the lock; returns the node's seq.
uint64_t Enqueue(const std::shared_ptr<StreamObj>& stream, StreamTask task, std::vector<Dep> deps = {},
                 std::shared_ptr<EventObj> event = nullptr, uint64_t generation = 0) {
  Streams& s = S();
  if (stream->legacy) {
    for (auto& [p, sp] : s.streams)
      if (sp->blocking) DependOnTail(sp, deps);
  } else if (stream->blocking) {
    DependOnTail(s.legacy, deps);
  }
  uint64_t seq = ++stream->submitted;
  auto* work = new NodeWork{std::move(task), {}};
  for (const Dep& d : deps) work->after.push_back(&d.stream->done);
  vexa::HappensBefore(work);  // what the node's work may see of the submitter
  stream->queue.push_back({seq, work, std::move(deps), std::move(event), generation});
  if (!stream->runner.joinable()) stream->runner = std::thread(RunnerLoop, stream.get());
  return seq;
}

}  // namespace

cudaError_t ValidateStream(cudaStream_t stream) {
  std::lock_guard<std::mutex> lock(S().mutex);
  return Resolve(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t SubmitToStream(cudaStream_t stream, StreamTask task) {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    std::shared_ptr<StreamObj> target = Resolve(stream);
    if (!target) return cudaErrorInvalidResourceHandle;
    if (S().deferred.load()) {
      Enqueue(target, std::move(task));
      return cudaSuccess;
    }
  }
  task();  // eager: outside the lock, so host threads run their work in parallel
  return cudaSuccess;
}

cudaError_t SynchroniseStream(cudaStream_t stream) {
  Lock lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return cudaErrorInvalidResourceHandle;
  WaitFor(lock, *target, target->submitted);
  return cudaSuccess;
}

void SynchroniseDevice() {
  if (!S().deferred.load()) return;
  Lock lock(S().mutex);
  WaitAll(lock);
}

void SetDeferredMode(bool on) {
  Lock lock(S().mutex);
  if (!on) WaitAll(lock);
  S().deferred.store(on);
}

bool DeferredMode() { return S().deferred.load(); }

}  // namespace vexa::cpu

using namespace vexa::cpu;

extern "C" {

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* pStream, unsigned int flags) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!pStream || (flags & ~static_cast<unsigned int>(cudaStreamNonBlocking))) return Fail(cudaErrorInvalidValue);
  auto stream = std::make_shared<StreamObj>();
  stream->blocking = (flags & cudaStreamNonBlocking) == 0;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().streams.emplace(stream.get(), stream);
  *pStream = reinterpret_cast<cudaStream_t>(stream.get());
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  Lock lock(S().mutex);
  if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
    return Fail(cudaErrorInvalidResourceHandle);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return Fail(cudaErrorInvalidResourceHandle);
  // CUDA finishes the work of a destroyed stream; it runs here, before the handle goes.
  S().streams.erase(target.get());
  Retire(lock, target);
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (cudaError_t e = SynchroniseStream(stream)) return Fail(e);
  return Check(StickyError());  // a kernel fault shows at the next synchronisation
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return Fail(cudaErrorInvalidResourceHandle);
  if (target->completed != target->submitted) return cudaErrorNotReady;
  vexa::HappensAfter(&target->done);
  return cudaSuccess;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  if (!target || !ev) return Fail(cudaErrorInvalidResourceHandle);
  if (flags > 1) return Fail(cudaErrorInvalidValue);
  // The wait refers to the event's latest record at the time of this call, as in CUDA. Work
  // submitted after a wait for a completed record sees that record's stream through its submitter.
  if (!ev->recorded) return cudaSuccess;
  if (ev->completed >= ev->generation) {
    if (ev->source) vexa::HappensAfter(&ev->source->done);
    return cudaSuccess;
  }
  Enqueue(target, nullptr, {Dep{ev->source, ev->sourceSeq}});
  return cudaSuccess;
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!event || (flags & ~0x7u)) return Fail(cudaErrorInvalidValue);
  auto ev = std::make_shared<EventObj>();
  ev->flags = flags;
  std::lock_guard<std::mutex> lock(S().mutex);
  S().events.emplace(ev.get(), ev);
  *event = reinterpret_cast<cudaEvent_t>(ev.get());
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (S().events.erase(reinterpret_cast<EventObj*>(event)) == 0) return Fail(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!ev || !target) return Fail(cudaErrorInvalidResourceHandle);
  ev->recorded = true;
  uint64_t generation = ++ev->generation;
  ev->source = target;
  if (!S().deferred.load()) {  // eager: the stream has reached it already
    ev->time = Clock::now();
    ev->completed = generation;
    ev->sourceSeq = 0;
    return cudaSuccess;
  }
  ev->sourceSeq = Enqueue(target, nullptr, {}, ev, generation);
  return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  std::lock_guard<std::mutex> lock(S().mutex);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  if (!ev) return Fail(cudaErrorInvalidResourceHandle);
  if (ev->completed < ev->generation) return cudaErrorNotReady;
  if (ev->source) vexa::HappensAfter(&ev->source->done);
  return cudaSuccess;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  {
    Lock lock(S().mutex);
    std::shared_ptr<EventObj> ev = ResolveEvent(event);
    if (!ev) return Fail(cudaErrorInvalidResourceHandle);
    if (ev->completed < ev->generation) {
      std::shared_ptr<StreamObj> source = ev->source;
      WaitFor(lock, *source, ev->sourceSeq);
    } else if (ev->source) {
      vexa::HappensAfter(&ev->source->done);
    }
  }
  return Check(StickyError());
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!ms) return Fail(cudaErrorInvalidValue);
  std::shared_ptr<EventObj> a = ResolveEvent(start), b = ResolveEvent(end);
  if (!a || !b) return Fail(cudaErrorInvalidResourceHandle);
  if ((a->flags | b->flags) & cudaEventDisableTiming) return Fail(cudaErrorInvalidResourceHandle);
  if (!a->recorded || !b->recorded) return Fail(cudaErrorInvalidResourceHandle);
  if (a->completed < a->generation || b->completed < b->generation) return Fail(cudaErrorNotReady);
  *ms = std::chrono::duration<float, std::milli>(b->time - a->time).count();
  return cudaSuccess;
}

cudaError_t cudaDeviceSynchronize(void) {
  SynchroniseDevice();
  return Check(DeviceStatus());
}

}  // extern "C"
