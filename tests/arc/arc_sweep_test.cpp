// The sweep on its own: its sets equal an all-pairs reference bit for bit,
// and do not depend on the order of either input's columns; the same sets
// from lists of pairs, the points given in cylindrical form.
#include "arc/arc_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "arc/cylindrical.h"
#include "arc/geometry.h"
#include "arc/sweep_oracles.h"
#include "base/points.h"

namespace {

using surnel_test::all_pairs_reference;
using surnel_test::bits;
using surnel_test::kPi;
using surnel_test::Point;
using surnel_test::Reference;
using surnel_test::Scene;
// Interval ends as bit patterns, so that equality is bit for bit: the
// sweep must write +0, never -0, for an end at zero.
using BitSet = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

std::vector<BitSet> as_bits(const std::vector<surnel_test::Set>& sets) {
  std::vector<BitSet> out(sets.size());
  for (std::size_t e = 0; e < sets.size(); ++e) {
    for (const surnel_test::Interval& i : sets[e]) {
      out[e].emplace_back(bits(i.first), bits(i.second));
    }
  }
  return out;
}

std::vector<BitSet> swept_sets(const Scene& s) {
  reg::Matrix3X X(surnel_test::host_points(s.X), static_cast<std::int64_t>(s.X.size()));
  reg::Matrix3X Y(surnel_test::host_points(s.Y), static_cast<std::int64_t>(s.Y.size()));
  reg::Vector th(static_cast<std::int64_t>(s.th.size()));
  std::copy(s.th.begin(), s.th.end(), th.data);
  return as_bits(surnel_test::sets_of(reg::arc::sweep_arcs(X, Y, th)));
}

// Points of equal radius may come in any order: within each run of equal
// radii the sets are sorted, so that two answers compare as sequences.
std::vector<BitSet> canonical(std::vector<BitSet> sets, const std::vector<double>& radii) {
  if (sets.size() != radii.size()) return sets;
  for (std::size_t from = 0; from < sets.size();) {
    std::size_t to = from + 1;
    while (to < sets.size() && radii[to] == radii[from]) ++to;
    std::sort(sets.begin() + static_cast<std::ptrdiff_t>(from),
              sets.begin() + static_cast<std::ptrdiff_t>(to));
    from = to;
  }
  return sets;
}

// Up to 720 ring points, most scenes small: large enough that the radius
// window spans several blocks of the height index. Y comes in X's column
// order; check_scene shuffles it.
constexpr surnel_test::RingSceneShape kRings{3.0, 0.5, 700, true, false};

// Coordinates on a grid of eighths, swapped and mirrored, so that many
// points share a radius exactly and many height differences equal the
// threshold (a multiple of 1/8) exactly; some points on the axis.
Scene grid_scene(std::mt19937& rng) {
  std::uniform_int_distribution<int> eighth(-16, 16);
  std::uniform_int_distribution<int> flip(0, 7);
  std::uniform_int_distribution<int> size(1, 60);
  std::uniform_int_distribution<int> th_eighths(1, 4);
  auto point = [&]() {
    double x = eighth(rng) / 8.0, y = eighth(rng) / 8.0;
    const int f = flip(rng);
    if (f == 0) x = y = 0.0;  // on the axis
    if (f & 1) std::swap(x, y);
    if (f & 2) x = -x;
    if (f & 4) y = -y;
    return Point{x, y, (eighth(rng) / 4) / 8.0};
  };
  Scene s;
  const int n = size(rng), m = size(rng);
  for (int i = 0; i < n; ++i) {
    s.X.push_back(point());
    s.th.push_back(th_eighths(rng) / 8.0);
  }
  for (int j = 0; j < m; ++j) s.Y.push_back(point());
  return s;
}

template <class T>
std::vector<T> shuffled(std::vector<T> v, std::mt19937& rng) {
  std::shuffle(v.begin(), v.end(), rng);
  return v;
}

// X shuffled with its thresholds, column by column.
Scene with_x_shuffled(const Scene& s, std::mt19937& rng) {
  std::vector<std::size_t> order(s.X.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), rng);
  Scene out = s;
  for (std::size_t i = 0; i < order.size(); ++i) {
    out.X[i] = s.X[order[i]];
    out.th[i] = s.th[order[i]];
  }
  return out;
}

