// An exact maximum of the rotation count, written apart from the extension
// (no code of src/ is used), against which the benchmark checks its counts.
//
// For a turn theta about z, point p of X matches point q of Y when the turned
// p lies within th of q. In cylindrical coordinates (radius r, azimuth a,
// height z) the squared distance is
//   rp^2 + rq^2 - 2 rp rq cos(ap + theta - aq) + (zq - zp)^2,
// so p matches q exactly for the turns whose angle ap + theta - aq has a
// cosine of at least (rp^2 + rq^2 - s^2) / (2 rp rq), s^2 = th^2 - dz^2: an
// arc of half-width acos of that about aq - ap (law of cosines). Each point
// of X gets the union of its arcs, rounded to float ends like the
// extension's interval sets; the count of a turn is the number of unions
// holding it. All union ends are sorted together, a start before an end at
// the same angle (the arcs are closed), and one pass finds the maximum.
//
// Points of Y are sorted by radius; a point of X visits those within th of
// its radius (std::lower_bound) and filters them by height and reach.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace exact {

constexpr double kTwoPi = 6.283185307179586;
// Points this near the axis, and arcs of half-width this near pi, count as
// matching at every turn, the convention the extension's sets follow.
constexpr double kNearAxis = 1e-12;

struct Result {
  int count = 0;            // the exact maximum
  double angle = 0.0;       // a turn reaching it: the middle of the first best stretch
  long long sets = 0;       // points of X with at least one arc
  long long intervals = 0;  // disjoint intervals of all unions together
};

struct Cylindrical {
  double radius, height, azimuth;
};

inline Cylindrical cylindrical(const double* p) {
  return Cylindrical{std::hypot(p[0], p[1]), p[2], std::atan2(p[1], p[0])};
}

// Sort key of an interval end: non-negative float bits order like the
// values and stay below 2^31, so they shift left into 32 bits, where the
// low bit puts a start (0) before an end (1). 8 bytes per interval.
inline std::uint32_t end_key(float value, bool is_end) {
  value += 0.0f;  // -0 becomes +0
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (bits << 1) | (is_end ? 1u : 0u);
}

inline float key_value(std::uint32_t key) {
  const std::uint32_t bits = key >> 1;
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

struct Arc {
  float lo, hi;
};

// Appends the arc of half-width alpha about centre, in [0, 2pi] as one
// or, across 0, two closed float intervals.
inline void add_arc(double centre, double alpha, std::vector<Arc>& arcs) {
  const float full = static_cast<float>(kTwoPi);
  double lo = centre - alpha;
  double hi = centre + alpha;
  const double turns = std::floor(lo / kTwoPi);
  lo -= turns * kTwoPi;
  hi -= turns * kTwoPi;
  if (lo >= kTwoPi) {  // lo just below a multiple of 2 pi, rounded up
    lo -= kTwoPi;
    hi -= kTwoPi;
  }
  if (lo < 0.0) lo = 0.0;
  if (hi < kTwoPi) {
    arcs.push_back(Arc{static_cast<float>(lo), static_cast<float>(hi)});
  } else {
    arcs.push_back(Arc{static_cast<float>(lo), full});
    arcs.push_back(Arc{0.0f, static_cast<float>(hi - kTwoPi)});
  }
}

// X and Y column-major 3 x n and 3 x m.
inline Result maximum(const double* X, long long n, const double* Y, long long m, double th) {
  std::vector<Cylindrical> ys(static_cast<std::size_t>(m));
  for (long long j = 0; j < m; ++j) ys[static_cast<std::size_t>(j)] = cylindrical(Y + 3 * j);
  std::sort(ys.begin(), ys.end(),
            [](const Cylindrical& a, const Cylindrical& b) { return a.radius < b.radius; });
  // Exact filters decide; the window only needs to hold every pair they pass.
  const double reach = th * (1.0 + 1e-12) + 1e-300;
  const float full = static_cast<float>(kTwoPi);

  Result result;
  std::vector<std::uint32_t> ends;
  std::vector<Arc> arcs;
  for (long long i = 0; i < n; ++i) {
    const Cylindrical p = cylindrical(X + 3 * i);
    if (!(p.radius == p.radius)) continue;  // NaN matches nothing
    arcs.clear();
    bool whole = false;
    auto q = std::lower_bound(ys.begin(), ys.end(), p.radius - reach,
                              [](const Cylindrical& y, double r) { return y.radius < r; });
    for (; q != ys.end() && q->radius <= p.radius + reach; ++q) {
      const double dz = q->height - p.height;
      if (!(std::fabs(dz) <= th)) continue;
      const double s = std::sqrt(th * th - dz * dz);
      if (!(std::fabs(q->radius - p.radius) <= s)) continue;
      if (p.radius <= kNearAxis || q->radius <= kNearAxis) {
        whole = true;
        break;
      }
      const double cosine =
          (p.radius * p.radius + q->radius * q->radius - s * s) / (2.0 * p.radius * q->radius);
      double alpha = 0.0;
      if (cosine <= -1.0) {
        whole = true;
        break;
      }
      if (cosine < 1.0) alpha = std::acos(cosine);
      if (!(alpha == alpha)) continue;  // overflowed coordinates
      if (alpha >= 3.141592653589793 - kNearAxis) {
        whole = true;
        break;
      }
      add_arc(q->azimuth - p.azimuth, alpha, arcs);
    }
    if (whole) {
      arcs.assign(1, Arc{0.0f, full});
    }
    if (arcs.empty()) continue;
    ++result.sets;
    std::sort(arcs.begin(), arcs.end(), [](const Arc& a, const Arc& b) { return a.lo < b.lo; });
    Arc open = arcs[0];
    for (std::size_t k = 1; k <= arcs.size(); ++k) {
      if (k < arcs.size() && arcs[k].lo <= open.hi) {
        open.hi = std::max(open.hi, arcs[k].hi);
        continue;
      }
      ends.push_back(end_key(open.lo, false));
      ends.push_back(end_key(open.hi, true));
      ++result.intervals;
      if (k < arcs.size()) open = arcs[k];
    }
  }

  std::sort(ends.begin(), ends.end());
  int inside = 0;
  std::size_t best_at = 0;
  for (std::size_t e = 0; e < ends.size(); ++e) {
    if ((ends[e] & 1u) == 0) {
      if (++inside > result.count) {
        result.count = inside;
        best_at = e;
      }
    } else {
      --inside;
    }
  }
  if (result.count > 0) {
    result.angle = 0.5 * (static_cast<double>(key_value(ends[best_at])) +
                          static_cast<double>(key_value(ends[best_at + 1])));
  }
  return result;
}

}  // namespace exact
