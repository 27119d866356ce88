// Descriptors of the inverse wavelet filter attached to a coding style. The transforms run on
// the GPU; the descriptor tells the rest of the decoder which filter and sample arithmetic a
// coding style uses. Held through std::shared_ptr.
#pragma once

#include <cstdint>
#include <memory>

class IWaveletFilter {
 public:
  virtual ~IWaveletFilter() = default;
};

class ASynthesisFilter : public IWaveletFilter {
 public:
  virtual int32_t GetFilterKind() const = 0;  // 0 CDF 5/3, 1 CDF 9/7
  virtual int32_t GetSampleType() const = 0;  // 0 integer samples, 1 float samples
  virtual bool IsReversible() const = 0;
};

class ASynthesisFilterInt : public ASynthesisFilter {
 public:
  int32_t GetSampleType() const override { return 0; }
};

class ASynthesisFilterFloat : public ASynthesisFilter {
 public:
  int32_t GetSampleType() const override { return 1; }
};

// transform 0: 9/7 irreversible, 1: 5/3 reversible; anything else throws JP2Exception
// "Invalid wavelet type".
std::shared_ptr<ASynthesisFilter> CreateSynthesisFilter(int32_t transform);
