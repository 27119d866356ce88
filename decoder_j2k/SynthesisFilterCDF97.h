// The irreversible 9/7 synthesis filter (ITU-T T.800 F.3.8.2): float samples.
#pragma once

#include "decoder_j2k/ASynthesisFilter.h"

class SynthesisFilterCDF97 : public ASynthesisFilterFloat {
 public:
  int32_t GetFilterKind() const override { return 1; }
  bool IsReversible() const override { return false; }
};
