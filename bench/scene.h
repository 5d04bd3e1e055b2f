// Deterministic synthetic terrestrial laser scans for the benchmarks.
//
// A scanner stands 1.7 m above flat ground among buildings, fences, poles
// and clutter (cars, bins, crates). A scan casts rays on a jittered grid,
// azimuth over its sector and elevation over [-55, 35] degrees, in scan
// order, and keeps the nearest hit within 60 m, with Gaussian range noise
// and a few outliers (mixed pixels along the ray and stray returns anywhere
// in the scene).
// Two scans of the same scene differ in their sectors (partial overlap),
// in a few objects that moved between them, and in their random rays. The
// first scan is then turned about z by minus the known angle, so that
// turning it by the known angle brings it back onto the second.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace scene {

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;

// SplitMix64 with its own uniform and normal draws: the same numbers with
// every standard library, whose distributions are not portable.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // In [0, 1).
  double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  double uniform(double lo, double hi) { return lo + (hi - lo) * uniform(); }
  double normal() {
    const double u = 1.0 - uniform();  // (0, 1]: the logarithm stays finite
    const double v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
  }

 private:
  std::uint64_t state_;
};

// A vertical rectangle over the segment (x0, y0)-(x1, y1).
struct Wall {
  double x0, y0, x1, y1, z0, z1;
};

// A vertical cylinder without caps.
struct Pole {
  double x, y, radius, z0, z1;
};

// A box turned by yaw about the vertical through its centre.
struct Block {
  double x, y, half_length, half_width, yaw, z0, z1;
};

struct Objects {
  std::vector<Wall> walls;
  std::vector<Pole> poles;
  std::vector<Block> blocks;
};

constexpr double kGround = -1.7;  // the scanner's centre is the origin
constexpr double kMaxRange = 60.0;
constexpr double kNoRay = 1e300;

inline void place(Random& random, double near, double far, double& x, double& y) {
  const double r = random.uniform(near, far);
  const double a = random.uniform(-kPi, kPi);
  x = r * std::cos(a);
  y = r * std::sin(a);
}

inline void add_clutter(Random& random, int count, Objects& objects) {
  for (int i = 0; i < count; ++i) {
    Block b{};
    place(random, 2.5, 30.0, b.x, b.y);
    b.yaw = random.uniform(-kPi, kPi);
    const double kind = random.uniform();
    if (kind < 0.4) {  // car
      b.half_length = random.uniform(2.0, 2.4);
      b.half_width = random.uniform(0.85, 0.95);
      b.z1 = kGround + random.uniform(1.4, 1.9);
    } else if (kind < 0.7) {  // bin or crate
      b.half_length = random.uniform(0.25, 0.6);
      b.half_width = random.uniform(0.25, 0.6);
      b.z1 = kGround + random.uniform(0.5, 1.3);
    } else {  // bench or low wall piece
      b.half_length = random.uniform(0.8, 2.0);
      b.half_width = random.uniform(0.2, 0.4);
      b.z1 = kGround + random.uniform(0.4, 1.0);
    }
    b.z0 = kGround;
    objects.blocks.push_back(b);
  }
}

// The part of the scene both scans see.
inline Objects make_world(std::uint64_t seed) {
  Random random(seed);
  Objects world;
  for (int i = 0; i < 7; ++i) {  // buildings, far enough not to hold the scanner
    Block b{};
    b.half_length = random.uniform(4.0, 12.0);
    b.half_width = random.uniform(3.0, 8.0);
    const double clearance = std::hypot(b.half_length, b.half_width) + 3.0;
    place(random, std::max(12.0, clearance), std::max(40.0, clearance + 5.0), b.x, b.y);
    b.yaw = random.uniform(-kPi, kPi);
    b.z0 = kGround;
    b.z1 = kGround + random.uniform(4.0, 15.0);
    world.blocks.push_back(b);
  }
  for (int i = 0; i < 8; ++i) {  // fences and free-standing walls
    Wall w{};
    place(random, 6.0, 35.0, w.x0, w.y0);
    const double length = random.uniform(5.0, 25.0);
    const double heading = random.uniform(-kPi, kPi);
    w.x1 = w.x0 + length * std::cos(heading);
    w.y1 = w.y0 + length * std::sin(heading);
    w.z0 = kGround;
    w.z1 = kGround + random.uniform(1.0, 3.0);
    world.walls.push_back(w);
  }
  for (int i = 0; i < 30; ++i) {  // street lights, signs, trunks
    Pole p{};
    place(random, 3.0, 30.0, p.x, p.y);
    p.radius = random.uniform(0.05, 0.2);
    p.z0 = kGround;
    p.z1 = kGround + random.uniform(3.0, 9.0);
    world.poles.push_back(p);
  }
  add_clutter(random, 40, world);
  return world;
}

