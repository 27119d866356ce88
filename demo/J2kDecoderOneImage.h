// Decoding one image per decoder call (-b 1).
#pragma once
#include <vector>

#include "demo/J2kDecoderBase.h"

class J2kDecoderOneImage : public J2kDecoderBase {
 public:
  // Each input -repeat times: transform, export and write unless -discard, report with -info;
  // then the totals line. A stream that cannot be decoded is noted (NoteFailedImage) and the run
  // goes on; a failed export ends it with its status.
  vexaStatus_t Decode(std::vector<HostBytestream>& inputs) override;
};
