#include "encoder_j2k/CodeblockGathering.h"

#include <stdint.h>

#include "encoder_j2k/EncoderTile.h"
#include "encoder_j2k/Tier1Trace.h"
#include "platform/cuda/vexa_cuda.h"

namespace tier1 {

__global__ void kernel_GatherClean(uint32_t* counter) { *counter = 0; }

// One thread per code-block. Claims space only when the whole block fits, so that the
// counter never exceeds the capacity and no copy runs past the buffer. The MQ buffer holds
// at least length + 1 bytes and is 16-byte aligned, so whole 16-byte units up to
// ceil((length + 1) / 16) stay inside it.
// hostBase is a host address the kernel only offsets (never dereferences): an integer.
__global__ void kernel_GatherCodeblockBuffers(Codeblock* codeblocks, int n, uint32_t* counter, uint8_t* buffer,
                                              uint32_t capacity, uintptr_t hostBase) {
  const int t = blockIdx.x * 256 + threadIdx.x;
  if (t >= n) return;
  Codeblock& cb = codeblocks[t];
  const uint32_t length = cb.length > 0 ? static_cast<uint32_t>(cb.length) : 0u;
  const uint32_t size = (length + 16u) & ~15u;
  // Read atomically too: a plain read beside other threads' atomicCAS is a data race.
  uint32_t old = atomicAdd(counter, 0u);
  uint32_t assumed;
  do {
    if (size > capacity || old > capacity - size) {
      cb.passes = 0;
      cb.length = 0;
      cb.gathered = nullptr;
      cb.flags |= kCodeblockGatherOverflow;
      return;
    }
    assumed = old;
    old = atomicCAS(counter, assumed, assumed + size);
  } while (old != assumed);
  cb.gathered = reinterpret_cast<uint8_t*>(hostBase + assumed);
  if (cb.data == nullptr) return;
  const uint4* src = reinterpret_cast<const uint4*>(cb.data);
  uint4* dst = reinterpret_cast<uint4*>(buffer + assumed);
  const uint32_t units = (length + 1u + 15u) / 16u;
  for (uint32_t u = 0; u < units; ++u) dst[u] = src[u];
}

}  // namespace tier1

void GatherCodeblockBuffers(const GatherItem& item, uint8_t* hostBase, cudaStream_t stream) {
  VEXA_LAUNCH_FLAT(tier1::kernel_GatherClean, dim3(1), dim3(1), stream)(item.counter);
  if (item.jobCount > 0) {
    VEXA_LAUNCH_FLAT(tier1::kernel_GatherCodeblockBuffers, dim3((item.jobCount + 255) / 256), dim3(256), stream)(
        item.codeblocks, item.jobCount, item.counter, item.gatherBuffer, item.gatherCapacity,
        reinterpret_cast<uintptr_t>(hostBase));
  }
  *item.hostCount = 0;
  if (cudaMemcpyAsync(item.hostCount, item.counter, sizeof(int32_t), cudaMemcpyDeviceToHost, stream) !=
      cudaSuccess) {
    Tier1TraceLine("Internal error");
  }
}

int64_t CopyTileToHost(const GatherItem& item, EncoderTile& tile, HostGatherState& host, cudaStream_t stream) {
  int64_t records = item.jobCount > 0 ? item.jobCount : 0;
  if (host.tableCount + records > host.tableCapacity) {
    Tier1TraceLine("ERROR: Code-block table overflow");
    records = host.tableCapacity > host.tableCount ? host.tableCapacity - host.tableCount : 0;
  }
  tile.codeblockOffset = static_cast<int32_t>(host.tableCount);
  if (records > 0 && cudaMemcpyAsync(host.table + host.tableCount, item.codeblocks, sizeof(Codeblock) * records,
                                     cudaMemcpyDeviceToHost, stream) != cudaSuccess) {
    Tier1TraceLine("Internal error");
  }
  host.tableCount += records;
  if (cudaStreamSynchronize(stream) != cudaSuccess) Tier1TraceLine("Internal error");

  const int64_t d = *item.hostCount;
  bool dropped = false;
  for (int64_t i = 0; i < records; ++i) {
    dropped = dropped || (host.table[tile.codeblockOffset + i].flags & kCodeblockGatherOverflow) != 0;
  }
  if (d > static_cast<int64_t>(item.gatherCapacity) || dropped) {
    Tier1TraceValue("ERROR: Gathering buffer overflow, MB", static_cast<double>(d) / (1 << 20));
    Tier1TraceLine("ERROR: Encoded data may be lost", true);
  } else if (d < 0) {
    Tier1TraceLine("ERROR: Negative size of gathering buffer", true);
  } else if (d == 0) {
    Tier1TraceLine("ERROR: Zero size of gathering buffer", true);
  }
  int64_t bytes = d < 0 ? 0 : d;
  if (bytes > static_cast<int64_t>(item.gatherCapacity)) bytes = item.gatherCapacity;
  if (host.gatheredTotal + bytes > host.gatheredCapacity) {
    Tier1TraceLine("ERROR: Encoded data may be lost", true);
    bytes = host.gatheredCapacity > host.gatheredTotal ? host.gatheredCapacity - host.gatheredTotal : 0;
  }
  // A record whose bytes were not copied must not reach the packet writer.
  for (int64_t i = 0; i < records; ++i) {
    Codeblock& cb = host.table[tile.codeblockOffset + i];
    if (cb.passes <= 0) continue;
    const int64_t at = cb.gathered ? cb.gathered - host.gathered : -1;
    if (at < 0 || at + cb.length + 1 > bytes) {
      cb.passes = 0;
      cb.length = 0;
      cb.flags |= kCodeblockGatherOverflow;
    }
  }
  const int64_t offset = host.gatheredTotal;
  if (bytes > 0 && cudaMemcpyAsync(host.gathered + offset, item.gatherBuffer, static_cast<size_t>(bytes),
                                   cudaMemcpyDeviceToHost, stream) != cudaSuccess) {
    Tier1TraceLine("Internal error");
  }
  tile.gatheredOffset = static_cast<int32_t>(offset);
  host.gatheredTotal += bytes;
  return offset;
}