// Distance along the unit ray d from the origin to the nearest surface, or
// kNoRay when it hits nothing within range.
inline double cast(const Objects& objects, const Objects& extra, double dx, double dy, double dz) {
  double best = kNoRay;
  if (dz < 0.0) best = kGround / dz;
  const double horizontal2 = dx * dx + dy * dy;
  const auto keep = [&best](double t) {
    if (t > 0.0 && t < best) best = t;
  };
  for (const Objects* set : {&objects, &extra}) {
    for (const Wall& w : set->walls) {
      // Solve t * d = p0 + u * (p1 - p0) in the horizontal plane.
      const double ex = w.x1 - w.x0, ey = w.y1 - w.y0;
      const double det = dx * (-ey) + ex * dy;
      if (det == 0.0) continue;
      const double t = (w.x0 * (-ey) + ex * w.y0) / det;
      const double u = (dx * w.y0 - dy * w.x0) / det;
      const double z = t * dz;
      if (u >= 0.0 && u <= 1.0 && z >= w.z0 && z <= w.z1) keep(t);
    }
    for (const Pole& p : set->poles) {
      // |t * d_xy - c|^2 = r^2, nearest root.
      const double b = dx * p.x + dy * p.y;
      const double c = p.x * p.x + p.y * p.y - p.radius * p.radius;
      const double disc = b * b - horizontal2 * c;
      if (disc < 0.0 || horizontal2 == 0.0) continue;
      const double t = (b - std::sqrt(disc)) / horizontal2;
      const double z = t * dz;
      if (z >= p.z0 && z <= p.z1) keep(t);
    }
    for (const Block& k : set->blocks) {
      // Slab test in the box's own frame.
      const double c = std::cos(k.yaw), s = std::sin(k.yaw);
      const double ox = -(c * k.x + s * k.y), oy = -(-s * k.x + c * k.y);
      const double ux = c * dx + s * dy, uy = -s * dx + c * dy;
      double t0 = 0.0, t1 = best;
      const auto slab = [&t0, &t1](double o, double u, double lo, double hi) {
        if (u == 0.0) return o >= lo && o <= hi;
        double a = (lo - o) / u, b = (hi - o) / u;
        if (a > b) std::swap(a, b);
        t0 = std::max(t0, a);
        t1 = std::min(t1, b);
        return t0 <= t1;
      };
      if (slab(ox, ux, -k.half_length, k.half_length) &&
          slab(oy, uy, -k.half_width, k.half_width) && slab(0.0, dz, k.z0, k.z1) && t0 > 0.0)
        keep(t0);
    }
  }
  return best <= kMaxRange ? best : kNoRay;
}

struct Sector {
  double azimuth_from, azimuth_to;  // radians, world frame
};

struct Scan {
  std::vector<double> xyz;  // 3 x n, column-major
  long long rays = 0;       // rays for n returns, hits and misses
};

constexpr double kElevationFrom = -55.0 * kDegree;
constexpr double kElevationTo = 35.0 * kDegree;
constexpr double kRangeNoise = 0.003;  // metres, one standard deviation
constexpr double kMixedPixels = 0.004;
constexpr double kStrayReturns = 0.004;

// One return of the ray with direction (dx, dy, dz) that hit at range t.
inline void sample_return(Random& random, double t, double dx, double dy, double dz, double* p) {
  double range = t + kRangeNoise * random.normal();
  const double kind = random.uniform();
  if (kind < kMixedPixels) range = random.uniform(0.3, t);
  if (kind >= kMixedPixels && kind < kMixedPixels + kStrayReturns) {
    place(random, 0.5, 40.0, p[0], p[1]);
    p[2] = random.uniform(kGround, kGround + 10.0);
  } else {
    p[0] = range * dx;
    p[1] = range * dy;
    p[2] = range * dz;
  }
}

