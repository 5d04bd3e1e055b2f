// The courtyard scan pair of matlab/surnel_courtyard.m (the scans of
// matlab/example_surnel.m), in C++, with the scanner at the first one's
// place.
//
// A scanner 1.8 m above the ground stands in a courtyard: the walls
// x = 14, x = -11, y = 9 and y = -16 (up to 4 m above the scanner), six
// poles of radius 0.15 m. Both scans are taken from the same place, the
// second with the scanner turned by -2 rad, so that turning the first by
// 2 rad brings it onto the second. Each ray gets 1 cm of Gaussian range
// noise, rays in the blind sector behind the scanner (150 to 210 degrees)
// return nothing, and a few returns are replaced by stray points anywhere
// in the courtyard. Points come in scan order: azimuth steps outer,
// elevation steps inner; rays that hit nothing are dropped.
//
// It draws the same numbers as surnel_courtyard on every grid (the same
// minimal standard generator, the same order of draws), so the scans agree
// with it up to the rounding of its matrix products:
// tests/octave/test_courtyard_port.m holds the two together. Grids spread
// the elevation range (-24 to 6 degrees) over their elevations, the full
// circle over their azimuths, and scale the 300 stray returns of 900 x 16
// rays with the number of rays.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace courtyard {

constexpr double kPi = 3.141592653589793;

// The minimal standard generator (Park and Miller), as in the example.
class MinimalStandard {
 public:
  explicit MinimalStandard(std::uint64_t seed) : seed_(seed) {}
  double uniform() {
    seed_ = (16807u * seed_) % 2147483647u;
    return static_cast<double>(seed_) / 2147483647.0;
  }

 private:
  std::uint64_t seed_;
};

struct Grid {
  long long azimuths = 900;
  long long elevations = 16;
};

// Distance along the unit direction (dx, dy, dz) to the first surface, NaN
// beyond 60 m or when nothing is hit. IEEE arithmetic as in the example:
// a horizontal ray meets a wall at z = inf * 0 = NaN, which fails the tests.
inline double first_hit(double dx, double dy, double dz) {
  constexpr double kHeight = 1.8;
  constexpr double kTop = 4.0;
  double t = std::numeric_limits<double>::infinity();
  if (dz < 0.0) t = -kHeight / dz;
  const double walls[4][2] = {{0, 14}, {0, -11}, {1, 9}, {1, -16}};
  for (const auto& wall : walls) {
    const double along = wall[0] == 0 ? dx : dy;
    const double tw = wall[1] / along;
    const double z = tw * dz;
    if (tw > 0.0 && z <= kTop && z >= -kHeight && tw < t) t = tw;
  }
  const double poles[6][2] = {{4, 3}, {-5, 6}, {7, -6}, {-3, -8}, {10, 5}, {-8, -2}};
  for (const auto& pole : poles) {
    const double cx = pole[0], cy = pole[1];
    const double a = dx * dx + dy * dy;
    const double b = dx * cx + dy * cy;
    const double disc = b * b - a * (cx * cx + cy * cy - 0.15 * 0.15);
    const double tp = (b - std::sqrt(std::fmax(disc, 0.0))) / a;
    const double z = tp * dz;
    if (disc >= 0.0 && tp > 0.0 && z <= 3.0 && z >= -kHeight && tp < t) t = tp;
  }
  if (t > 60.0 || std::isinf(t)) return std::numeric_limits<double>::quiet_NaN();
  return t;
}

