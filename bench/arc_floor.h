// The arc floor: what it costs to compute the arc of every candidate pair
// at all, in one pass that stores nothing. Written apart from the
// extension and from the exact baseline: no code is shared with either.
//
// Points of Y are put in radius order; each point of X visits those within
// th of its radius, filters them by height and reach, and computes the
// pair's arc by the law of cosines (acos) with both ends wrapped into
// [0, 2pi) and rounded to float, as a set would hold them. A sweep that
// skips arcs already held can go below this.
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

namespace arc_floor {

struct Result {
  long long pairs = 0;  // pairs within th of each other's radius
  long long arcs = 0;   // pairs that pass the height and reach filters
  double checksum = 0;  // the sum of every arc end, so that none is skipped
};

// X and Y column-major 3 x n and 3 x m.
inline Result pass(const double* X, long long n, const double* Y, long long m, double th) {
  struct Polar {
    double r, z, a;
  };
  std::vector<Polar> ys(static_cast<std::size_t>(m));
  for (long long j = 0; j < m; ++j) {
    const double* q = Y + 3 * j;
    ys[static_cast<std::size_t>(j)] =
        Polar{std::sqrt(q[0] * q[0] + q[1] * q[1]), q[2], std::atan2(q[1], q[0])};
  }
  std::sort(ys.begin(), ys.end(), [](const Polar& a, const Polar& b) { return a.r < b.r; });
  const double two_pi = 6.283185307179586;
  Result result;
  for (long long i = 0; i < n; ++i) {
    const double* p = X + 3 * i;
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1]), z = p[2], a = std::atan2(p[1], p[0]);
    auto q = std::lower_bound(ys.begin(), ys.end(), r - th,
                              [](const Polar& y, double v) { return y.r < v; });
    for (; q != ys.end() && q->r <= r + th; ++q) {
      ++result.pairs;
      const double dz = q->z - z;
      if (!(std::fabs(dz) <= th)) continue;
      const double s2 = th * th - dz * dz;
      const double dr = q->r - r;
      if (!(dr * dr <= s2)) continue;
      ++result.arcs;
      const double c = (r * r + q->r * q->r - s2) / (2.0 * r * q->r);
      const double alpha = c >= 1.0 ? 0.0 : c <= -1.0 ? 3.141592653589793 : std::acos(c);
      double lo = q->a - a - alpha, hi = q->a - a + alpha;
      lo -= two_pi * std::floor(lo / two_pi);
      hi -= two_pi * std::floor(hi / two_pi);
      result.checksum += static_cast<double>(static_cast<float>(lo)) + static_cast<float>(hi);
    }
  }
  return result;
}

}  // namespace arc_floor
