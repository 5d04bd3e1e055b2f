// finish_pose: the matched points at a pose against brute force, and the
// refined pose against the known pose of seeded pairs.
#include "refine/finish_pose.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "refine/scenes.h"

namespace {

using refine_test::angle_error;
using refine_test::count_of;
using refine_test::Points;
using reg::refine::Finish;
using reg::refine::finish_pose;
using reg::refine::Pose;

constexpr double kPi = 3.141592653589793;
constexpr double kDegree = kPi / 180.0;

Finish run(const Points& X, const Points& Y, double th, const Pose& start, bool refine,
           bool yaw_only, std::vector<double>* matched = nullptr) {
  if (matched != nullptr) matched->assign(X.size() / 3, -1.0);
  return finish_pose(X.data(), count_of(X), Y.data(), count_of(Y), th, start, refine, yaw_only,
                     matched != nullptr ? matched->data() : nullptr);
}

// What finish_pose says of the pose it returns, checked by brute force.
void expect_matching_holds(const Points& X, const Points& Y, double th, const Finish& f,
                           const std::vector<double>& matched) {
  const std::vector<double> d2 = refine_test::nearest2(X, Y, f.pose.angle, f.pose.t);
  std::int64_t count = 0;
  double sum2 = 0.0;
  for (std::size_t i = 0; i < d2.size(); ++i) {
    const bool within = d2[i] <= th * th;
    EXPECT_EQ(matched[i], within ? 1.0 : 0.0) << "point " << i << " at d2 " << d2[i];
    if (within) {
      ++count;
      sum2 += d2[i];
    }
  }
  EXPECT_EQ(f.count, count);
  const double rmse = count > 0 ? std::sqrt(sum2 / static_cast<double>(count)) : 0.0;
  EXPECT_NEAR(f.rmse, rmse, 1e-12 * (1.0 + rmse));
  EXPECT_GE(f.pose.angle, 0.0);
  EXPECT_LT(f.pose.angle, 2.0 * kPi);
}

// The count at the true pose, by brute force.
std::int64_t count_at(const refine_test::Pair& pair, double th) {
  return refine_test::count_within(refine_test::nearest2(pair.X, pair.Y, pair.angle, pair.t), th);
}

// A stray of X that happens to lie within th of Y at the start but not at
// the true pose can make the start match one point more than the truth:
// then the start is kept, by the rule that refinement never loses points.
// Such scenes are told apart by brute force and must stay few.
TEST(FinishPose, RefinementRecoversTheKnownPoseFromAStartOffByAFractionOfTh) {
  const double th = 0.1;
  for (bool yaw_only : {false, true}) {
    int recovered = 0;
    const unsigned seeds = 30;
    for (unsigned seed = 1; seed <= seeds; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + (yaw_only ? ", yaw only" : ""));
      const refine_test::Pair pair = refine_test::make_pair(seed, 400, 0.1 * th);
      std::mt19937 rng(1000 + seed);
      std::uniform_real_distribution<double> off(-1.0, 1.0);
      // Off by up to 0.2 th in each axis of t (none for the yaw alone), and
      // in yaw by up to 0.57 degrees (0.4 th at 4 m from the axis).
      const double t_off = yaw_only ? 0.0 : 0.2 * th;
      const Pose start{pair.angle + off(rng) * 0.1 * th,
                       {pair.t[0] + t_off * off(rng), pair.t[1] + t_off * off(rng),
                        pair.t[2] + t_off * off(rng)}};
      std::vector<double> matched;
      const Finish f = run(pair.X, pair.Y, th, start, true, yaw_only, &matched);
      expect_matching_holds(pair.X, pair.Y, th, f, matched);
      const Finish at_start = run(pair.X, pair.Y, th, start, false, false);
      EXPECT_GE(f.count, at_start.count);
      EXPECT_GE(f.iterations, 1);
      EXPECT_LE(f.iterations, reg::refine::kMaxIterations);
      if (yaw_only) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pose.t[k], start.t[k]);
      }
      if (count_at(pair, th) < at_start.count) {
        EXPECT_FALSE(f.refined && f.count < at_start.count);
        continue;
      }
      ++recovered;
      EXPECT_TRUE(f.refined);
      EXPECT_EQ(f.refined_count, f.count);
      const double t_error =
          std::hypot(f.pose.t[0] - pair.t[0], f.pose.t[1] - pair.t[1], f.pose.t[2] - pair.t[2]);
      EXPECT_LT(t_error, 0.25 * th);
      EXPECT_LT(angle_error(f.pose.angle, pair.angle), 0.3 * kDegree);
      EXPECT_LT(angle_error(f.pose.angle, pair.angle),
                std::fmax(angle_error(start.angle, pair.angle) / 5, 1e-3));
    }
    EXPECT_GE(recovered, 25) << "too few scenes where the truth matches as many as the start";
  }
}

