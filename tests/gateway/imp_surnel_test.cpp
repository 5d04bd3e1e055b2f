// The two search entries: bucket hint, what they return when nothing beats
// the initial bound, empty sets, which loop each runs, and the best count on
// random scenes against a brute force that turns the points and measures
// distances.
#include "imp_surnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "base/points.h"
#include "host/host.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

using Entry = int (*)(const reg::Matrix3X&, const reg::Matrix3X&, double, int, int, double&);

struct NamedEntry {
  const char* name;
  Entry entry;
};

const NamedEntry kEntries[] = {{"surnel", reg::search::surnel},
                               {"surnel_ml", reg::search::surnel_ml}};

// A point set in a host block, as the gateway hands the entries one (here
// the Matrix3X owns the block and releases it).
struct Points {
  reg::Matrix3X set;
  explicit Points(const std::vector<double>& xyz)
      : set(reg::host_alloc<double>(xyz.size()), static_cast<std::int64_t>(xyz.size() / 3)) {
    std::copy(xyz.begin(), xyz.end(), set.data);
  }
};

// ---- Brute force: turn the points, measure the distances -------------------
//
// Nothing of the arcs or of their formula: a point of X counts at an angle
// when, turned by it about z (counter-clockwise seen from +z), it lies
// within th of some point of Y. The search holds the angles as floats, so
// its count is exact up to a float's step in angle (2.4e-7 below 2 pi,
// plus the rounding of the ends); a point turned through 1e-6 moves by at
// most 1e-6 of its distance from the axis, so the checks narrow or widen
// th by that much.

double widened(double th, double radius, int side) { return th + side * (1e-6 * radius + 1e-12); }

