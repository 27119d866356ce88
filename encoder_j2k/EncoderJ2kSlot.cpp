/*
 * Times a stretch of work, grows and resets a slot's codestream buffers, and releases its band
 * trees. Start must run before Seconds, which subtracts the stored counter value.
 */
#include "encoder_j2k/EncoderJ2kSlot.h"

#include "encoder_j2k/SubbandTree.h"
#include "platform/win/PerformanceCounter.h"

void EncoderJ2kTimer::Start() { QueryPerformanceCounter(&start); }

double EncoderJ2kTimer::Seconds() const {
  int64_t now = 0;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now - start) / static_cast<double>(frequency > 0 ? frequency : 1);
}

void EncoderJ2kSlot::EnsureCodestreamBuffers(int32_t count) {
  if (bufferCount >= count) return;
  // Old contents are dropped, not copied; allocating first leaves the slot unchanged if new
  // throws.
  std::unique_ptr<CodestreamBuffer[]> fresh(new CodestreamBuffer[count]);
  buffers = std::move(fresh);
  bufferCount = count;
}

void EncoderJ2kSlot::ResetCodestreamBuffers() {
  for (int32_t i = 0; i < bufferCount; ++i) buffers[i].Reset();
}

void EncoderJ2kSlot::FreeBandTrees() {
  for (auto& roots : tileBandTrees) {
    for (EncoderSubband*& root : roots) {
      FreeSubbandTree(root);
      root = nullptr;
    }
  }
  // Clears every record up to capacity, whichever of them the current image uses.
  for (int32_t t = 0; t < grid.capacity; ++t) grid.tiles[t].bandTrees = nullptr;
}