// The points in cylindrical form, as arc/cylindrical.h converts them.
struct CylindricalCopy {
  std::vector<double> radius, height, azimuth;
  explicit CylindricalCopy(const std::vector<Point>& points) {
    for (const Point& p : points) {
      const reg::arc::Polar polar = reg::arc::polar(p[0], p[1]);
      radius.push_back(polar.radius);
      height.push_back(p[2]);
      azimuth.push_back(polar.azimuth);
    }
  }
  reg::arc::CylindricalPoints view(const std::vector<std::int32_t>* index = nullptr) const {
    return {radius.data(), height.data(), azimuth.data(),
            index != nullptr ? index->data() : nullptr,
            static_cast<std::int64_t>(index != nullptr ? index->size() : radius.size())};
  }
};

// The pass over listed pairs, every point of Y listed for each point of X,
// in a shuffled order of its own: the sets in X's order.
std::vector<BitSet> swept_from_lists(const Scene& s, std::mt19937& rng) {
  std::vector<std::int64_t> start{0};
  std::vector<std::int32_t> partners;
  for (std::size_t i = 0; i < s.X.size(); ++i) {
    std::vector<std::int32_t> row(s.Y.size());
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = static_cast<std::int32_t>(j);
    row = shuffled(row, rng);
    partners.insert(partners.end(), row.begin(), row.end());
    start.push_back(static_cast<std::int64_t>(partners.size()));
  }
  const CylindricalCopy x(s.X), y(s.Y);
  return as_bits(surnel_test::sets_of(reg::arc::sweep_listed_pairs(x.view(), y.view(), s.th.data(),
                                                                   start.data(), partners.data())));
}

std::vector<BitSet> sorted(std::vector<BitSet> sets) {
  std::sort(sets.begin(), sets.end());
  return sets;
}

void check_scene(const Scene& s, std::mt19937& rng, std::size_t& intervals_seen) {
  const Reference ref = all_pairs_reference(s);
  const std::vector<BitSet> sets = swept_sets(s);
  const std::vector<BitSet> expected = canonical(as_bits(ref.sets), ref.radii);
  ASSERT_EQ(canonical(sets, ref.radii), expected);
  for (const BitSet& set : sets) intervals_seen += set.size();
  // From listed pairs: the same sets, in X's order.
  ASSERT_EQ(sorted(swept_from_lists(s, rng)), sorted(sets)) << "listed pairs";

  // Y's columns do not change X's radius order: the same sets in the same
  // order, bit for bit.
  Scene y_shuffled = s;
  y_shuffled.Y = shuffled(s.Y, rng);
  ASSERT_EQ(swept_sets(y_shuffled), sets) << "Y shuffled";
  // X's columns may reorder points of equal radius only.
  const Scene x_shuffled = with_x_shuffled(y_shuffled, rng);
  ASSERT_EQ(canonical(swept_sets(x_shuffled), ref.radii), expected) << "X and Y shuffled";
}

Scene dense_rings(std::mt19937& rng) { return surnel_test::ring_scene(rng, kRings); }

// One point of X and runs of arcs whose ends differ by amounts from below
// the rounding of an end (1e-15) to a float's step, placed about the
// midpoints between two floats, where which of two nearly equal ends is the
// greater decides the float: each next arc's upper end lands beside the
// midpoint above the last one's, or its lower end beside the run's first
// lower end. The sweep decides between such ends without computing them
// where it can, and its sets must still be the exact ones.
Scene nearly_equal_ends(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double steps[] = {0.0,    1e-15, -1e-15, 1e-13, -1e-13, 1e-12, -1e-12, 3e-12,
                          -3e-12, 1e-10, -1e-10, 1e-9,  -1e-9,  1e-8,  -1e-8,  1e-7};
  std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(steps)) - 1);
  // Halfway between the float nearest x and the next one toward `toward`.
  auto midpoint = [](double x, float toward) {
    const float f = static_cast<float>(x);
    return 0.5 * (static_cast<double>(f) + static_cast<double>(std::nextafter(f, toward)));
  };
  Scene s;
  const double r = 0.5 + 3 * unit(rng), t = 0.05 + 0.2 * unit(rng);
  s.X.push_back({r, 0.0, 0.0});  // azimuth 0: a pair's centre is Y's azimuth
  s.th.push_back(t);
  double azimuth = 0.5 + 5 * unit(rng), top = 0.0, bottom = 0.0;
  for (int j = 0; j < 40; ++j) {
    const double d = r + t * (2 * unit(rng) - 1);
    const double alpha = reg::geometry::circleintersection(r, d, t);
    if (j > 0 && unit(rng) < 0.8) {
      azimuth = midpoint(top, 10.0f) + steps[pick(rng)] - alpha;
    } else if (j > 0) {
      azimuth = midpoint(bottom, -10.0f) + steps[pick(rng)] + alpha;
    }
    bottom = j == 0 ? azimuth - alpha : std::min(bottom, azimuth - alpha);
    top = std::max(top, azimuth + alpha);
    s.Y.push_back({d * std::cos(azimuth), d * std::sin(azimuth), 0.0});
  }
  return s;
}