// Points of X within th of Y once turned by angle, th narrowed (side -1)
// or widened (side +1) as above.
int count_within(const std::vector<double>& x, const std::vector<double>& y, double th,
                 double angle, int side) {
  const double c = std::cos(angle), s = std::sin(angle);
  int count = 0;
  for (std::size_t i = 0; i + 2 < x.size(); i += 3) {
    const double px = c * x[i] - s * x[i + 1], py = s * x[i] + c * x[i + 1], pz = x[i + 2];
    const double reach = widened(th, std::hypot(x[i], x[i + 1]), side);
    for (std::size_t j = 0; j + 2 < y.size(); j += 3) {
      const double dx = px - y[j], dy = py - y[j + 1], dz = pz - y[j + 2];
      if (dx * dx + dy * dy + dz * dz <= reach * reach) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// Every angle in [0, 2 pi) at which a point of X turned about z comes to
// exactly th from a point of Y: where |turned p - q|^2 = th^2, that is
// cos(angle - phi) = (r^2 + d^2 + dz^2 - th^2) / (2 r d), phi the angle
// from p to q about the axis (taken from their complex product, not from
// two azimuths). Ascending.
std::vector<double> event_angles(const std::vector<double>& x, const std::vector<double>& y,
                                 double th) {
  std::vector<double> events;
  for (std::size_t i = 0; i + 2 < x.size(); i += 3) {
    const std::complex<double> p(x[i], x[i + 1]);
    for (std::size_t j = 0; j + 2 < y.size(); j += 3) {
      const std::complex<double> q(y[j], y[j + 1]);
      const double r = std::abs(p), d = std::abs(q), dz = y[j + 2] - x[i + 2];
      if (r == 0.0 || d == 0.0) continue;  // the distance does not change with the angle
      const double c = (r * r + d * d + dz * dz - th * th) / (2 * r * d);
      if (c < -1.0 || c > 1.0) continue;
      const double phi = std::arg(q * std::conj(p)), half = std::acos(c);
      for (double e : {phi - half, phi + half}) {
        e = std::fmod(e, kTwoPi);
        events.push_back(e < 0.0 ? e + kTwoPi : e);
      }
    }
  }
  std::sort(events.begin(), events.end());
  return events;
}

// Bounds on the best count over all angles. The count is constant between
// two neighbouring event angles and, the distances being closed, is the
// greatest at an event angle: so narrowed th at the midpoints gives a count
// reached somewhere (lower), widened th at the events one that nothing
// exceeds (upper). Equal unless a best stretch of angles is narrower than
// the slack.
struct Bracket {
  int lower;
  int upper;
};

Bracket best_bracket(const std::vector<double>& x, const std::vector<double>& y, double th) {
  const std::vector<double> events = event_angles(x, y, th);
  if (events.empty()) {
    return {count_within(x, y, th, 0.0, -1), count_within(x, y, th, 0.0, +1)};
  }
  Bracket b{0, 0};
  for (std::size_t k = 0; k < events.size(); ++k) {
    const double next = k + 1 < events.size() ? events[k + 1] : events[0] + kTwoPi;
    b.lower = std::max(b.lower, count_within(x, y, th, 0.5 * (events[k] + next), -1));
    b.upper = std::max(b.upper, count_within(x, y, th, events[k], +1));
  }
  return b;
}

// A reference set and a first set that is most of it turned back by a
// random angle, with noise and extra points; now and then points on the
// axis and at shared heights.
void random_scene(std::mt19937& rng, std::vector<double>& x, std::vector<double>& y, double& th) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> size(0, 30);
  const int m = size(rng);
  const int extra = size(rng) / 3;
  th = 0.05 + 0.5 * unit(rng);
  const double turn = kTwoPi * unit(rng);
  y.clear();
  x.clear();
  for (int j = 0; j < m; ++j) {
    const bool on_axis = unit(rng) < 0.05;
    const double radius = on_axis ? 0.0 : 5.0 * unit(rng);
    const double azimuth = kTwoPi * unit(rng);
    const double height = unit(rng) < 0.2 ? 0.0 : 2.0 * unit(rng) - 1.0;
    y.insert(y.end(), {radius * std::cos(azimuth), radius * std::sin(azimuth), height});
    if (unit(rng) < 0.7) {
      const double noise = th * (unit(rng) - 0.5);
      const double back = azimuth - turn;
      x.insert(x.end(), {(radius + noise) * std::cos(back), (radius + noise) * std::sin(back),
                         height + noise});
    }
  }
  for (int k = 0; k < extra; ++k) {
    x.insert(x.end(), {10.0 * unit(rng) - 5.0, 10.0 * unit(rng) - 5.0, 2.0 * unit(rng) - 1.0});
  }
}

// Two points of X at different heights, each reached by half of the m
// points of Y on the unit circle in narrow, interleaved, disjoint arcs.
// With m = 65536 both loops take 131,072 regions before they end: enough
// for the match-list loop's progress line (every 100,000 iterations), far
// from the plain loop's (every 1,000,000).
void interleaved_scene(int m, std::vector<double>& x, std::vector<double>& y) {
  x = {1.0, 0.0, 0.0, 1.0, 0.0, 1.0};
  std::vector<int> order(static_cast<std::size_t>(m));
  for (int k = 0; k < m; ++k) order[static_cast<std::size_t>(k)] = k;
  // Shuffled so that the interval trees do not grow as chains.
  std::mt19937 rng(7);
  std::shuffle(order.begin(), order.end(), rng);
  y.clear();
  for (int k : order) {
    const double phi = kTwoPi * (k + 0.25) / m;
    y.insert(y.end(), {std::cos(phi), std::sin(phi), static_cast<double>(k % 2)});
  }
}

// ---- Tests -----------------------------------------------------------------

TEST(SearchEntries, BucketHintIsTenOrATenthOfTheFirstSet) {
  const struct {
    std::int64_t n;
    int buckets;
  } cases[] = {{0, 10},   {1, 10},   {109, 10},   {110, 11},
               {119, 11}, {120, 12}, {1000, 100}, {2147483647, 214748364}};
  for (const auto& c : cases) EXPECT_EQ(reg::search::bucket_hint(c.n), c.buckets) << c.n;
}

TEST(SearchEntries, UnbeatenInitialBoundGivesItBackWithTheCentreAngle) {
  const std::size_t base = standin::live_blocks();
  // (1, 0, 0) against (0, 1, 0) within 0.5: one arc around pi/2, best 1.
  const std::vector<double> x = {1.0, 0.0, 0.0};
  const std::vector<double> y = {0.0, 1.0, 0.0};
  const struct {
    int lwbnd;
    int gap;
  } cases[] = {{1, 0}, {1, 5}, {7, 0}, {0, 1}, {0, 3}, {2147483647, 0}};
  for (const NamedEntry& e : kEntries) {
    for (const auto& c : cases) {
      Points X(x), Y(y);
      double angle = -1.0;
      EXPECT_EQ(e.entry(X.set, Y.set, 0.5, c.lwbnd, c.gap, angle), c.lwbnd)
          << e.name << " lwbnd " << c.lwbnd << " gap " << c.gap;
      EXPECT_EQ(angle, 3.141592653589793) << e.name << " lwbnd " << c.lwbnd << " gap " << c.gap;
    }
    // The same scene with the bound beatable finds the arc's centre.
    Points X(x), Y(y);
    double angle = -1.0;
    EXPECT_EQ(e.entry(X.set, Y.set, 0.5, 0, 0, angle), 1) << e.name;
    EXPECT_EQ(angle, kPi / 2) << e.name;
  }
  EXPECT_EQ(standin::live_blocks(), base);
}

TEST(SearchEntries, EmptySetsGiveTheInitialBoundAndPi) {
  const std::size_t base = standin::live_blocks();
  const std::vector<double> some = {1.0, 0.0, 0.0, 0.0, 1.0, 0.0};
  const std::vector<double> none;
  const struct {
    const std::vector<double>& x;
    const std::vector<double>& y;
  } scenes[] = {{none, some}, {some, none}, {none, none}};
  for (const NamedEntry& e : kEntries) {
    for (const auto& scene : scenes) {
      for (int lwbnd : {0, 3}) {
        for (int gap : {0, 1}) {
          Points X(scene.x), Y(scene.y);
          const std::size_t calls = standin::malloc_calls();
          double angle = -1.0;
          EXPECT_EQ(e.entry(X.set, Y.set, 0.5, lwbnd, gap, angle), lwbnd) << e.name;
          EXPECT_EQ(angle, kPi) << e.name;
          // The thresholds are requested even for an empty first set.
          EXPECT_GE(standin::malloc_calls(), calls + 1) << e.name;
        }
      }
    }
  }
  EXPECT_EQ(standin::live_blocks(), base);
}

TEST(SearchEntries, RandomScenesReachTheBruteForceBest) {
  const std::size_t base = standin::live_blocks();
  int exact = 0;
  const unsigned seeds = 300;
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<double> x, y;
    double th = 0.0;
    random_scene(rng, x, y, th);
    const Bracket best = best_bracket(x, y, th);
    ASSERT_LE(best.lower, best.upper);
    if (best.lower == best.upper) ++exact;

    int counts[2];
    double angles[2];
    for (int k = 0; k < 2; ++k) {
      Points X(x), Y(y);
      angles[k] = -1.0;
      counts[k] = kEntries[k].entry(X.set, Y.set, th, 0, 0, angles[k]);
      ASSERT_GE(counts[k], best.lower) << kEntries[k].name;
      ASSERT_LE(counts[k], best.upper) << kEntries[k].name;
      ASSERT_GE(angles[k], 0.0) << kEntries[k].name;
      ASSERT_LE(angles[k], kTwoPi) << kEntries[k].name;
      // The angle really matches that many points.
      ASSERT_GE(count_within(x, y, th, angles[k], +1), counts[k]) << kEntries[k].name;
      ASSERT_LE(count_within(x, y, th, angles[k], -1), counts[k]) << kEntries[k].name;
      ASSERT_EQ(standin::live_blocks(), base + 2);  // only the two point sets
    }
    EXPECT_EQ(counts[0], counts[1]);
    EXPECT_EQ(angles[0], angles[1]);

    // Starting at the best itself, nothing beats it.
    for (const NamedEntry& e : kEntries) {
      Points X(x), Y(y);
      double angle = -1.0;
      ASSERT_EQ(e.entry(X.set, Y.set, th, counts[0], 0, angle), counts[0]) << e.name;
      ASSERT_EQ(angle, kPi) << e.name;
    }
  }
  // The bracket pins the count down in every scene: none has a best stretch
  // of angles as narrow as the slack.
  EXPECT_EQ(exact, static_cast<int>(seeds));
  EXPECT_EQ(standin::live_blocks(), base);
}

TEST(SearchEntries, EachEntryRunsItsOwnLoop) {
  const std::size_t base = standin::live_blocks();
  std::vector<double> x, y;
  interleaved_scene(65536, x, y);
  int counts[2];
  double angles[2];
  std::string out[2];
  for (int k = 0; k < 2; ++k) {
    Points X(x), Y(y);
    testing::internal::CaptureStdout();
    counts[k] = kEntries[k].entry(X.set, Y.set, 1e-5, 0, 0, angles[k]);
    out[k] = testing::internal::GetCapturedStdout();
  }
  // The arcs are disjoint: one point at a time.
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 1);
  EXPECT_EQ(angles[0], angles[1]);
  EXPECT_EQ(out[0], "") << "the plain loop writes nothing before 1,000,000 iterations";
  EXPECT_EQ(out[1].rfind("bnb ml: 100000 lwbnd ", 0), 0u) << out[1];
  EXPECT_EQ(out[1].find("bnb: "), std::string::npos) << out[1];
  EXPECT_EQ(standin::live_blocks(), base);
}

