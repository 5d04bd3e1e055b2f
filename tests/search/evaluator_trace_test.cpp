// The arc evaluator drives both searches exactly as the per-set interval
// trees it replaced did: on a table of scenes, starting bounds and gaps,
// the same regions are expanded in the same order with the same lower
// bounds, and the count, the region and the printed lines agree. The
// reference is the earlier evaluator's query code over one IntervalTree per
// set, kept here, built from the same sweep; it keeps the match-list
// search on lists, which the arc evaluator's index lets it leave implicit.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arc/arc_sweep.h"
#include "arc/surnel_evaluator.h"
#include "base/points.h"
#include "host/host.h"
#include "search/bnb_search.h"
#include "structures/interval_tree.h"

namespace {

using reg::search::DataIndexation;
using Region = reg::search::RotationSearchSpaceRegion1DOF;
using Point = std::array<double, 3>;

constexpr double kTwoPi = 6.283185307179586;

// The earlier evaluator's queries, one tree per set.
class TreeEvaluator : public DataIndexation<Region> {
 public:
  explicit TreeEvaluator(const reg::structures::IntervalSets& sets) {
    for (std::size_t e = 0; e < sets.count(); ++e) {
      trees_.emplace_back(new reg::structures::IntervalTree());
      // Medians first, level by level: a shallow tree, nothing merges.
      std::vector<std::pair<std::size_t, std::size_t>> ranges = {{0, sets.size(e)}};
      for (std::size_t q = 0; q < ranges.size(); ++q) {
        const std::size_t begin = ranges[q].first, end = ranges[q].second;
        if (begin >= end) continue;
        const std::size_t mid = begin + (end - begin) / 2;
        trees_.back()->insert(sets.first(e)[mid].lo, sets.first(e)[mid].hi);
        ranges.emplace_back(begin, mid);
        ranges.emplace_back(mid + 1, end);
      }
    }
    count_ = static_cast<int>(trees_.size());
  }

  int evalUpperBound(Region region, int lwbnd) const override {
    if (count_ <= 0 || lwbnd >= count_) return 0;
    const float lw = static_cast<float>(region.lw), up = static_cast<float>(region.up);
    int sum = 0;
    for (int i = 0;; ++i) {
      if (trees_[i]->matchInter(lw, up)) ++sum;
      if (i + 1 == count_ || count_ - (i + 1) + sum <= lwbnd) break;
    }
    return sum;
  }
  int evalUpperBound(Region region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    if (listSize <= 0 || listSize <= lwbnd) return 0;
    const float lw = static_cast<float>(region.lw), up = static_cast<float>(region.up);
    int sum = 0;
    for (int i = 0;; ++i) {
      const bool meets = trees_[list[i]]->matchInter(lw, up);
      mask[static_cast<std::size_t>(i)] = meets;
      if (meets) ++sum;
      if (i + 1 == listSize || listSize - (i + 1) + sum <= lwbnd) break;
    }
    return sum;
  }
  int evalLowerBound(Region region) const override {
    const float centre = static_cast<float>((region.lw + region.up) * 0.5);
    int sum = 0;
    for (int i = 0; i < count_; ++i) sum += trees_[i]->matchValue(centre) ? 1 : 0;
    return sum;
  }
  int evalLowerBound(Region region, int* list, int listSize) const override {
    const float centre = static_cast<float>((region.lw + region.up) * 0.5);
    int sum = 0;
    for (int i = 0; i < listSize; ++i) sum += trees_[list[i]]->matchValue(centre) ? 1 : 0;
    return sum;
  }
  int evalLowerBound(Region region, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    const float centre = static_cast<float>((region.lw + region.up) * 0.5);
    int sum = 0;
    for (int i = 0; i < listSize; ++i) {
      const bool contains = trees_[list[i]]->matchValue(centre);
      mask[static_cast<std::size_t>(i)] = contains;
      sum += contains ? 1 : 0;
    }
    return sum;
  }
  int sweep() override { return count_; }
  int size() const override { return count_; }

  // The exact number of sets meeting the region, no early stop.
  int meeting(Region region) const {
    const float lw = static_cast<float>(region.lw), up = static_cast<float>(region.up);
    int sum = 0;
    for (const auto& tree : trees_) sum += tree->matchInter(lw, up) ? 1 : 0;
    return sum;
  }

