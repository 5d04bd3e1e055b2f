// Cost of ArcEvaluator::sweep() on scan-like clouds.
//
// X is a synthetic scan from a scanner at the origin, 1.7 m above a ground
// plane, inside a walled yard with poles, rays in scan order (azimuth
// outer, elevation inner) with a little angular jitter and range noise. Y
// is X turned about z by a known angle plus a little noise. The threshold
// is twice the angular step times the median range: about the point
// spacing at a typical range.
//
// Counters, computed once per size outside the timing:
//   pairs     candidate pairs, the points of X whose radius lies in the
//             sweep's window about each point of Y (the P of the sweep's
//             O((n + m) log n + P) cost);
//   passing   pairs that pass both the height and the reach filter, each of
//             which inserts an arc;
//   sets      interval sets the sweep built; intervals: the disjoint
//             intervals of all sets, counted by the independent exact
//             baseline (exact_baseline.h), so without the sets' internals.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "arc/surnel_evaluator.h"
#include "base/points.h"
#include "exact_baseline.h"
#include "host/host.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTurn = 0.7;  // the angle that turns X onto Y

struct Pole {
  double x, y;
};

const Pole kPoles[] = {{5, 3},    {-7, 8}, {12, -6}, {-3, -10}, {18, 9},  {8, 14},
                       {-14, -4}, {2, -5}, {-9, 12}, {15, -12}, {-17, 6}, {10, 2}};
constexpr double kPoleRadius = 0.15;
constexpr double kPoleTop = 3.0;
constexpr double kGround = -1.7;
constexpr double kWallTop = 4.3;
constexpr double kXMin = -20, kXMax = 25, kYMin = -15, kYMax = 18;

// Distance along the ray (unit direction d) to the first surface, or a
// negative value when the ray escapes.
double cast(double dx, double dy, double dz) {
  double best = -1.0;
  auto consider = [&](double t, double lo, double hi) {
    const double z = t * dz;
    if (t > 0 && z >= lo && z <= hi && (best < 0 || t < best)) best = t;
  };
  if (dz < 0) consider(kGround / dz, kGround - 1, kGround + 1);
  // Leaving the yard through a wall.
  const double h = std::hypot(dx, dy);
  if (h > 1e-9) {
    double t = 1e300;
    if (dx > 0) t = std::min(t, kXMax / dx);
    if (dx < 0) t = std::min(t, kXMin / dx);
    if (dy > 0) t = std::min(t, kYMax / dy);
    if (dy < 0) t = std::min(t, kYMin / dy);
    consider(t, kGround, kWallTop);
    for (const Pole& p : kPoles) {
      // |t d_xy - c|^2 = R^2, nearest root.
      const double b = dx * p.x + dy * p.y;
      const double c = p.x * p.x + p.y * p.y - kPoleRadius * kPoleRadius;
      const double a = dx * dx + dy * dy;
      const double disc = b * b - a * c;
      if (disc < 0) continue;
      consider((b - std::sqrt(disc)) / a, kGround, kPoleTop);
    }
  }
  return best;
}

struct Cloud {
  std::vector<double> x, y;  // 3 x n, column-major
  double threshold = 0;
};

// A scan of about n points (exactly n after trimming the last ones).
Cloud make_cloud(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> range_noise(0.0, 0.005);
  std::normal_distribution<double> y_noise(0.0, 0.005);
  std::uniform_real_distribution<double> jitter(-0.25, 0.25);
  const double el_lo = -45 * kPi / 180, el_hi = 25 * kPi / 180;
  int n_el = std::max(4, static_cast<int>(std::sqrt(n * (el_hi - el_lo) / (2 * kPi))));
  int n_az = std::max(4, n / n_el);
  Cloud cloud;
  std::vector<double> ranges;
  for (int attempt = 0; attempt < 20; ++attempt) {
    cloud.x.clear();
    ranges.clear();
    const double d_az = 2 * kPi / n_az, d_el = (el_hi - el_lo) / n_el;
    for (int a = 0; a < n_az; ++a) {
      for (int e = 0; e < n_el; ++e) {
        const double az = (a + 0.5 + jitter(rng)) * d_az;
        const double el = el_lo + (e + 0.5 + jitter(rng)) * d_el;
        const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az),
                     dz = std::sin(el);
        const double t = cast(dx, dy, dz);
        if (t < 0) continue;
        const double r = t + range_noise(rng);
        cloud.x.insert(cloud.x.end(), {r * dx, r * dy, r * dz});
        ranges.push_back(r);
      }
    }
    const int hits = static_cast<int>(ranges.size());
    if (hits >= n) {
      std::nth_element(ranges.begin(), ranges.begin() + hits / 2, ranges.end());
      cloud.threshold = 2 * std::max(d_az, d_el) * ranges[static_cast<std::size_t>(hits / 2)];
      break;
    }
    n_az = static_cast<int>(n_az * 1.02 * n / std::max(hits, 1)) + 1;
  }
  cloud.x.resize(3 * static_cast<std::size_t>(n));
  const double c = std::cos(kTurn), s = std::sin(kTurn);
  cloud.y.resize(cloud.x.size());
  for (std::size_t i = 0; i < cloud.x.size(); i += 3) {
    cloud.y[i] = c * cloud.x[i] - s * cloud.x[i + 1] + y_noise(rng);
    cloud.y[i + 1] = s * cloud.x[i] + c * cloud.x[i + 1] + y_noise(rng);
    cloud.y[i + 2] = cloud.x[i + 2] + y_noise(rng);
  }
  return cloud;
}