// n returns in scan order, as a scanner writes them: azimuth steps outer,
// elevation steps inner, each ray jittered within its step. The grid is
// sized for somewhat more than n hits; an order-keeping random selection
// then drops the surplus evenly over the field.
inline Scan scan(const Objects& world, const Objects& moved, const Sector& sector, long long n,
                 std::uint64_t seed) {
  const double az_span = sector.azimuth_to - sector.azimuth_from;
  const double el_span = kElevationTo - kElevationFrom;
  double hit_ratio = 0.7;
  for (;;) {
    Random random(seed);
    const double wanted = static_cast<double>(n) / hit_ratio * 1.02 + 16.0;
    const long long columns = std::max(1LL, std::llround(std::sqrt(wanted * az_span / el_span)));
    const long long rows =
        std::max(1LL, static_cast<long long>(std::ceil(wanted / static_cast<double>(columns))));
    std::vector<double> hits;
    hits.reserve(static_cast<std::size_t>(3.0 * wanted * hit_ratio * 1.1));
    for (long long c = 0; c < columns; ++c) {
      for (long long r = 0; r < rows; ++r) {
        const double az = sector.azimuth_from + az_span *
                                                    (static_cast<double>(c) + random.uniform()) /
                                                    static_cast<double>(columns);
        const double el = kElevationFrom + el_span * (static_cast<double>(r) + random.uniform()) /
                                               static_cast<double>(rows);
        const double dx = std::cos(el) * std::cos(az), dy = std::cos(el) * std::sin(az);
        const double dz = std::sin(el);
        const double t = cast(world, moved, dx, dy, dz);
        if (t == kNoRay) continue;
        double p[3];
        sample_return(random, t, dx, dy, dz, p);
        hits.insert(hits.end(), p, p + 3);
      }
    }
    const long long found = static_cast<long long>(hits.size() / 3);
    const long long cast_rays = columns * rows;
    if (found < n) {  // more sky than guessed: a finer grid
      hit_ratio = 0.95 * static_cast<double>(found) / static_cast<double>(cast_rays);
      continue;
    }
    // Selection sampling: keeps exactly n of the found returns, in order.
    Scan out;
    out.xyz.reserve(static_cast<std::size_t>(3 * n));
    long long needed = n;
    for (long long i = 0; i < found && needed > 0; ++i) {
      if (random.uniform() * static_cast<double>(found - i) < static_cast<double>(needed)) {
        out.xyz.insert(out.xyz.end(), &hits[static_cast<std::size_t>(3 * i)],
                       &hits[static_cast<std::size_t>(3 * i)] + 3);
        --needed;
      }
    }
    // The rays a scanner would cast for n returns over the same field.
    out.rays = static_cast<long long>(std::llround(
        static_cast<double>(cast_rays) * static_cast<double>(n) / static_cast<double>(found)));
    return out;
  }
}

struct Pair {
  std::vector<double> X;  // first scan, turned by -angle
  std::vector<double> Y;  // second scan, world frame
  double angle;           // turning X by this about z brings it onto Y
  double spacing;         // typical distance between neighbouring points of Y
  double threshold;
  long long rays;  // rays cast for Y, hits and misses
};

// Two scans of n points each, overlapping over 260 of their 300 degrees.
inline Pair make_pair(long long n, std::uint64_t seed) {
  const Objects world = make_world(seed);
  Random random(seed ^ 0x5ca1ab1eull);
  Objects moved_a, moved_b;
  add_clutter(random, 5, moved_a);
  add_clutter(random, 5, moved_b);

  Pair pair;
  pair.angle = 0.7071;  // about 40.5 degrees, no simple fraction of the circle
  const Sector sector_a{-150.0 * kDegree, 150.0 * kDegree};
  const Sector sector_b{-110.0 * kDegree, 190.0 * kDegree};
  Scan a = scan(world, moved_a, sector_a, n, seed * 2 + 1);
  Scan b = scan(world, moved_b, sector_b, n, seed * 2 + 2);

  const double c = std::cos(-pair.angle), s = std::sin(-pair.angle);
  for (long long i = 0; i < n; ++i) {
    double* p = &a.xyz[static_cast<std::size_t>(3 * i)];
    const double x = p[0], y = p[1];
    p[0] = c * x - s * y;
    p[1] = s * x + c * y;
  }
  pair.X = std::move(a.xyz);
  pair.Y = std::move(b.xyz);

  // Neighbouring rays are delta apart; at the median range that is the
  // spacing on a surface facing the scanner. Two spacings let most points
  // of one scan find a neighbour in the other despite the random rays.
  const double field =
      (sector_b.azimuth_to - sector_b.azimuth_from) * (kElevationTo - kElevationFrom);
  const double delta = std::sqrt(field / static_cast<double>(b.rays));
  std::vector<double> ranges(static_cast<std::size_t>(n));
  for (long long j = 0; j < n; ++j) {
    const double* p = &pair.Y[static_cast<std::size_t>(3 * j)];
    ranges[static_cast<std::size_t>(j)] = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
  }
  std::nth_element(ranges.begin(), ranges.begin() + n / 2, ranges.end());
  pair.spacing = ranges[static_cast<std::size_t>(n / 2)] * delta;
  pair.threshold = std::max(2.0 * pair.spacing, 3.0 * kRangeNoise);
  pair.rays = b.rays;
  return pair;
}

}  // namespace scene
