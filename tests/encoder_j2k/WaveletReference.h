// Scalar reference of the forward and inverse 5/3 and 9/7 wavelet transforms of ITU-T T.800
// Annex F (lifting with whole-sample symmetric extension, absolute-coordinate parity), in
// the encoder's band layout and, for 9/7, the encoder's normalisation (low-pass x 1/K,
// high-pass x K/2 per direction longer than one sample). Written for the tests from the
// standard's procedures; double precision for 9/7.
#pragma once

#include <cstdint>
#include <vector>

namespace wavelet_reference {

// Sizes and origins of the regions transformed at each level (level 1 first), following
// the direct launchers' rule: stop when the LL array of a level has a zero side.
struct LevelRegion {
  int32_t width, height, x0, y0;
};
std::vector<LevelRegion> LevelRegions(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t levels);

// Forward transform of a width x height plane with origin (x0, y0), `levels` levels, into
// the layout (LL, HL, LH, HH per level, coarser levels inside the LL area).
std::vector<int32_t> Forward53(const std::vector<int32_t>& in, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels);
std::vector<double> Forward97(const std::vector<double>& in, int32_t width, int32_t height, int32_t x0,
                              int32_t y0, int32_t levels);

// The standard's inverse transforms of that layout.
std::vector<int32_t> Inverse53(const std::vector<int32_t>& coeffs, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels);
std::vector<double> Inverse97(const std::vector<double>& coeffs, int32_t width, int32_t height, int32_t x0,
                              int32_t y0, int32_t levels);

}  // namespace wavelet_reference