struct Counts {
  double pairs = 0, passing = 0;
};

// The sweep's candidates, counted directly: radius window by binary search,
// then the two filters on every candidate.
Counts count_pairs(const Cloud& cloud) {
  const std::size_t n = cloud.x.size() / 3;
  struct Cyl {
    double r, z;
  };
  std::vector<Cyl> xs(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = {std::sqrt(cloud.x[3 * i] * cloud.x[3 * i] + cloud.x[3 * i + 1] * cloud.x[3 * i + 1]),
             cloud.x[3 * i + 2]};
  }
  std::sort(xs.begin(), xs.end(), [](const Cyl& a, const Cyl& b) { return a.r < b.r; });
  const double t = cloud.threshold;
  Counts counts;
  for (std::size_t j = 0; j < n; ++j) {
    const double d =
        std::sqrt(cloud.y[3 * j] * cloud.y[3 * j] + cloud.y[3 * j + 1] * cloud.y[3 * j + 1]);
    const double zq = cloud.y[3 * j + 2];
    auto lo = std::lower_bound(xs.begin(), xs.end(), d - t,
                               [](const Cyl& a, double v) { return a.r < v; });
    auto hi = std::upper_bound(xs.begin(), xs.end(), d + t,
                               [](double v, const Cyl& a) { return v < a.r; });
    counts.pairs += static_cast<double>(hi - lo);
    for (auto k = lo; k < hi; ++k) {
      const double dz = zq - k->z;
      if (dz < -t || dz > t) continue;
      const double s = std::sqrt(t * t - dz * dz), dr = d - k->r;
      if (dr >= -s && dr <= s) counts.passing += 1;
    }
  }
  return counts;
}

struct Prepared {
  Cloud cloud;
  Counts counts;
  long long intervals = 0;
};

const Prepared& prepared(int n) {
  static std::map<int, std::unique_ptr<Prepared>> cache;
  std::unique_ptr<Prepared>& entry = cache[n];
  if (!entry) {
    entry.reset(new Prepared{make_cloud(n, 1234u + static_cast<unsigned>(n)), {}});
    entry->counts = count_pairs(entry->cloud);
    const Cloud& c = entry->cloud;
    entry->intervals = exact::maximum(c.x.data(), n, c.y.data(), n, c.threshold).intervals;
  }
  return *entry;
}

double* host_copy(const std::vector<double>& values) {
  double* block = reg::host_alloc<double>(values.size());
  std::copy(values.begin(), values.end(), block);
  return block;
}

void BM_Sweep(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const Prepared& p = prepared(n);
  reg::Matrix3X X(host_copy(p.cloud.x), n);
  reg::Matrix3X Y(host_copy(p.cloud.y), n);
  reg::Vector th(n);
  std::fill(th.data, th.data + n, p.cloud.threshold);

  int sets = 0;
  for (auto _ : state) {
    auto eval = std::make_unique<reg::arc::ArcEvaluator>(X, Y, th);
    sets = eval->sweep();
    state.PauseTiming();
    eval.reset();
    state.ResumeTiming();
  }
  state.counters["n=m"] = n;
  state.counters["threshold"] = p.cloud.threshold;
  state.counters["pairs"] = p.counts.pairs;
  state.counters["passing"] = p.counts.passing;
  state.counters["sets"] = sets;
  state.counters["intervals"] = static_cast<double>(p.intervals);
  state.counters["pairs/s"] =
      benchmark::Counter(p.counts.pairs, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Sweep)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