TEST(FinishPose, WithoutRefinementThePoseIsTheStartWrappedAndItsMatchingExact) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (unsigned seed = 1; seed <= 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    // Coarse coordinates on a grid of 1/8: many ties and distances of
    // exactly th.
    Points X, Y;
    const int n = static_cast<int>(unit(rng) * 40), m = static_cast<int>(unit(rng) * 40);
    for (int i = 0; i < 3 * n; ++i) X.push_back(std::floor(16 * unit(rng)) / 8 - 1);
    for (int i = 0; i < 3 * m; ++i) Y.push_back(std::floor(16 * unit(rng)) / 8 - 1);
    const double th = 0.125 * (1 + static_cast<int>(unit(rng) * 3));
    const double angle = 20.0 * unit(rng) - 10.0;
    const Pose start{angle, {unit(rng) - 0.5, unit(rng) - 0.5, 0.0}};
    std::vector<double> matched;
    const Finish f = run(X, Y, th, start, false, false, &matched);
    EXPECT_NEAR(f.pose.angle, angle - 2.0 * kPi * std::floor(angle / (2.0 * kPi)), 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pose.t[k], start.t[k]);
    EXPECT_EQ(f.iterations, 0);
    EXPECT_FALSE(f.refined);
    EXPECT_EQ(f.refined_count, -1);
    expect_matching_holds(X, Y, th, f, matched);
    for (bool yaw_only : {false, true}) {
      const Finish g = run(X, Y, th, start, true, yaw_only, &matched);
      expect_matching_holds(X, Y, th, g, matched);
      EXPECT_GE(g.count, f.count);
    }
  }
}

// Points on the z axis fix no turn; the least-squares translation of the
// three pairs (0.03, 0, 0) takes the third point out of reach, and the
// pairs left keep it out: the start, with three matched, is returned.
TEST(FinishPose, ARefinedPoseThatMatchesFewerPointsIsDroppedForTheStart) {
  const Points X = {0, 0, 0, 0, 0, 5, 0, 0, 10};
  const Points Y = {0.09, 0, 0, 0.09, 0, 5, -0.09, 0, 10};
  const Pose start{0.25, {0.0, 0.0, 0.0}};
  std::vector<double> matched;
  const Finish f = run(X, Y, 0.1, start, true, false, &matched);
  EXPECT_FALSE(f.refined);
  EXPECT_GE(f.iterations, 1);
  EXPECT_EQ(f.refined_count, 2);
  EXPECT_EQ(f.count, 3);
  EXPECT_EQ(f.pose.angle, 0.25);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pose.t[k], 0.0);
  expect_matching_holds(X, Y, 0.1, f, matched);
}

TEST(FinishPose, EmptyCloudsAndNothingMatchedLeaveTheStart) {
  const Points some = {1, 0, 0, 0, 2, 1, -1, -1, 0};
  const Points far = {100, 0, 0, 0, 100, 0};
  const struct Case {
    const char* what;
    Points X;
    Points Y;
  } cases[] = {
      {"both empty", {}, {}},
      {"X empty", {}, some},
      {"Y empty", some, {}},
      {"nothing within th", some, far},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (bool yaw_only : {false, true}) {
      const Pose start{-1.0, {0.5, -0.25, 2.0}};
      std::vector<double> matched;
      const Finish f = run(c.X, c.Y, 0.5, start, true, yaw_only, &matched);
      EXPECT_EQ(f.count, 0);
      EXPECT_EQ(f.rmse, 0.0);
      EXPECT_EQ(f.iterations, 0);
      EXPECT_NEAR(f.pose.angle, 2.0 * kPi - 1.0, 1e-15);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pose.t[k], start.t[k]);
      for (double v : matched) EXPECT_EQ(v, 0.0);
    }
  }
  // No output buffer is needed.
  const Finish f =
      finish_pose(some.data(), 3, some.data(), 3, 0.1, Pose{0.0, {0, 0, 0}}, true, false, nullptr);
  EXPECT_EQ(f.count, 3);
}

TEST(FinishPose, WorkingMemoryIsReleased) {
  const refine_test::Pair pair = refine_test::make_pair(7, 200, 0.01);
  const std::size_t blocks = standin::live_blocks();
  standin::reset_counters();
  run(pair.X, pair.Y, 0.1, Pose{pair.angle, {pair.t[0], pair.t[1], pair.t[2]}}, true, false);
  EXPECT_GE(standin::malloc_calls(), 1u);
  EXPECT_EQ(standin::live_blocks(), blocks);
}

}  // namespace
