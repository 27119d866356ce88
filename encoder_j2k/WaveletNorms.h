// Synthesis norms of the wavelet bands, used by the quantisation model (9/7) and by the
// Tier-1 distortion estimate (9/7 and 5/3).
//
// Rows: LL, HL, LH, HH. Row LL is indexed by the number of decomposition levels (0..32);
// rows HL, LH and HH by the level minus one (level 1 is the finest, so 0..31); their last
// entry is 0 and never used. Columns 0..10 are the codec's historical values; ITU-T T.800
// allows 32 levels, and from level 10 on every entry doubles per level (the squared norm
// of the iterated synthesis filters grows by exactly 2 per level in the limit), which is
// how columns 11..32 are extended. The tests check the extension against the filters.
//
// The values are kept once, as initialiser lists, so that host tables and GPU constant
// tables cannot drift apart. Host code uses kDwt97Norms / kDwt53Norms below; a kernel file
// declares its own copy: static __constant__ float t[4][kWaveletNormColumns] = VEXA_DWT97_NORMS_INIT;
#pragma once

#include <stdint.h>

constexpr int kWaveletNormColumns = 33;
constexpr int kMaxDecompositionLevels = 32;  // ITU-T T.800 A.6.1: NL is 0..32

#define VEXA_DWT97_NORMS_INIT \
  { \
    { \
      1.0f, 1.965f, 4.177f, 8.403f, 16.9f, 33.84f, 67.69f, 135.3f, 270.6f, 540.9f, 1081.8f, \
      2163.6f, 4327.2f, 8654.4f, 17308.8f, 34617.6f, 69235.2f, 138470.4f, 276940.8f, 553881.6f, \
      1107763.2f, 2215526.4f, 4431052.8f, 8862105.6f, 17724211.2f, 35448422.4f, 70896844.8f, \
      141793689.6f, 283587379.2f, 567174758.4f, 1134349516.8f, 2268699033.6f, 4537398067.2f \
    }, \
    { \
      2.022f, 3.989f, 8.355f, 17.04f, 34.27f, 68.63f, 137.3f, 274.6f, 549.0f, 1098.0f, 2196.0f, \
      4392.0f, 8784.0f, 17568.0f, 35136.0f, 70272.0f, 140544.0f, 281088.0f, 562176.0f, 1124352.0f, \
      2248704.0f, 4497408.0f, 8994816.0f, 17989632.0f, 35979264.0f, 71958528.0f, 143917056.0f, \
      287834112.0f, 575668224.0f, 1151336448.0f, 2302672896.0f, 4605345792.0f, 0.0f \
    }, \
    { \
      2.022f, 3.989f, 8.355f, 17.04f, 34.27f, 68.63f, 137.3f, 274.6f, 549.0f, 1098.0f, 2196.0f, \
      4392.0f, 8784.0f, 17568.0f, 35136.0f, 70272.0f, 140544.0f, 281088.0f, 562176.0f, 1124352.0f, \
      2248704.0f, 4497408.0f, 8994816.0f, 17989632.0f, 35979264.0f, 71958528.0f, 143917056.0f, \
      287834112.0f, 575668224.0f, 1151336448.0f, 2302672896.0f, 4605345792.0f, 0.0f \
    }, \
    { \
      2.08f, 3.865f, 8.307f, 17.18f, 34.71f, 69.59f, 139.3f, 278.6f, 557.2f, 1114.4f, 2228.8f, \
      4457.6f, 8915.2f, 17830.4f, 35660.8f, 71321.6f, 142643.2f, 285286.4f, 570572.8f, 1141145.6f, \
      2282291.2f, 4564582.4f, 9129164.8f, 18258329.6f, 36516659.2f, 73033318.4f, 146066636.8f, \
      292133273.6f, 584266547.2f, 1168533094.4f, 2337066188.8f, 4674132377.6f, 0.0f \
    } \
  }
#define VEXA_DWT53_NORMS_INIT \
  { \
    { \
      1.0f, 1.5f, 2.75f, 5.375f, 10.68f, 21.34f, 42.67f, 85.33f, 170.7f, 341.3f, 682.6f, 1365.2f, \
      2730.4f, 5460.8f, 10921.6f, 21843.2f, 43686.4f, 87372.8f, 174745.6f, 349491.2f, 698982.4f, \
      1397964.8f, 2795929.6f, 5591859.2f, 11183718.4f, 22367436.8f, 44734873.6f, 89469747.2f, \
      178939494.4f, 357878988.8f, 715757977.6f, 1431515955.2f, 2863031910.4f \
    }, \
    { \
      1.038f, 1.592f, 2.919f, 5.703f, 11.33f, 22.64f, 45.25f, 90.48f, 180.9f, 361.8f, 723.6f, \
      1447.2f, 2894.4f, 5788.8f, 11577.6f, 23155.2f, 46310.4f, 92620.8f, 185241.6f, 370483.2f, \
      740966.4f, 1481932.8f, 2963865.6f, 5927731.2f, 11855462.4f, 23710924.8f, 47421849.6f, \
      94843699.2f, 189687398.4f, 379374796.8f, 758749593.6f, 1517499187.2f, 0.0f \
    }, \
    { \
      1.038f, 1.592f, 2.919f, 5.703f, 11.33f, 22.64f, 45.25f, 90.48f, 180.9f, 361.8f, 723.6f, \
      1447.2f, 2894.4f, 5788.8f, 11577.6f, 23155.2f, 46310.4f, 92620.8f, 185241.6f, 370483.2f, \
      740966.4f, 1481932.8f, 2963865.6f, 5927731.2f, 11855462.4f, 23710924.8f, 47421849.6f, \
      94843699.2f, 189687398.4f, 379374796.8f, 758749593.6f, 1517499187.2f, 0.0f \
    }, \
    { \
      0.7186f, 0.9218f, 1.586f, 3.043f, 6.019f, 12.01f, 24.0f, 47.97f, 95.93f, 191.9f, 383.8f, \
      767.6f, 1535.2f, 3070.4f, 6140.8f, 12281.6f, 24563.2f, 49126.4f, 98252.8f, 196505.6f, \
      393011.2f, 786022.4f, 1572044.8f, 3144089.6f, 6288179.2f, 12576358.4f, 25152716.8f, \
      50305433.6f, 100610867.2f, 201221734.4f, 402443468.8f, 804886937.6f, 0.0f \
    } \
  }

inline constexpr float kDwt97Norms[4][kWaveletNormColumns] = VEXA_DWT97_NORMS_INIT;
inline constexpr float kDwt53Norms[4][kWaveletNormColumns] = VEXA_DWT53_NORMS_INIT;

// Norm of a band (kind 0 LL, 1 HL, 2 LH, 3 HH) under the 9/7 filter; for LL, levelIndex is
// the number of levels, otherwise the band's level minus one. Out-of-range indices are
// clamped to the table so that no caller can read past it.
inline float GetDwt97Norm(int32_t kind, int32_t levelIndex) {
  if (kind < 0 || kind > 3) kind = 0;
  const int32_t last = kind == 0 ? kMaxDecompositionLevels : kMaxDecompositionLevels - 1;
  if (levelIndex < 0) levelIndex = 0;
  if (levelIndex > last) levelIndex = last;
  return kDwt97Norms[kind][levelIndex];
}
