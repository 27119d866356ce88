// Streams of the CPU stand-in, as the memory and launch calls use them. Internal header.
//
// Eager mode (default): work runs on the calling thread when it is issued, so every stream is
// trivially in order and every event completes when it is recorded. Deferred mode (test aid):
// work waits in its stream's queue until something needs it (see CpuTestAids.h); it then runs on
// the stream's own runner thread, in order, concurrently with other streams' work, ordered with
// them only by events, stream waits and the legacy stream's implicit synchronisation.
#pragma once

#include <functional>

#include "platform/cuda/cpu/CpuCudaRuntime.h"

namespace vexa::cpu {

using StreamTask = std::function<void()>;

// Checks the stream handle (0, cudaStreamLegacy, cudaStreamPerThread or a live created stream).
cudaError_t ValidateStream(cudaStream_t stream);
// Runs `task` in stream order (now, or queued in deferred mode). Returns
// cudaErrorInvalidResourceHandle for a bad handle, without recording it.
cudaError_t SubmitToStream(cudaStream_t stream, StreamTask task);
// Waits for all queued work of `stream` (no-op in eager mode).
cudaError_t SynchroniseStream(cudaStream_t stream);
// What a synchronous call does first: in deferred mode, runs all queued work of every stream.
void SynchroniseDevice();

void SetDeferredMode(bool on);
bool DeferredMode();

}  // namespace vexa::cpu
