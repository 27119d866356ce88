// Host side of the GPU Tier-1 coder: the launch sequence and the MQ buffer size model.
#include "encoder_j2k/Tier1GPUEncoder.h"

#include <cmath>

Tier1Kernels Tier1GPUEncoder::KernelsOfDevice() {
  // A GPU keeps a block per code-block busy in lock-step; on the stand-in every CUDA thread
  // is a fiber and the ~100 barriers per code-block cost more than the work between them.
  return vexa::kCudaThreadsOnCpu ? Tier1Kernels::PerCodeblock : Tier1Kernels::Cooperative;
}

void Tier1GPUEncoder::EncodeCodeblocks(bool reversible, bool rateControl, int cbw, int cbh,
                                       const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                       cudaStream_t stream) {
  EncodeCodeblocks(KernelsOfDevice(), reversible, rateControl, cbw, cbh, hostPool, devicePool, stream);
}

void Tier1GPUEncoder::EncodeCodeblocks(Tier1Kernels kernels, bool reversible, bool rateControl, int cbw, int cbh,
                                       const Tier1BuffersPool& hostPool, const Tier1BuffersPool* devicePool,
                                       cudaStream_t stream) {
  if (hostPool.largestJobCount <= 0 || hostPool.itemCount <= 0) return;  // nothing to launch
  if (kernels == Tier1Kernels::Cooperative) {
    LaunchContextModeling(rateControl, reversible, cbw, cbh, hostPool, devicePool, stream);
    LaunchMQCoding(rateControl, reversible, cbw, cbh, hostPool, devicePool, stream);
  } else {
    LaunchBlockCoding(rateControl, reversible, cbw, cbh, hostPool, devicePool, stream);
  }
}

int32_t GetMQBufferSize(bool reversible, int cbw, int cbh, double quality, int bitDepth) {
  const int64_t area = static_cast<int64_t>(cbw) * cbh;
  const int sizeClass = area <= 256 ? 0 : (area <= 1024 ? 1 : 2);
  const double q = quality;
  const double b = bitDepth;
  double f;
  if (bitDepth >= 12) {
    static const double kReversible[3] = {640.0, 2496.0, 9600.0};
    double g;
    if (reversible) {
      g = kReversible[sizeClass];
    } else if (sizeClass == 0) {
      g = std::exp(((0.4 * q - 0.37) * q + 0.44) * q + 5.9);
    } else if (sizeClass == 1) {
      g = std::exp(((0.47 * q - 0.31) * q + 0.36) * q + 7.3);
    } else {
      g = std::exp(((0.49 * q - 0.34) * q + 0.38) * q + 8.7);
    }
    f = b * g * 0.0625;
    if (bitDepth == 12) f *= 1.1;
  } else {
    static const double kReversible[3] = {384.0, 1408.0, 5120.0};
    double g;
    if (reversible) {
      g = kReversible[sizeClass];
    } else if (sizeClass == 0) {
      g = std::exp(((0.31 * q + 0.029) * q + 0.22) * q + 5.7);
    } else if (sizeClass == 1) {
      g = std::exp(((0.32 * q + 0.061) * q + 0.15) * q + 7.1);
    } else {
      g = std::exp(((0.3 * q + 0.05) * q + 0.25) * q + 8.4);
    }
    f = b * g * 0.125;
  }
  // A huge quality (the static maximum allows 150) would overflow the model: cap the
  // reservation at what any code-block can need rather than at infinity.
  constexpr double kCap = 1 << 24;
  if (!(f < kCap)) f = kCap;
  return static_cast<int32_t>(std::ceil(f / 32.0) * 32.0);
}
