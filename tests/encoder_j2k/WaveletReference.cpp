/*
 * Computes multi-level 2D wavelet transforms one line at a time. A forward level copies its region
 * to scratch, filters columns, then rows, and scatters the result into four dense bands at the
 * front of the plane. The low-low band lands first, so the next level finds its input there. The
 * inverse takes the same regions from coarsest to finest and undoes these steps backwards. The
 * parity of a sample's absolute coordinate makes it low-pass (even) or high-pass (odd), so region
 * origins matter throughout.
 */
#include "WaveletReference.h"

#include <algorithm>
#include <cstdlib>

namespace wavelet_reference {
namespace {

constexpr double kA = -1.586134342059924, kB = -0.052980118572961, kC = 0.882911075530934,
                 kD = 0.443506852043971, kK = 1.230174104914001;

// Reflects about the end samples without repeating them, with period 2n - 2. For n = 5, index -2
// gives 2, and so does index 6 (8 - 6). One sample would make the period zero, hence the early
// return.
int32_t MirrorIndex(int64_t i, int64_t n) {
  if (n < 2) return 0;
  const int64_t p = 2 * n - 2;
  int64_t r = std::llabs(i) % p;
  return static_cast<int32_t>(r < p - r ? r : p - r);
}

// Masking also works for negative coordinates in the extension, where -3 % 2 would be -1.
bool IsOdd(int64_t v) { return (v & 1) != 0; }

// One line of n samples whose first has absolute coordinate i0. Extended storage covers
// [i0 - 4, i0 + n + 4).
template <typename T>
struct Line {
  int64_t i0, n;
  std::vector<T> v;
  Line(const std::vector<T>& x, int64_t start) : i0(start), n(static_cast<int64_t>(x.size())), v(x.size() + 8) {
    for (int64_t i = 0; i < n + 8; ++i) v[i] = x[MirrorIndex(i - 4, n)];
  }
  T& at(int64_t abs) { return v[abs - i0 + 4]; }
  std::vector<T> Out() {
    return std::vector<T>(v.begin() + 4, v.begin() + 4 + n);
  }
};

int64_t FloorShift(int64_t v, int s) { return v >> s; }  // arithmetic: floor division

std::vector<int32_t> Fwd53Line(const std::vector<int32_t>& x, int64_t i0) {
  const int64_t n = static_cast<int64_t>(x.size());
  // A lone sample has no neighbours to lift from; at an odd coordinate it is doubled, and
  // Inv53Line halves it again.
  if (n == 1) return {IsOdd(i0) ? 2 * x[0] : x[0]};
  Line<int64_t> L(std::vector<int64_t>(x.begin(), x.end()), i0);
  const int64_t i1 = i0 + n;
  // Odd samples go first because the even step reads their new values. This range uses all four
  // extended samples on each side; the next is one shorter at both ends. With {10, 14, 12} at
  // origin 0, the middle becomes 14 - 11 = 3, then the ends 10 + 2 and 12 + 2.
  for (int64_t i = i0 - 3; i < i1 + 3; ++i)
    if (IsOdd(i)) L.at(i) -= FloorShift(L.at(i - 1) + L.at(i + 1), 1);
  for (int64_t i = i0 - 2; i < i1 + 2; ++i)
    if (!IsOdd(i)) L.at(i) += FloorShift(L.at(i - 1) + L.at(i + 1) + 2, 2);
  std::vector<int64_t> o = L.Out();
  return std::vector<int32_t>(o.begin(), o.end());
}

std::vector<int32_t> Inv53Line(const std::vector<int32_t>& y, int64_t i0) {
  const int64_t n = static_cast<int64_t>(y.size());
  if (n == 1) return {IsOdd(i0) ? y[0] / 2 : y[0]};
  Line<int64_t> L(std::vector<int64_t>(y.begin(), y.end()), i0);
  const int64_t i1 = i0 + n;
  // The forward even step read odd samples and left them unchanged, so subtracting the same
  // rounded term restores the even samples exactly; the odd step can then be undone from those.
  for (int64_t i = i0 - 3; i < i1 + 3; ++i)
    if (!IsOdd(i)) L.at(i) -= FloorShift(L.at(i - 1) + L.at(i + 1) + 2, 2);
  for (int64_t i = i0 - 2; i < i1 + 2; ++i)
    if (IsOdd(i)) L.at(i) += FloorShift(L.at(i - 1) + L.at(i + 1), 1);
  std::vector<int64_t> o = L.Out();
  return std::vector<int32_t>(o.begin(), o.end());
}

std::vector<double> Fwd97Line(const std::vector<double>& x, int64_t i0) {
  const int64_t n = static_cast<int64_t>(x.size());
  if (n == 1) return x;
  Line<double> L(x, i0);
  const int64_t i1 = i0 + n;
  const double c[4] = {kA, kB, kC, kD};
  // Each step reads neighbours changed by the one before, so the range shrinks at both ends: i0 -
  // 3 to i1 + 2 at k = 0, down to exactly i0 to i1 - 1 at k = 3.
  for (int k = 0; k < 4; ++k) {
    const bool high = (k & 1) == 0;
    for (int64_t i = i0 - 3 + k; i < i1 + 3 - k; ++i)
      if (IsOdd(i) == high) L.at(i) += c[k] * (L.at(i - 1) + L.at(i + 1));
  }
  std::vector<double> o = L.Out();
  for (int64_t i = 0; i < n; ++i) o[i] *= IsOdd(i0 + i) ? kK / 2 : 1 / kK;
  return o;
}

std::vector<double> Inv97Line(const std::vector<double>& y, int64_t i0) {
  const int64_t n = static_cast<int64_t>(y.size());
  if (n == 1) return y;
  std::vector<double> s(y);
  // Scaling is undone before the line is extended, so the mirrored samples carry it too.
  for (int64_t i = 0; i < n; ++i) s[i] *= IsOdd(i0 + i) ? 2 / kK : kK;
  Line<double> L(s, i0);
  const int64_t i1 = i0 + n;
  const double c[4] = {kD, kC, kB, kA};
  for (int k = 0; k < 4; ++k) {
    const bool high = (k & 1) != 0;
    for (int64_t i = i0 - 3 + k; i < i1 + 3 - k; ++i)
      if (IsOdd(i) == high) L.at(i) -= c[k] * (L.at(i - 1) + L.at(i + 1));
  }
  return L.Out();
}

// One level, in place on the first W*H entries of plane (dense, pitch W), to the band layout.
template <typename T, typename Fwd>
void ForwardLevel(std::vector<T>& plane, const LevelRegion& r, Fwd fwd) {
  const int32_t W = r.width, H = r.height;
  std::vector<T> a(plane.begin(), plane.begin() + int64_t{W} * H);
  for (int32_t x = 0; x < W; ++x) {
    std::vector<T> col(H);
    for (int32_t y = 0; y < H; ++y) col[y] = a[int64_t{y} * W + x];
    col = fwd(col, r.y0);
    for (int32_t y = 0; y < H; ++y) a[int64_t{y} * W + x] = col[y];
  }
  for (int32_t y = 0; y < H; ++y) {
    std::vector<T> row(a.begin() + int64_t{y} * W, a.begin() + int64_t{y + 1} * W);
    row = fwd(row, r.x0);
    for (int32_t x = 0; x < W; ++x) a[int64_t{y} * W + x] = row[x];
  }
  // Counts the even coordinates: W = 5 gives 3 low and 2 high at x0 = 0, but 2 low and 3 high at
  // x0 = 1.
  const int32_t lowW = (W + 1 - (r.x0 & 1)) / 2, highW = W - lowW;
  const int32_t lowH = (H + 1 - (r.y0 & 1)) / 2, highH = H - lowH;
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const bool hx = IsOdd(int64_t{r.x0} + x), hy = IsOdd(int64_t{r.y0} + y);
      // Position counted from the band's first sample. At x0 = 3, coordinates 3, 4, 5 give 0
      // (high), 0 (low), 1 (high).
      const int32_t bx = static_cast<int32_t>((int64_t{r.x0} + x) / 2 - (int64_t{r.x0} + (hx ? 0 : 1)) / 2);
      const int32_t by = static_cast<int32_t>((int64_t{r.y0} + y) / 2 - (int64_t{r.y0} + (hy ? 0 : 1)) / 2);
      int64_t off;
      int32_t pitch;
      // Bands are packed with their own pitch: a 5 x 4 region at origin 0 puts LL at 0, HL at 6,
      // LH at 10 and HH at 16.
      if (!hy) {
        off = hx ? int64_t{lowW} * lowH : 0;
      } else {
        off = int64_t{lowH} * W + (hx ? int64_t{highH} * lowW : 0);
      }
      pitch = hx ? highW : lowW;
      plane[off + int64_t{by} * pitch + bx] = a[int64_t{y} * W + x];
    }
  }
}

