// Decoding in batches (-b above 1): streams are added to the decoder until its slots are full (or,
// with -dynamicAllocation, in groups of the batch size), then decoded together and handed back
// one by one, each exported and written as it comes.
#pragma once
#include <string>
#include <vector>

#include "demo/J2kDecoderBase.h"

class J2kDecoderBatch : public J2kDecoderBase {
 public:
  // Parameters, timer and handles for batches of the run's batch size; the device memory goes to
  // *memoryResult (may be null) as in CreateHandles.
  static vexaStatus_t Init(J2kDecoderBatch& batch, const J2kDecoderOptions& options, vexaJ2kImageInfo_t* info,
                           double* memoryResult);

  // Each input -repeat times, flushed when no slot is free and once more at the end. A stream
  // larger than the first of the batch under way starts the next batch. A stream the decoder
  // refuses to add, or a batch it cannot decode, is noted (NoteFailedImage) and the run goes on
  // with the next ones; a failed export ends it with its status.
  vexaStatus_t Decode(std::vector<HostBytestream>& inputs) override;
  // The same sequence cut into groups of the batch size, each flushed; the per-batch stream size
  // grows with the largest stream seen.
  vexaStatus_t DecodeGrouped(std::vector<HostBytestream>& inputs);

 private:
  vexaStatus_t Run(std::vector<HostBytestream>& inputs, bool grouped);
  // Transform-batch, then get-next while decoded images wait; exports each image unless
  // -discard. Images of the batch that did not come back are noted as failed.
  vexaStatus_t Flush(HostImage& host);

  std::vector<std::string> pending_;  // input names of the images added and not yet handed back
};
