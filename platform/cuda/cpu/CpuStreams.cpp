// Streams and events: handle registry, eager and deferred execution, event timing.
#include "platform/cuda/cpu/CpuStreams.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/cuda/cpu/CpuKernelChecks.h"
#include "platform/cuda/cpu/CpuState.h"

namespace vexa::cpu {
namespace {

using Clock = std::chrono::steady_clock;

struct StreamObj {
  std::deque<StreamTask> queue;
  bool blocking = true;  // synchronises with the legacy stream
  bool legacy = false;
};

struct EventObj {
  unsigned int flags = 0;
  bool recorded = false;
  uint64_t generation = 0;  // of the latest record
  uint64_t completed = 0;   // generation whose record has run
  Clock::time_point time;
  std::shared_ptr<StreamObj> source;  // stream of the latest record
};

// All state behind one recursive lock (deferred work may wait on other streams while it runs).
// Never destroyed: per-thread streams are released by thread-exit destructors that may run late.
struct Streams {
  std::recursive_mutex mutex;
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

void Drain(StreamObj& stream) {
  while (!stream.queue.empty()) {
    StreamTask task = std::move(stream.queue.front());
    stream.queue.pop_front();
    task();
  }
}

// Runs `stream` until `event` has completed generation `generation` (or the queue is empty).
void DrainUntil(StreamObj& stream, const EventObj& event, uint64_t generation) {
  while (event.completed < generation && !stream.queue.empty()) {
    StreamTask task = std::move(stream.queue.front());
    stream.queue.pop_front();
    task();
  }
}

void DrainAllLocked() {
  Streams& s = S();
  bool ran = true;
  while (ran) {
    ran = false;
    std::vector<std::shared_ptr<StreamObj>> all;
    all.push_back(s.legacy);
    for (auto& [p, sp] : s.streams) all.push_back(sp);
    for (auto& sp : all)
      if (!sp->queue.empty()) {
        Drain(*sp);
        ran = true;
      }
  }
}

// The calling thread's default stream, released (after its work) when the thread ends.
struct PerThreadStream {
  std::shared_ptr<StreamObj> stream;
  ~PerThreadStream() {
    if (!stream) return;
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    Drain(*stream);
    S().streams.erase(stream.get());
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

// Queues `task` with the legacy stream's implicit ordering. Caller holds the lock.
void Enqueue(const std::shared_ptr<StreamObj>& stream, StreamTask task) {
  Streams& s = S();
  if (stream->legacy) {
    for (auto& [p, sp] : s.streams)
      if (sp->blocking) Drain(*sp);
  } else if (stream->blocking) {
    Drain(*s.legacy);
  }
  stream->queue.push_back(std::move(task));
}

}  // namespace

cudaError_t ValidateStream(cudaStream_t stream) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  return Resolve(stream) ? cudaSuccess : cudaErrorInvalidResourceHandle;
}

cudaError_t SubmitToStream(cudaStream_t stream, StreamTask task) {
  std::shared_ptr<StreamObj> target;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    target = Resolve(stream);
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
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return cudaErrorInvalidResourceHandle;
  Drain(*target);
  return cudaSuccess;
}

void SynchroniseDevice() {
  if (!S().deferred.load()) return;
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  DrainAllLocked();
}

void SetDeferredMode(bool on) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  if (!on) DrainAllLocked();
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
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().streams.emplace(stream.get(), stream);
  *pStream = reinterpret_cast<cudaStream_t>(stream.get());
  return cudaSuccess;
}

cudaError_t cudaStreamCreate(cudaStream_t* pStream) { return cudaStreamCreateWithFlags(pStream, cudaStreamDefault); }

cudaError_t cudaStreamDestroy(cudaStream_t stream) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  if (stream == nullptr || stream == cudaStreamLegacy || stream == cudaStreamPerThread)
    return Fail(cudaErrorInvalidResourceHandle);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return Fail(cudaErrorInvalidResourceHandle);
  // CUDA finishes the work of a destroyed stream; it runs here, before the handle goes.
  Drain(*target);
  S().streams.erase(target.get());
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t stream) {
  if (cudaError_t e = SynchroniseStream(stream)) return Fail(e);
  return Check(StickyError());  // a kernel fault shows at the next synchronisation
}

cudaError_t cudaStreamQuery(cudaStream_t stream) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  if (!target) return Fail(cudaErrorInvalidResourceHandle);
  return target->queue.empty() ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::shared_ptr<StreamObj> target = Resolve(stream);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  if (!target || !ev) return Fail(cudaErrorInvalidResourceHandle);
  if (flags > 1) return Fail(cudaErrorInvalidValue);
  // The wait refers to the event's latest record at the time of this call, as in CUDA.
  if (!ev->recorded || ev->completed >= ev->generation) return cudaSuccess;
  uint64_t generation = ev->generation;
  std::shared_ptr<StreamObj> source = ev->source;
  Enqueue(target, [ev, generation, source] {
    std::lock_guard<std::recursive_mutex> inner(S().mutex);
    DrainUntil(*source, *ev, generation);
  });
  return cudaSuccess;
}

cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) {
  if (cudaError_t e = DeviceStatus()) return Fail(e);
  if (!event || (flags & ~0x7u)) return Fail(cudaErrorInvalidValue);
  auto ev = std::make_shared<EventObj>();
  ev->flags = flags;
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  S().events.emplace(ev.get(), ev);
  *event = reinterpret_cast<cudaEvent_t>(ev.get());
  return cudaSuccess;
}

cudaError_t cudaEventCreate(cudaEvent_t* event) { return cudaEventCreateWithFlags(event, cudaEventDefault); }

cudaError_t cudaEventDestroy(cudaEvent_t event) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  if (S().events.erase(reinterpret_cast<EventObj*>(event)) == 0) return Fail(cudaErrorInvalidResourceHandle);
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream) {
  std::shared_ptr<EventObj> ev;
  uint64_t generation = 0;
  {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    ev = ResolveEvent(event);
    std::shared_ptr<StreamObj> target = Resolve(stream);
    if (!ev || !target) return Fail(cudaErrorInvalidResourceHandle);
    ev->recorded = true;
    generation = ++ev->generation;
    ev->source = target;
  }
  SubmitToStream(stream, [ev, generation] {
    std::lock_guard<std::recursive_mutex> lock(S().mutex);
    if (ev->completed < generation) {
      ev->time = Clock::now();
      ev->completed = generation;
    }
  });
  return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t event) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  if (!ev) return Fail(cudaErrorInvalidResourceHandle);
  return ev->completed >= ev->generation ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaEventSynchronize(cudaEvent_t event) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
  std::shared_ptr<EventObj> ev = ResolveEvent(event);
  if (!ev) return Fail(cudaErrorInvalidResourceHandle);
  if (ev->completed < ev->generation) DrainUntil(*ev->source, *ev, ev->generation);
  return Check(StickyError());
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  std::lock_guard<std::recursive_mutex> lock(S().mutex);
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