// One scan, 3 x rays column-major with NaN columns where a ray hit nothing.
// The scanner is turned by -turn; phase shifts its rays by that part of one
// azimuth step.
inline std::vector<double> simulate_scan(const Grid& grid, double turn, double phase,
                                         MinimalStandard& random) {
  // 0.4 * pi / 180 in the example, evaluated in the same order.
  const double step = (360.0 / static_cast<double>(grid.azimuths)) * kPi / 180.0;
  const long long rays = grid.azimuths * grid.elevations;
  std::vector<double> directions(static_cast<std::size_t>(3 * rays));
  std::vector<double> azimuth(static_cast<std::size_t>(rays));
  std::vector<double> t(static_cast<std::size_t>(rays));
  for (long long a = 0; a < grid.azimuths; ++a) {
    for (long long e = 0; e < grid.elevations; ++e) {
      const long long ray = a * grid.elevations + e;
      const double az = (static_cast<double>(a) + phase) * step;
      // -24:2:6 degrees in the example; the same range on other grids.
      const double el_deg =
          grid.elevations == 1
              ? -24.0
              : -24.0 + 30.0 * static_cast<double>(e) / static_cast<double>(grid.elevations - 1);
      const double el = el_deg * kPi / 180.0;
      const double world = az - turn;
      double* d = &directions[static_cast<std::size_t>(3 * ray)];
      d[0] = std::cos(el) * std::cos(world);
      d[1] = std::cos(el) * std::sin(world);
      d[2] = std::sin(el);
      azimuth[static_cast<std::size_t>(ray)] = az;
      t[static_cast<std::size_t>(ray)] = first_hit(d[0], d[1], d[2]);
    }
  }
  for (long long r = 0; r < rays; ++r) {
    const double az = azimuth[static_cast<std::size_t>(r)];
    if (az > 150.0 * kPi / 180.0 && az < 210.0 * kPi / 180.0) {
      t[static_cast<std::size_t>(r)] = std::numeric_limits<double>::quiet_NaN();
    }
  }
  // Box-Muller on pairs of draws; the cosines of all pairs come first, then
  // the sines, as the example concatenates them.
  const long long pairs = (rays + 1) / 2;
  std::vector<double> u(static_cast<std::size_t>(2 * pairs));
  for (double& v : u) v = random.uniform();
  for (long long k = 0; k < rays; ++k) {
    const long long p = k < pairs ? k : k - pairs;
    const double radius = std::sqrt(-2.0 * std::log(u[static_cast<std::size_t>(2 * p)]));
    const double phi = 2.0 * kPi * u[static_cast<std::size_t>(2 * p + 1)];
    const double noise = k < pairs ? radius * std::cos(phi) : radius * std::sin(phi);
    t[static_cast<std::size_t>(k)] += 0.01 * noise;
  }
  std::vector<double> W(static_cast<std::size_t>(3 * rays));
  std::vector<long long> finite;
  for (long long r = 0; r < rays; ++r) {
    for (int c = 0; c < 3; ++c) {
      W[static_cast<std::size_t>(3 * r + c)] =
          directions[static_cast<std::size_t>(3 * r + c)] * t[static_cast<std::size_t>(r)];
    }
    if (std::isfinite(t[static_cast<std::size_t>(r)])) finite.push_back(r);
  }
  const long long strays = std::llround(300.0 * static_cast<double>(rays) / (900.0 * 16.0));
  std::vector<double> s(static_cast<std::size_t>(4 * strays));
  for (double& v : s) v = random.uniform();
  for (long long k = 0; k < strays && !finite.empty(); ++k) {
    const double* q = &s[static_cast<std::size_t>(4 * k)];
    const long long r =
        finite[static_cast<std::size_t>(std::floor(q[0] * static_cast<double>(finite.size())))];
    W[static_cast<std::size_t>(3 * r)] = 24.0 * q[1] - 11.0;
    W[static_cast<std::size_t>(3 * r + 1)] = 24.0 * q[2] - 15.0;
    W[static_cast<std::size_t>(3 * r + 2)] = 5.0 * q[3] - 1.8;
  }
  const double c = std::cos(turn), sn = std::sin(turn);
  for (long long r = 0; r < rays; ++r) {
    double* p = &W[static_cast<std::size_t>(3 * r)];
    const double x = p[0], y = p[1];
    p[0] = c * x - sn * y;
    p[1] = sn * x + c * y;
  }
  return W;
}

// Keeps the columns whose three coordinates are finite.
inline std::vector<double> finite_columns(const std::vector<double>& P) {
  std::vector<double> kept;
  kept.reserve(P.size());
  for (std::size_t i = 0; i + 2 < P.size(); i += 3) {
    if (std::isfinite(P[i]) && std::isfinite(P[i + 1]) && std::isfinite(P[i + 2])) {
      kept.insert(kept.end(), &P[i], &P[i] + 3);
    }
  }
  return kept;
}

struct Pair {
  std::vector<double> X;  // first scan
  std::vector<double> Y;  // second scan
  double angle = 2.0;     // turning X by this about z brings it onto Y
  long long rays = 0;     // rays per scan, hits and misses
};

inline Pair make_pair(const Grid& grid, std::uint64_t seed = 20240611) {
  MinimalStandard random(seed);
  Pair pair;
  pair.X = finite_columns(simulate_scan(grid, 0.0, 0.0, random));
  pair.Y = finite_columns(simulate_scan(grid, pair.angle, 0.37, random));
  pair.rays = grid.azimuths * grid.elevations;
  return pair;
}

}  // namespace courtyard