 private:
  std::vector<std::unique_ptr<reg::structures::IntervalTree>> trees_;
  int count_ = 0;
};

struct Pop {
  Region region;
  int lower;
};

// Forwards every query; each pop of a search makes exactly one lower-bound
// query, logged with its region and answer.
class Tracing : public DataIndexation<Region> {
 public:
  explicit Tracing(const DataIndexation<Region>& inner) : inner_(inner) {}
  int evalUpperBound(Region region, int lwbnd) const override {
    return inner_.evalUpperBound(region, lwbnd);
  }
  int evalUpperBound(Region region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    return inner_.evalUpperBound(region, lwbnd, list, listSize, mask);
  }
  int evalLowerBound(Region region) const override {
    return log(region, inner_.evalLowerBound(region));
  }
  int evalLowerBound(Region region, int* list, int listSize) const override {
    return log(region, inner_.evalLowerBound(region, list, listSize));
  }
  int evalLowerBound(Region region, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    return log(region, inner_.evalLowerBound(region, list, listSize, mask));
  }
  int sweep() override { return inner_.size(); }
  int size() const override { return inner_.size(); }
  bool plainBoundsIndexed() const override { return inner_.plainBoundsIndexed(); }

  mutable std::vector<Pop> pops;

 private:
  int log(Region region, int lower) const {
    pops.push_back(Pop{region, lower});
    return lower;
  }
  const DataIndexation<Region>& inner_;
};

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_region(const Region& a, const Region& b) {
  return same_bits(a.lw, b.lw) && same_bits(a.up, b.up);
}

struct Outcome {
  int count;
  Region region;
  std::string out;
  std::vector<Pop> pops;
};

Outcome run(bool match_lists, const DataIndexation<Region>& evaluator, Region start, int lwbnd,
            int gap) {
  Tracing tracing(evaluator);
  Outcome o{0, start, {}, {}};
  const int buckets = 10;
  testing::internal::CaptureStdout();
  if (match_lists) {
    o.count = reg::search::bnb_search_ml_table<Region, 2>(tracing, lwbnd, gap, buckets, o.region);
  } else {
    o.count = reg::search::bnb_search_table<Region, 2>(tracing, lwbnd, gap, buckets, o.region);
  }
  o.out = testing::internal::GetCapturedStdout();
  o.pops = tracing.pops;
  return o;
}

// ---------------------------------------------------------------------------
// Scenes.

struct Scene {
  std::string name;
  std::vector<Point> X, Y;
  double th;
};

// Points on a few rings, Y a noisy turned copy with points dropped.
Scene rings(std::mt19937& rng, int n, double th) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> noise(0.0, th / 3);
  Scene s{"rings", {}, {}, th};
  const double turn = kTwoPi * unit(rng);
  for (int i = 0; i < n; ++i) {
    const double r = 0.5 + (i % 4) * 1.5 + 0.01 * unit(rng), a = kTwoPi * unit(rng);
    s.X.push_back({r * std::cos(a), r * std::sin(a), (i % 3) * 0.2 + noise(rng)});
  }
  for (const Point& p : s.X) {
    if (unit(rng) < 0.25) continue;
    s.Y.push_back({std::cos(turn) * p[0] - std::sin(turn) * p[1] + noise(rng),
                   std::sin(turn) * p[0] + std::cos(turn) * p[1] + noise(rng), p[2] + noise(rng)});
  }
  return s;
}

// One ring, Y scattered around it in radius: each point of X reaches a
// random subset of Y, hundreds of separate intervals per set.
Scene jittered_ring(std::mt19937& rng, int n, int m, double th) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scene s{"jittered ring", {}, {}, th};
  for (int i = 0; i < n; ++i) {
    const double a = kTwoPi * unit(rng), r = 5.0 + th * (unit(rng) - 0.5);
    s.X.push_back({r * std::cos(a), r * std::sin(a), 0.0});
  }
  for (int j = 0; j < m; ++j) {
    const double a = kTwoPi * unit(rng), r = 5.0 + 3 * th * (unit(rng) - 0.5);
    s.Y.push_back({r * std::cos(a), r * std::sin(a), th * 0.5 * (unit(rng) - 0.5)});
  }
  return s;
}

// Uniform points in a box; a few of X on the z axis, matching at every
// angle.
Scene box(std::mt19937& rng, int n, double th) {
  std::uniform_real_distribution<double> coord(-2.0, 2.0);
  Scene s{"box with points on the axis", {}, {}, th};
  for (int i = 0; i < n; ++i) s.X.push_back({coord(rng), coord(rng), 0.1 * coord(rng)});
  for (int i = 0; i < n; ++i) s.Y.push_back({coord(rng), coord(rng), 0.1 * coord(rng)});
  for (int i = 0; i < 3; ++i) {
    s.X.push_back({0.0, 0.0, 0.0});
    s.Y.push_back({0.01 * i, 0.0, 0.0});
  }
  return s;
}

