// The reversible 5/3 synthesis filter (ITU-T T.800 F.3.8.1): integer samples.
#pragma once

#include "decoder_j2k/ASynthesisFilter.h"

class SynthesisFilterCDF53 : public ASynthesisFilterInt {
 public:
  int32_t GetFilterKind() const override { return 0; }
  bool IsReversible() const override { return true; }
};