// The families of random scenes, each drawn from its own seed.
struct RandomCase {
  const char* name;
  unsigned seed;
  int scenes;
  Scene (*draw)(std::mt19937&);
  std::size_t least_intervals;  // over all its scenes: the family is not trivial
};

const RandomCase kRandomCases[] = {
    {"DenseRings", 90125u, 60, dense_rings, 2000},
    {"EqualRadiiAxisPointsAndHeightsAtTheThreshold", 1812u, 400, grid_scene, 2000},
    {"NearlyEqualEnds", 2718u, 400, nearly_equal_ends, 300},
};

class ArcSweepRandom : public testing::TestWithParam<RandomCase> {};

TEST_P(ArcSweepRandom, EqualsTheAllPairsReferenceInAnyColumnOrder) {
  const RandomCase& c = GetParam();
  std::mt19937 rng(c.seed);
  std::size_t intervals_seen = 0;
  for (int scene = 0; scene < c.scenes; ++scene) {
    SCOPED_TRACE(testing::Message() << c.name << ", seed " << c.seed << ", scene " << scene);
    check_scene(c.draw(rng), rng, intervals_seen);
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(intervals_seen, c.least_intervals);
}

INSTANTIATE_TEST_SUITE_P(Families, ArcSweepRandom, testing::ValuesIn(kRandomCases),
                         [](const testing::TestParamInfo<RandomCase>& param) {
                           return std::string(param.param.name);
                         });

// A whole-circle point beside ordinary ones, and both inputs empty in turn.
TEST(ArcSweep, SmallScenes) {
  struct Case {
    const char* name;
    Scene scene;
    std::size_t sets;
  };
  const Case cases[] = {
      {"axis point and a ring point", {{{0, 0, 0}, {1, 0, 0}}, {{0, 1, 0}}, {1.5, 0.5}}, 2},
      {"empty X", {{}, {{0, 1, 0}}, {}}, 0},
      {"empty Y", {{{1, 0, 0}}, {}, {0.5}}, 0},
      {"height difference just above the threshold", {{{1, 0, 0}}, {{0, 1, 0.5000001}}, {0.5}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<BitSet> sets = swept_sets(c.scene);
    EXPECT_EQ(sets.size(), c.sets);
    EXPECT_EQ(sets, as_bits(all_pairs_reference(c.scene).sets));
  }
}

// A threshold whose square overflows gives an infinite reach, with which a
// point at an infinite radius would pass the filters beside an axis point
// of Y. Pairs are taken only within each point of Y's window of radii, so
// that point gets nothing, while the point at radius 1 gets the whole
// circle; the same holds with the two columns of X in either order.
TEST(ArcSweep, InfiniteRadiusStaysOutsideEveryWindow) {
  const Scene scene{{{1e300, 1e300, 0}, {1, 0, 0}}, {{0, 0, 0}}, {1e200, 1e200}};
  const Scene swapped{{scene.X[1], scene.X[0]}, scene.Y, scene.th};
  const BitSet whole{{bits(0.0f), bits(surnel_test::kFullCircle)}};
  EXPECT_EQ(swept_sets(scene), std::vector<BitSet>{whole});
  EXPECT_EQ(swept_sets(swapped), std::vector<BitSet>{whole});
}

}  // namespace