double* host_points(const std::vector<Point>& points) {
  double* data = reg::host_alloc<double>(3 * points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    for (int c = 0; c < 3; ++c) data[3 * i + c] = points[i][c];
  }
  return data;
}

TEST(EvaluatorTrace, BothSearchesExpandWhatTheTreesExpanded) {
  const unsigned seed = 31337u;
  std::mt19937 rng(seed);
  std::vector<Scene> scenes;
  scenes.push_back(rings(rng, 40, 0.05));
  scenes.push_back(rings(rng, 400, 0.02));
  scenes.push_back(rings(rng, 700, 0.01));
  scenes.push_back(jittered_ring(rng, 200, 700, 0.02));
  scenes.push_back(jittered_ring(rng, 60, 2500, 0.01));
  scenes.push_back(box(rng, 300, 0.1));
  scenes.push_back(box(rng, 5, 0.3));

  int root_cases = 0, root_pushed_by_one_only = 0;
  for (const Scene& scene : scenes) {
    reg::Matrix3X X(host_points(scene.X), static_cast<std::int64_t>(scene.X.size()));
    reg::Matrix3X Y(host_points(scene.Y), static_cast<std::int64_t>(scene.Y.size()));
    reg::Vector th(X.n);
    for (std::int64_t i = 0; i < th.n; ++i) th.data[i] = scene.th;
    reg::arc::ArcEvaluator flat(X, Y, th);
    const int n = flat.sweep();
    const TreeEvaluator trees(reg::arc::sweep_arcs(X, Y, th));
    ASSERT_EQ(trees.size(), n);
    // The whole circle, where the entries start, and parts of it, where a
    // first bound at or below lwbnd can occur below the number of sets.
    for (const Region& first : {Region{0.0, kTwoPi}, Region{1.0, 1.3}, Region{2.5, 2.5},
                                Region{4.0, 4.0001}, Region{0.0, 0.5}}) {
      const int root = trees.meeting(first);
      struct Start {
        int lwbnd;
        int gap;
      };
      const std::vector<Start> starts = {{0, 0},         {0, 3},     {3, 0},       {-1, -1},
                                         {0, -1},        {-4, -2},   {INT_MIN, 0}, {0, INT_MIN},
                                         {root - 1, -1}, {root, -1}, {root, -3},   {root + 2, -2},
                                         {n - 1, 0},     {n, -1},    {n / 2, 1},   {n / 2, -1}};
      for (const Start& start : starts) {
        for (bool match_lists : {false, true}) {
          SCOPED_TRACE(testing::Message()
                       << scene.name << " (" << n << " sets), start [" << first.lw << ", "
                       << first.up << "] first bound " << root << ", lwbnd " << start.lwbnd
                       << " gap " << start.gap << ", " << (match_lists ? "match lists" : "plain")
                       << ", seed " << seed);
          const Outcome want = run(match_lists, trees, first, start.lwbnd, start.gap);
          const Outcome got = run(match_lists, flat, first, start.lwbnd, start.gap);
          EXPECT_EQ(got.count, want.count);
          EXPECT_TRUE(same_region(got.region, want.region));
          EXPECT_EQ(got.out, want.out);
          if (root > start.lwbnd) {
            ASSERT_EQ(got.pops.size(), want.pops.size());
            for (std::size_t i = 0; i < want.pops.size(); ++i) {
              ASSERT_TRUE(same_region(got.pops[i].region, want.pops[i].region)) << "pop " << i;
              ASSERT_EQ(got.pops[i].lower, want.pops[i].lower) << "pop " << i;
            }
            continue;
          }
          // The first bound is at most lwbnd, its value free below that:
          // with a negative gap one evaluator may push the first region
          // where the other ends at once. A push is popped once, raises
          // nothing and ends the search.
          ++root_cases;
          for (const Outcome* o : {&want, &got}) {
            ASSERT_LE(o->pops.size(), 1u);
            if (!o->pops.empty()) {
              EXPECT_TRUE(same_region(o->pops[0].region, first));
              EXPECT_LE(o->pops[0].lower, start.lwbnd);
            }
          }
          EXPECT_EQ(got.count, start.lwbnd);
          EXPECT_TRUE(same_region(got.region, first));
          EXPECT_EQ(got.out, "");
          root_pushed_by_one_only += got.pops.size() != want.pops.size() ? 1 : 0;
        }
      }
    }
  }
  EXPECT_GT(root_cases, 0);
  EXPECT_GT(root_pushed_by_one_only, 0) << "seed " << seed;
}

}  // namespace