TEST(SearchEntries, FailingHostAllocationReleasesEverythingAndWritesNoAngle) {
  const std::size_t base = standin::live_blocks();
  std::mt19937 rng(11);
  std::vector<double> x, y;
  double th = 0.0;
  do random_scene(rng, x, y, th);
  while (x.size() < 30 || y.size() < 30);
  for (const NamedEntry& e : kEntries) {
    Points X(x), Y(y);
    double angle = -1.0;
    const std::size_t before = standin::malloc_calls();
    const int expected = e.entry(X.set, Y.set, th, 0, 0, angle);
    const std::size_t calls = standin::malloc_calls() - before;
    ASSERT_GE(calls, 2u) << e.name;
    for (std::size_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE(std::string(e.name) + " failing host allocation " + std::to_string(k));
      double failed_angle = -1.0;
      standin::fail_malloc_at(k);
      EXPECT_THROW(e.entry(X.set, Y.set, th, 0, 0, failed_angle), std::bad_alloc);
      standin::fail_malloc_at(0);
      EXPECT_EQ(failed_angle, -1.0);
      EXPECT_EQ(standin::live_blocks(), base + 2);
    }
    double again = -1.0;
    EXPECT_EQ(e.entry(X.set, Y.set, th, 0, 0, again), expected) << e.name;
    EXPECT_EQ(again, angle) << e.name;
  }
  EXPECT_EQ(standin::live_blocks(), base);
}

}  // namespace
