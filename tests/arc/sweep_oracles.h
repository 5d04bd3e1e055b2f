// Scenes and the all-pairs reference shared by the tests of the sweep and
// of the arc evaluator: what the sweep's sets must equal, computed with
// nothing of the sweep (every pair, each arc step by step, a sort and merge
// per point).
//
// This reference is the one place the tests write the arc formula out
// again, in the sweep's own order of operations: it is there to hold the
// sweep bit for bit. The sweep skips pairs, decides ends without acos and
// gathers arcs in its own ways for speed, and none of that may move a
// float end by one step, since every count and angle a caller sees is read
// from those ends. Whether the formula itself is right (the turning
// direction, the reach) is checked apart, against turned points and
// measured distances: the evaluator's tests, the entries' tests and the
// Octave scenes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "arc/geometry.h"
#include "host/host.h"
#include "structures/interval_sets.h"

namespace surnel_test {

using Point = std::array<double, 3>;
using Interval = std::pair<float, float>;  // closed, lo <= hi
using Set = std::vector<Interval>;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kFullCircle = 6.2831855f;  // float nearest to 2*pi

struct Scene {
  std::vector<Point> X, Y;
  std::vector<double> th;
};

inline double radius(const Point& p) { return std::sqrt(p[0] * p[0] + p[1] * p[1]); }

inline std::uint32_t bits(float x) {
  std::uint32_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

// A copy of the points in a host block, as the gateway hands them over.
inline double* host_points(const std::vector<Point>& points) {
  double* data = reg::host_alloc<double>(3 * points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (std::size_t c = 0; c < 3; ++c) data[3 * i + c] = points[i][c];
  }
  return data;
}

// Every set of a sweep's result, in its order.
inline std::vector<Set> sets_of(const reg::structures::IntervalSets& sets) {
  std::vector<Set> out(sets.count());
  for (std::size_t e = 0; e < sets.count(); ++e) {
    for (std::size_t k = 0; k < sets.size(e); ++k) {
      out[e].emplace_back(sets.first(e)[k].lo, sets.first(e)[k].hi);
    }
  }
  return out;
}

struct Reference {
  std::vector<Set> sets;      // in ascending radius order
  std::vector<double> radii;  // of the column behind each set
};

// Every pair tested, in column order, its arc computed step by step, and
// per column a sort and merge of all its arcs (touching ends joined): the
// sets the sweep must end with, whatever it does to skip candidates and
// work. Columns of equal radius keep their column order. An end of -0
// (from an azimuth of -0) is written +0, as the sweep writes it, so that
// the union does not depend on which of two equal zeros sorts first and
// ends compare bit for bit.
inline Reference all_pairs_reference(const Scene& s) {
  const auto end = [](double theta) { return static_cast<float>(theta) + 0.0f; };
  std::vector<Set> arcs(s.X.size());
  for (const Point& q : s.Y) {
    const double d = radius(q), aq = std::atan2(q[1], q[0]);
    for (std::size_t i = 0; i < s.X.size(); ++i) {
      const Point& p = s.X[i];
      const double r = radius(p), ap = std::atan2(p[1], p[0]), t = s.th[i];
      const double dz = q[2] - p[2];
      if (dz < -t || dz > t) continue;
      const double reach = std::sqrt(t * t - dz * dz), dr = d - r;
      if (dr < -reach || dr > reach) continue;
      const double alpha = r <= 1e-12 ? kPi : reg::geometry::circleintersection(r, d, reach);
      if (std::fabs(alpha - kPi) <= 1e-12) {
        arcs[i].emplace_back(0.0f, kFullCircle);
        continue;
      }
      double theta0 = std::fmod((aq - alpha) - ap, kTwoPi);
      if (theta0 < 0) theta0 += kTwoPi;
      double theta1 = std::fmod((alpha + aq) - ap, kTwoPi);
      if (theta1 < 0) theta1 += kTwoPi;
      if (theta1 >= theta0) {
        arcs[i].emplace_back(end(theta0), end(theta1));
      } else {
        arcs[i].emplace_back(end(theta0), kFullCircle);
        arcs[i].emplace_back(0.0f, end(theta1));
      }
    }
  }
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < s.X.size(); ++i) {
    if (!arcs[i].empty()) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return radius(s.X[a]) < radius(s.X[b]); });
  Reference ref;
  for (std::size_t i : order) {
    Set& list = arcs[i];
    std::sort(list.begin(), list.end());
    Set merged;
    for (const Interval& a : list) {
      if (!merged.empty() && a.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, a.second);
      } else {
        merged.push_back(a);
      }
    }
    ref.sets.push_back(merged);
    ref.radii.push_back(radius(s.X[i]));
  }
  return ref;
}

// How large and how spread a ring scene is drawn. X holds
// 20 + extra_points * u ring points, u a uniform draw in [0, 1), or with
// mostly_small the product of two, so that most scenes are small and a few
// large.
struct RingSceneShape {
  double radius_span;  // ring radii in [0.2, 0.2 + radius_span)
  double height_span;  // ring heights in [-height_span / 2, height_span / 2)
  int extra_points;
  bool mostly_small;
  bool shuffle_y_half;  // the first half of Y shuffled, so that Y is in no order
};

// Dense rings (arcs overlap, nest, touch and leave gaps), Y a noisy turned
// copy, per-point thresholds, points on and near the axis.
inline Scene ring_scene(std::mt19937& rng, const RingSceneShape& kind) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, 0.02);
  Scene s;
  const int rings = 1 + static_cast<int>(4 * unit(rng));
  std::vector<std::array<double, 3>> shape;  // radius, height, arc span
  for (int k = 0; k < rings; ++k) {
    shape.push_back({0.2 + kind.radius_span * unit(rng),
                     kind.height_span * unit(rng) - 0.5 * kind.height_span, 2 * kPi * unit(rng)});
  }
  double size = kind.extra_points * unit(rng);
  if (kind.mostly_small) size *= unit(rng);
  const int n = 20 + static_cast<int>(size);
  for (int i = 0; i < n; ++i) {
    const std::array<double, 3>& ring = shape[static_cast<std::size_t>(i % rings)];
    const double a = ring[2] * unit(rng);
    s.X.push_back({ring[0] * std::cos(a) + noise(rng), ring[0] * std::sin(a) + noise(rng),
                   ring[1] + noise(rng)});
    s.th.push_back(0.02 + 0.3 * unit(rng) * unit(rng));
  }
  s.X.push_back({0.0, 0.0, shape[0][1]});
  s.th.push_back(shape[0][0] + 0.1);
  s.X.push_back({1e-13, 0.0, shape[0][1]});
  s.th.push_back(0.3);
  const double turn = 2 * kPi * unit(rng);
  for (const Point& p : s.X) {
    if (unit(rng) < 0.3) continue;
    s.Y.push_back({std::cos(turn) * p[0] - std::sin(turn) * p[1] + noise(rng),
                   std::sin(turn) * p[0] + std::cos(turn) * p[1] + noise(rng), p[2] + noise(rng)});
  }
  s.Y.push_back({0.0, 0.0, shape[0][1]});
  if (kind.shuffle_y_half) {
    std::shuffle(s.Y.begin(), s.Y.begin() + static_cast<std::ptrdiff_t>(s.Y.size() / 2), rng);
  }
  return s;
}

}  // namespace surnel_test
