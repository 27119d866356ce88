// Encoding one image per encoder call (-b 1).
#pragma once
#include "demo/J2kEncoderBase.h"

class J2kEncoderOneImage : public J2kEncoderBase {
 public:
  // Each image -repeat times: copy to the surface, transform, report, write. Images the handles
  // cannot take are skipped with their error line and, once the others are encoded, end the run
  // with the first one's status (VEXA_INVALID_SIZE when nothing was encoded). The first failing
  // call ends the loop with its status.
  vexaStatus_t Encode(std::vector<HostImage>& images) override;
};
