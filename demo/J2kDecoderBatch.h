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
  // refuses to add, and every image of a batch it refuses as a whole (tiled images among them),
  // is decoded on its own; one that cannot be decoded at all is noted (NoteFailedImage) and the
  // run goes on with the next ones; a failed export ends it with its status.
  vexaStatus_t Decode(std::vector<HostBytestream>& inputs) override;
  // The same sequence cut into groups of the batch size, each flushed; the per-batch stream size
  // grows with the largest stream seen.
  vexaStatus_t DecodeGrouped(std::vector<HostBytestream>& inputs);

 private:
  struct Pending {
    const HostBytestream* input;  // one of the run's inputs, which outlive the batch
    uint32_t number;              // place in the run's sequence, which numbers the output file
  };

  vexaStatus_t Run(std::vector<HostBytestream>& inputs, bool grouped);
  // Transform-batch, then get-next while decoded images wait; exports each image unless
  // -discard. Images of the batch that did not come back are noted as failed; a refused batch
  // is decoded image by image.
  vexaStatus_t Flush(HostImage& host);

  std::vector<Pending> pending_;  // the images added and not yet handed back, in order
};