template <typename T, typename Inv>
void InverseLevel(std::vector<T>& plane, const LevelRegion& r, Inv inv) {
  const int32_t W = r.width, H = r.height;
  const int32_t lowW = (W + 1 - (r.x0 & 1)) / 2, highW = W - lowW;
  const int32_t lowH = (H + 1 - (r.y0 & 1)) / 2, highH = H - lowH;
  std::vector<T> a(int64_t{W} * H);
  for (int32_t y = 0; y < H; ++y) {
    for (int32_t x = 0; x < W; ++x) {
      const bool hx = IsOdd(int64_t{r.x0} + x), hy = IsOdd(int64_t{r.y0} + y);
      const int32_t bx = static_cast<int32_t>((int64_t{r.x0} + x) / 2 - (int64_t{r.x0} + (hx ? 0 : 1)) / 2);
      const int32_t by = static_cast<int32_t>((int64_t{r.y0} + y) / 2 - (int64_t{r.y0} + (hy ? 0 : 1)) / 2);
      int64_t off = !hy ? (hx ? int64_t{lowW} * lowH : 0) : int64_t{lowH} * W + (hx ? int64_t{highH} * lowW : 0);
      const int32_t pitch = hx ? highW : lowW;
      a[int64_t{y} * W + x] = plane[off + int64_t{by} * pitch + bx];
    }
  }
  // Rows come first since ForwardLevel filtered them last; with the rounding of 5/3, the other
  // order might not restore the input exactly.
  for (int32_t y = 0; y < H; ++y) {
    std::vector<T> row(a.begin() + int64_t{y} * W, a.begin() + int64_t{y + 1} * W);
    row = inv(row, r.x0);
    for (int32_t x = 0; x < W; ++x) a[int64_t{y} * W + x] = row[x];
  }
  for (int32_t x = 0; x < W; ++x) {
    std::vector<T> col(H);
    for (int32_t y = 0; y < H; ++y) col[y] = a[int64_t{y} * W + x];
    col = inv(col, r.y0);
    for (int32_t y = 0; y < H; ++y) a[int64_t{y} * W + x] = col[y];
  }
  std::copy(a.begin(), a.end(), plane.begin());
}

}  // namespace

