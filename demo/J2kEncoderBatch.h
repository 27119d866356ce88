// Encoding in batches (-b above 1): images are added to the encoder until its slots are full,
// then encoded together and written in the order they were added.
#pragma once
#include <string>
#include <vector>

#include "demo/HostRecord.h"
#include "demo/J2kEncoderBase.h"

class J2kEncoderBatch : public J2kEncoderBase {
 public:
  // Each image -repeat times: copy to the surface and add to the batch, flushing a full batch
  // first; the partial batch left at the end is flushed too. Skips and failures as in
  // J2kEncoderOneImage.
  vexaStatus_t Encode(std::vector<HostImage>& images) override;

 private:
  struct Pending {
    std::string outputName;
    double inputBytes;
  };
  // Transform-batch, then get-next for the rest; writes each result to its pending name in turn.
  vexaStatus_t Flush(Bytestream<MallocAllocator>& buffer, EncodeTotals& totals);

  std::vector<Pending> pending_;  // one per image added and not yet written, in slot order
};
