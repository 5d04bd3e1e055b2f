// Seeded pairs of clouds with a known pose, and brute-force matching, for
// the refinement tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace refine_test {

// Column-major 3 x n.
using Points = std::vector<double>;

inline std::int64_t count_of(const Points& p) { return static_cast<std::int64_t>(p.size() / 3); }

// Y = R(angle) X + t for most of X, with uniform noise of half-width noise
// per coordinate, plus strays of its own; X holds strays of its own too.
struct Pair {
  Points X;
  Points Y;
  double angle;
  double t[3];
};

inline Pair make_pair(unsigned seed, int n, double noise) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Pair pair;
  pair.angle = 2.0 * 3.141592653589793 * unit(rng);
  pair.t[0] = 2.0 * unit(rng) - 1.0;
  pair.t[1] = 2.0 * unit(rng) - 1.0;
  pair.t[2] = 0.4 * unit(rng) - 0.2;
  const double c = std::cos(pair.angle), s = std::sin(pair.angle);
  for (int i = 0; i < n; ++i) {
    const double x = 8.0 * unit(rng) - 4.0, y = 8.0 * unit(rng) - 4.0, z = 2.0 * unit(rng);
    pair.X.insert(pair.X.end(), {x, y, z});
    if (i % 10 == 9) continue;  // seen from X alone
    pair.Y.insert(pair.Y.end(), {c * x - s * y + pair.t[0] + noise * (2.0 * unit(rng) - 1.0),
                                 s * x + c * y + pair.t[1] + noise * (2.0 * unit(rng) - 1.0),
                                 z + pair.t[2] + noise * (2.0 * unit(rng) - 1.0)});
  }
  for (int i = 0; i < n / 20; ++i) {
    pair.Y.insert(pair.Y.end(), {10.0 * unit(rng) - 5.0, 10.0 * unit(rng) - 5.0, 2.0 * unit(rng)});
  }
  return pair;
}

// Matching at a pose by brute force: for each point of X the squared
// distance to the nearest point of Y (infinity when Y is empty).
inline std::vector<double> nearest2(const Points& X, const Points& Y, double angle,
                                    const double t[3]) {
  const double c = std::cos(angle), s = std::sin(angle);
  std::vector<double> best(X.size() / 3, INFINITY);
  for (std::size_t i = 0; i < best.size(); ++i) {
    const double* x = &X[3 * i];
    const double p[3] = {c * x[0] - s * x[1] + t[0], s * x[0] + c * x[1] + t[1], x[2] + t[2]};
    for (std::size_t j = 0; j < Y.size() / 3; ++j) {
      const double dx = p[0] - Y[3 * j], dy = p[1] - Y[3 * j + 1], dz = p[2] - Y[3 * j + 2];
      best[i] = std::fmin(best[i], dx * dx + dy * dy + dz * dz);
    }
  }
  return best;
}

// The same at a whole rotation R (row-major) and t.
inline std::vector<double> nearest2_rigid(const Points& X, const Points& Y, const double R[9],
                                          const double t[3]) {
  std::vector<double> best(X.size() / 3, INFINITY);
  for (std::size_t i = 0; i < best.size(); ++i) {
    const double* x = &X[3 * i];
    double p[3];
    for (int r = 0; r < 3; ++r)
      p[r] = R[3 * r] * x[0] + R[3 * r + 1] * x[1] + R[3 * r + 2] * x[2] + t[r];
    for (std::size_t j = 0; j < Y.size() / 3; ++j) {
      const double dx = p[0] - Y[3 * j], dy = p[1] - Y[3 * j + 1], dz = p[2] - Y[3 * j + 2];
      best[i] = std::fmin(best[i], dx * dx + dy * dy + dz * dz);
    }
  }
  return best;
}

inline std::int64_t count_within(const std::vector<double>& d2, double th) {
  std::int64_t count = 0;
  for (double d : d2) count += d <= th * th;
  return count;
}

inline double angle_error(double a, double b) {
  return std::fabs(std::remainder(a - b, 2.0 * 3.141592653589793));
}

}  // namespace refine_test