// The next region is the low-low band, its origin halved and rounded up: 5 x 4 at (3, 0) is
// followed by 2 x 2 at (2, 0). A one-sample side at an odd origin leaves no low-pass sample, which
// ends the list.
std::vector<LevelRegion> LevelRegions(int32_t width, int32_t height, int32_t x0, int32_t y0, int32_t levels) {
  std::vector<LevelRegion> out;
  int32_t W = width, H = height;
  for (int32_t l = 1; l <= levels; ++l) {
    if (W == 0 || H == 0) break;
    out.push_back({W, H, x0, y0});
    const int32_t lowW = (W + 1 - (x0 & 1)) / 2, lowH = (H + 1 - (y0 & 1)) / 2;
    W = lowW;
    H = lowH;
    x0 = (x0 + 1) / 2;
    y0 = (y0 + 1) / 2;
  }
  return out;
}

std::vector<int32_t> Forward53(const std::vector<int32_t>& in, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels) {
  std::vector<int32_t> plane(in);
  for (const LevelRegion& r : LevelRegions(width, height, x0, y0, levels)) ForwardLevel(plane, r, Fwd53Line);
  return plane;
}

std::vector<double> Forward97(const std::vector<double>& in, int32_t width, int32_t height, int32_t x0,
                              int32_t y0, int32_t levels) {
  std::vector<double> plane(in);
  for (const LevelRegion& r : LevelRegions(width, height, x0, y0, levels)) ForwardLevel(plane, r, Fwd97Line);
  return plane;
}

std::vector<int32_t> Inverse53(const std::vector<int32_t>& coeffs, int32_t width, int32_t height, int32_t x0,
                               int32_t y0, int32_t levels) {
  std::vector<int32_t> plane(coeffs);
  const auto regions = LevelRegions(width, height, x0, y0, levels);
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) InverseLevel(plane, *it, Inv53Line);
  return plane;
}

std::vector<double> Inverse97(const std::vector<double>& coeffs, int32_t width, int32_t height, int32_t x0,
                              int32_t y0, int32_t levels) {
  std::vector<double> plane(coeffs);
  const auto regions = LevelRegions(width, height, x0, y0, levels);
  for (auto it = regions.rbegin(); it != regions.rend(); ++it) InverseLevel(plane, *it, Inv97Line);
  return plane;
}

}  // namespace wavelet_reference
