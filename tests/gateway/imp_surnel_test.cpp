// The two search entries: bucket hint, what they return when nothing beats
// the initial bound, empty sets, which loop each runs, and exact answers on
// random scenes against a brute-force count over the arcs.
#include "imp_surnel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "host/points.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr float kFullCircle = 6.2831855f;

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

// ---- Brute force: every pair's arc as the sweep forms it, no trees -------

struct Arc {
  float lo;
  float hi;
};

double wrap(double angle) {
  const double r = std::fmod(angle, kTwoPi);
  return r < 0.0 ? r + kTwoPi : r;
}

double half_width(double r1, double d, double r2) {
  if (d <= 1e-12) return kPi;
  const double c = ((d * d - r2 * r2) + r1 * r1) / (d + d) / r1;
  if (c <= -1.0) return kPi;
  if (c >= 1.0) return 0.0;
  return std::acos(c);
}

// Per point of X (column order), the raw arcs of every pair within reach.
std::vector<std::vector<Arc>> pair_arcs(const std::vector<double>& x, const std::vector<double>& y,
                                        double th) {
  std::vector<std::vector<Arc>> sets(x.size() / 3);
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const double r = std::sqrt(x[3 * i] * x[3 * i] + x[3 * i + 1] * x[3 * i + 1]);
    const double a = std::atan2(x[3 * i + 1], x[3 * i]);
    for (std::size_t j = 0; j < y.size() / 3; ++j) {
      const double d = std::sqrt(y[3 * j] * y[3 * j] + y[3 * j + 1] * y[3 * j + 1]);
      const double b = std::atan2(y[3 * j + 1], y[3 * j]);
      const double dz = y[3 * j + 2] - x[3 * i + 2];
      if (!(dz >= -th && dz <= th)) continue;
      const double s = std::sqrt(th * th - dz * dz);
      const double dr = d - r;
      if (!(dr >= -s && dr <= s)) continue;
      const double alpha = r <= 1e-12 ? kPi : half_width(r, d, s);
      if (std::fabs(alpha - kPi) <= 1e-12) {
        sets[i].push_back({0.0f, kFullCircle});
        continue;
      }
      const double t0 = wrap((b - alpha) - a);
      const double t1 = wrap((alpha + b) - a);
      if (t1 >= t0) {
        sets[i].push_back({static_cast<float>(t0), static_cast<float>(t1)});
      } else {
        sets[i].push_back({static_cast<float>(t0), kFullCircle});
        sets[i].push_back({0.0f, static_cast<float>(t1)});
      }
    }
  }
  return sets;
}

int count_at(const std::vector<std::vector<Arc>>& sets, float angle) {
  int count = 0;
  for (const auto& arcs : sets) {
    for (const Arc& arc : arcs) {
      if (arc.lo <= angle && angle <= arc.hi) {
        ++count;
        break;
      }
    }
  }
  return count;
}

// The most points one angle matches: the maximum is reached at the lower
// end of some arc.
int best_count(const std::vector<std::vector<Arc>>& sets) {
  int best = 0;
  for (const auto& arcs : sets) {
    for (const Arc& arc : arcs) best = std::max(best, count_at(sets, arc.lo));
  }
  return best;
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
  for (unsigned seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<double> x, y;
    double th = 0.0;
    random_scene(rng, x, y, th);
    const auto sets = pair_arcs(x, y, th);
    const int best = best_count(sets);

    int counts[2];
    double angles[2];
    for (int k = 0; k < 2; ++k) {
      Points X(x), Y(y);
      angles[k] = -1.0;
      counts[k] = kEntries[k].entry(X.set, Y.set, th, 0, 0, angles[k]);
      ASSERT_EQ(counts[k], best) << kEntries[k].name;
      ASSERT_GE(angles[k], 0.0) << kEntries[k].name;
      ASSERT_LE(angles[k], kTwoPi) << kEntries[k].name;
      // The angle really matches that many points.
      ASSERT_EQ(count_at(sets, static_cast<float>(angles[k])), best) << kEntries[k].name;
      ASSERT_EQ(standin::live_blocks(), base + 2);  // only the two point sets
    }
    EXPECT_EQ(angles[0], angles[1]);

    // Starting at the best itself, nothing beats it.
    for (const NamedEntry& e : kEntries) {
      Points X(x), Y(y);
      double angle = -1.0;
      ASSERT_EQ(e.entry(X.set, Y.set, th, best, 0, angle), best) << e.name;
      ASSERT_EQ(angle, kPi) << e.name;
    }
  }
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
