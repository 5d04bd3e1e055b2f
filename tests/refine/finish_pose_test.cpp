// finish_pose: the matched points at a pose against brute force, and the
// refined pose against the known pose of seeded pairs.
#include "refine/finish_pose.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Points strewn through a volume, with no surface: the normals of Y are
// those of whatever its nearest points span, and the pairs still bring
// the pose back.
TEST(FinishPose, RefinementRecoversTheKnownPoseFromAStartOffByAFractionOfTh) {
  const double th = 0.1;
  for (bool yaw_only : {false, true}) {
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
      EXPECT_GE(f.iterations, 1);
      EXPECT_LE(f.iterations, reg::refine::kMaxIterations);
      if (yaw_only) {
        for (int k = 0; k < 3; ++k) EXPECT_EQ(f.pose.t[k], start.t[k]);
      }
      const double t_error =
          std::hypot(f.pose.t[0] - pair.t[0], f.pose.t[1] - pair.t[1], f.pose.t[2] - pair.t[2]);
      EXPECT_LT(t_error, 0.25 * th);
      EXPECT_LT(angle_error(f.pose.angle, pair.angle), 0.3 * kDegree);
      EXPECT_LT(angle_error(f.pose.angle, pair.angle),
                std::fmax(angle_error(start.angle, pair.angle) / 5, 1e-3));
    }
  }
}

// A room (floor, four walls, a block on the floor) sampled on a square
// grid of its faces, once as X and once, moved by the pose, as Y at grid
// positions shifted by a fraction of the spacing: no point of X has its
// own counterpart in Y, and each one's nearest point of Y lies to the same
// side, as with two scans taken from different spots.
Points room(double spacing, double shift_u, double shift_v, double angle, const double t[3]) {
  const double c = std::cos(angle), s = std::sin(angle);
  Points p;
  auto face = [&](const double origin[3], const double u[3], const double v[3], double lu,
                  double lv) {
    for (double a = shift_u * spacing; a < lu; a += spacing) {
      for (double b = shift_v * spacing; b < lv; b += spacing) {
        const double x = origin[0] + a * u[0] + b * v[0], y = origin[1] + a * u[1] + b * v[1],
                     z = origin[2] + a * u[2] + b * v[2];
        p.insert(p.end(), {c * x - s * y + t[0], s * x + c * y + t[1], z + t[2]});
      }
    }
  };
  const double ex[3] = {1, 0, 0}, ey[3] = {0, 1, 0}, ez[3] = {0, 0, 1};
  const double floor[3] = {-2, -2, 0}, west[3] = {-2, -2, 0}, east[3] = {2, -2, 0},
               south[3] = {-2, -2, 0}, north[3] = {-2, 2, 0};
  face(floor, ex, ey, 4, 4);
  face(west, ey, ez, 4, 2);
  face(east, ey, ez, 4, 2);
  face(south, ex, ez, 4, 2);
  face(north, ex, ez, 4, 2);
  const double top[3] = {0.5, -1, 1}, side[3] = {0.5, -1, 0}, front[3] = {0.5, -1, 0};
  face(top, ex, ey, 1, 1.5);
  face(side, ey, ez, 1.5, 1);
  face(front, ex, ez, 1, 1);
  return p;
}

TEST(FinishPose, TwoSamplingsOfOneSurfaceAtOffsetPlacesGiveThePoseNotTheSampling) {
  const double spacing = 0.2, th = 2 * spacing, angle = 0.3;
  const double t[3] = {0.4, -0.3, 0.1}, none[3] = {0, 0, 0};
  const Points X = room(spacing, 0.0, 0.0, 0.0, none);
  const Points Y = room(spacing, 0.37, 0.61, angle, t);
  // The scene is one where pairing points pulls away from the truth: at
  // the true pose the pairs are on average a fair part of th apart.
  {
    const double c = std::cos(angle), s = std::sin(angle);
    double mean[3] = {0, 0, 0};
    int pairs = 0;
    for (std::size_t i = 0; i < X.size() / 3; ++i) {
      const double* x = &X[3 * i];
      const double p[3] = {c * x[0] - s * x[1] + t[0], s * x[0] + c * x[1] + t[1], x[2] + t[2]};
      std::size_t best = 0;
      double best2 = INFINITY;
      for (std::size_t j = 0; j < Y.size() / 3; ++j) {
        const double d2 = std::pow(p[0] - Y[3 * j], 2) + std::pow(p[1] - Y[3 * j + 1], 2) +
                          std::pow(p[2] - Y[3 * j + 2], 2);
        if (d2 < best2) best2 = d2, best = j;
      }
      if (best2 > th * th) continue;
      for (int k = 0; k < 3; ++k) mean[k] += Y[3 * best + k] - p[k];
      ++pairs;
    }
    ASSERT_GT(pairs, 0);
    EXPECT_GT(std::hypot(mean[0], mean[1], mean[2]) / pairs, 0.1 * th);
  }
  // Held axes start at their true value and keep it exactly.
  struct Case {
    const char* what;
    bool held[3];
    Pose start;
  } cases[] = {
      {"yaw and t",
       {false, false, false},
       {angle + 1.0 * kDegree, {t[0] + 0.3 * th, t[1] - 0.2 * th, t[2] + 0.1 * th}}},
      {"yaw and t, the other way",
       {false, false, false},
       {angle - 1.5 * kDegree, {t[0] - 0.2 * th, t[1] + 0.3 * th, t[2] - 0.15 * th}}},
      {"yaw alone", {true, true, true}, {angle - 1.5 * kDegree, {t[0], t[1], t[2]}}},
      {"z held", {false, false, true}, {angle + 1.0 * kDegree, {t[0] - 0.3 * th, t[1], t[2]}}},
      {"x held",
       {true, false, false},
       {angle - 1.0 * kDegree, {t[0], t[1] + 0.3 * th, t[2] - 0.1 * th}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<double> matched(X.size() / 3);
    const Finish f = finish_pose(X.data(), count_of(X), Y.data(), count_of(Y), th, c.start, true,
                                 c.held, matched.data());
    expect_matching_holds(X, Y, th, f, matched);
    EXPECT_LT(f.iterations, reg::refine::kMaxIterations);
    for (int k = 0; k < 3; ++k) {
      if (c.held[k]) {
        EXPECT_EQ(f.pose.t[k], c.start.t[k]) << "axis " << k;
      }
    }
    const double t_error = std::hypot(f.pose.t[0] - t[0], f.pose.t[1] - t[1], f.pose.t[2] - t[2]);
    // Fitting the pairs point to point leaves t about a quarter of th off
    // here, and the yaw alone over 2 degrees off; what is left below comes
    // of the normals at the edges, where the nearest points span two faces.
    EXPECT_LT(t_error, 0.03 * th);
    EXPECT_LT(angle_error(f.pose.angle, angle), 0.1 * kDegree);
  }
  // An axis held at a wrong value stays there; the others still come
  // near the truth.
  const bool z_held[3] = {false, false, true};
  const Pose off{angle, {t[0] + 0.2 * th, t[1], t[2] + 0.2 * th}};
  const Finish f =
      finish_pose(X.data(), count_of(X), Y.data(), count_of(Y), th, off, true, z_held, nullptr);
  EXPECT_EQ(f.pose.t[2], off.t[2]);
  EXPECT_LT(std::hypot(f.pose.t[0] - t[0], f.pose.t[1] - t[1]), 0.03 * th);
}

// The angle, in radians, of the rotation that takes a onto b (row-major).
double rotation_error(const double a[9], const double b[9]) {
  double trace = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) trace += a[3 * r + k] * b[3 * r + k];
  }
  return std::acos(std::fmax(-1.0, std::fmin(1.0, (trace - 1.0) / 2.0)));
}

// Roll about x, then pitch about y, then yaw about z, row-major.
void rotation_rpy(double roll, double pitch, double yaw, double R[9]) {
  const double cr = std::cos(roll), sr = std::sin(roll), cp = std::cos(pitch), sp = std::sin(pitch),
               cy = std::cos(yaw), sy = std::sin(yaw);
  const double v[9] = {cy * cp,
                       cy * sp * sr - sy * cr,
                       cy * sp * cr + sy * sr,
                       sy * cp,
                       sy * sp * sr + cy * cr,
                       sy * sp * cr - cy * sr,
                       -sp,
                       cp * sr,
                       cp * cr};
  for (int k = 0; k < 9; ++k) R[k] = v[k];
}

// The room of offset samplings, Y tilted as well: from a level start (the
// yaw near, the tilt 0) the whole rotation comes back, with the tilt's
// sign; refined in yaw alone the start's tilt is kept exactly (R's third
// row, the vertical of Y seen from X), so the rotation stays the tilt
// off.
TEST(FinishRigid, TheWholeRotationComesBackFromALevelStartAndTheYawAloneKeepsTheTilt) {
  const double spacing = 0.1, th = 2 * spacing, none[3] = {0, 0, 0};
  const Points X = room(spacing, 0.0, 0.0, 0.0, none);
  const Points flat = room(spacing, 0.37, 0.61, 0.0, none);
  const struct Case {
    double roll, pitch, yaw;  // degrees
    double t[3];
  } cases[] = {
      {0.5, -0.3, 17.0, {0.4, -0.3, 0.1}},
      {-0.8, 0.6, -40.0, {-0.2, 0.5, -0.1}},
      {2.0, 1.5, 100.0, {0.1, 0.1, 0.0}},
      {-3.0, 0.0, 5.0, {0.3, 0.0, 0.05}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("roll " + std::to_string(c.roll) + ", pitch " + std::to_string(c.pitch));
    reg::refine::Rigid truth;
    rotation_rpy(c.roll * kDegree, c.pitch * kDegree, c.yaw * kDegree, truth.R);
    for (int k = 0; k < 3; ++k) truth.t[k] = c.t[k];
    Points Y(flat.size());
    for (std::size_t i = 0; i < flat.size(); i += 3) {
      for (int r = 0; r < 3; ++r) {
        Y[i + r] = truth.R[3 * r] * flat[i] + truth.R[3 * r + 1] * flat[i + 1] +
                   truth.R[3 * r + 2] * flat[i + 2] + truth.t[r];
      }
    }
    reg::refine::Rigid start;
    rotation_rpy(0.0, 0.0, (c.yaw + 0.7) * kDegree, start.R);
    const double start_t[3] = {c.t[0] + 0.2 * th, c.t[1] - 0.1 * th, c.t[2] + 0.1 * th};
    for (int k = 0; k < 3; ++k) start.t[k] = start_t[k];
    const bool free_t[3] = {false, false, false};
    std::vector<double> matched(X.size() / 3);
    const reg::refine::RigidFinish full =
        reg::refine::finish_rigid(X.data(), count_of(X), Y.data(), count_of(Y), th, start, true,
                                  true, free_t, matched.data());
    EXPECT_LT(full.iterations, reg::refine::kMaxIterations);
    // What is left (0.06 degrees; 0.23 at twice the spacing) comes of the
    // normals at the edges, where the nearest points span two faces.
    EXPECT_LT(rotation_error(full.pose.R, truth.R), 0.1 * kDegree);
    EXPECT_LT(std::hypot(full.pose.t[0] - c.t[0], full.pose.t[1] - c.t[1], full.pose.t[2] - c.t[2]),
              0.03 * th);
    double det = 0.0;
    const double* R = full.pose.R;
    det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
          R[2] * (R[3] * R[7] - R[4] * R[6]);
    EXPECT_NEAR(det, 1.0, 1e-12);
    // What it reports holds at the pose it returns: the pairs of its last
    // steps, most of them not queried again, are every point's nearest.
    const std::vector<double> d2 = refine_test::nearest2_rigid(X, Y, full.pose.R, full.pose.t);
    std::int64_t count = 0;
    double sum2 = 0.0;
    for (std::size_t i = 0; i < d2.size(); ++i) {
      const bool within = d2[i] <= th * th;
      EXPECT_EQ(matched[i], within ? 1.0 : 0.0) << "point " << i << " at d2 " << d2[i];
      count += within;
      sum2 += within ? d2[i] : 0.0;
    }
    EXPECT_EQ(full.count, count);
    EXPECT_NEAR(full.rmse, std::sqrt(sum2 / static_cast<double>(count)), 1e-12);
    EXPECT_GT(full.plane_rmse, 0.0);
    EXPECT_LT(full.plane_rmse, full.rmse);

    const reg::refine::RigidFinish yaw = reg::refine::finish_rigid(
        X.data(), count_of(X), Y.data(), count_of(Y), th, start, true, false, free_t, nullptr);
    for (int k = 6; k < 9; ++k) EXPECT_NEAR(yaw.pose.R[k], start.R[k], 1e-12);
    const double tilt = std::hypot(c.roll, c.pitch) * kDegree;
    EXPECT_GT(rotation_error(yaw.pose.R, truth.R), 0.7 * tilt);
    EXPECT_GT(yaw.plane_rmse, full.plane_rmse);
  }
  // t held where it is told, the rotation still whole.
  const bool z_held[3] = {false, false, true};
  reg::refine::Rigid start;
  rotation_rpy(0.0, 0.0, 0.5 * kDegree, start.R);
  start.t[0] = 0.05;
  start.t[1] = -0.05;
  start.t[2] = 0.0;
  reg::refine::Rigid truth;
  rotation_rpy(0.6 * kDegree, -0.4 * kDegree, 0.0, truth.R);
  Points Y(flat.size());
  for (std::size_t i = 0; i < flat.size(); i += 3) {
    for (int r = 0; r < 3; ++r) {
      Y[i + r] = truth.R[3 * r] * flat[i] + truth.R[3 * r + 1] * flat[i + 1] +
                 truth.R[3 * r + 2] * flat[i + 2];
    }
  }
  const reg::refine::RigidFinish f = reg::refine::finish_rigid(
      X.data(), count_of(X), Y.data(), count_of(Y), th, start, true, true, z_held, nullptr);
  EXPECT_EQ(f.pose.t[2], 0.0);
  EXPECT_LT(rotation_error(f.pose.R, truth.R), 0.1 * kDegree);
}

// Enough points that the queries of each pass (matching, normals) are
// shared out to several threads: the matching and the refined pose are
// still those of every point taken in turn, the fit at the start reported
// by a refinement is that of a call without one, and every result, on
// both paths, is the same bit for bit whatever the threads (0: the
// default).
// The figures of a finish besides its pose (a Finish or a RigidFinish) are
// those of another.
template <typename Fit>
void expect_same_figures(const Fit& g, const Fit& f) {
  EXPECT_EQ(g.count, f.count);
  EXPECT_EQ(g.rmse, f.rmse);
  EXPECT_EQ(g.plane_rmse, f.plane_rmse);
  EXPECT_EQ(g.start_count, f.start_count);
  EXPECT_EQ(g.start_plane_rmse, f.start_plane_rmse);
  EXPECT_EQ(g.iterations, f.iterations);
}

TEST(FinishPose, ASetLargeEnoughForThreadsMatchesAsBruteForceWhateverTheThreads) {
  const double th = 0.1;
  const refine_test::Pair pair = refine_test::make_pair(7, 9000, 0.1 * th);
  const Pose start{pair.angle + 0.004, {pair.t[0] + 0.02, pair.t[1] - 0.015, pair.t[2] + 0.01}};
  const bool none_held[3] = {false, false, false};
  const std::int64_t n = count_of(pair.X), m = count_of(pair.Y);
  Finish unrefined{};
  reg::refine::RigidFinish rigid_unrefined{};
  for (bool refine : {false, true}) {
    SCOPED_TRACE(refine ? "refined" : "at the start");
    std::vector<double> matched(pair.X.size() / 3);
    const Finish f = finish_pose(pair.X.data(), n, pair.Y.data(), m, th, start, refine, none_held,
                                 matched.data(), 1);
    expect_matching_holds(pair.X, pair.Y, th, f, matched);
    if (refine) {
      EXPECT_LT(std::fabs(std::remainder(f.pose.angle - pair.angle, 2.0 * kPi)), 0.05 * kDegree);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(f.pose.t[k], pair.t[k], 0.05 * th);
      EXPECT_EQ(f.start_count, unrefined.count);
    } else {
      unrefined = f;
    }
    reg::refine::Rigid rigid_start;
    rotation_rpy(0.3 * kDegree, -0.2 * kDegree, start.angle, rigid_start.R);
    std::copy(start.t, start.t + 3, rigid_start.t);
    std::vector<double> rigid_matched(matched.size());
    const reg::refine::RigidFinish r =
        reg::refine::finish_rigid(pair.X.data(), n, pair.Y.data(), m, th, rigid_start, refine, true,
                                  none_held, rigid_matched.data(), 1);
    if (refine) {
      EXPECT_EQ(r.start_count, rigid_unrefined.count);
      EXPECT_EQ(r.start_plane_rmse, rigid_unrefined.plane_rmse);
      EXPECT_GT(r.start_plane_rmse, r.plane_rmse);
    } else {
      rigid_unrefined = r;
    }
    for (int threads : {2, 3, 8, 0}) {
      SCOPED_TRACE("threads " + std::to_string(threads));
      std::vector<double> again(matched.size());
      const Finish g = finish_pose(pair.X.data(), n, pair.Y.data(), m, th, start, refine, none_held,
                                   again.data(), threads);
      EXPECT_EQ(g.pose.angle, f.pose.angle);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(g.pose.t[k], f.pose.t[k]);
      expect_same_figures(g, f);
      EXPECT_EQ(again, matched);
      const reg::refine::RigidFinish q =
          reg::refine::finish_rigid(pair.X.data(), n, pair.Y.data(), m, th, rigid_start, refine,
                                    true, none_held, again.data(), threads);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(q.pose.R[k], r.pose.R[k]);
      for (int k = 0; k < 3; ++k) EXPECT_EQ(q.pose.t[k], r.pose.t[k]);
      expect_same_figures(q, r);
      EXPECT_EQ(again, rigid_matched);
    }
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
    expect_matching_holds(X, Y, th, f, matched);
    for (bool yaw_only : {false, true}) {
      const Finish g = run(X, Y, th, start, true, yaw_only, &matched);
      expect_matching_holds(X, Y, th, g, matched);
    }
  }
}

// A plane of X 0.08 above one of Y, and a stray of X within th of a lone
// point of Y at the start. The plane brings X down onto Y and takes the
// stray out of reach: the refined pose is returned, with one point fewer
// than the start. Once the stray is gone, only the pairs' own small
// weight fixes the sliding along the plane: the pose does not wander off.
TEST(FinishPose, TheRefinedPoseIsReturnedThoughItMatchesFewerPoints) {
  Points X, Y;
  for (int i = 0; i < 10; ++i) {
    for (int j = 0; j < 10; ++j) {
      X.insert(X.end(), {0.1 * i, 0.1 * j, 0.08});
      Y.insert(Y.end(), {0.1 * i, 0.1 * j, 0.0});
    }
  }
  X.insert(X.end(), {5.0, 5.0, -0.05});
  Y.insert(Y.end(), {5.0, 5.0, 0.0});
  const Pose start{0.0, {0.0, 0.0, 0.0}};
  std::vector<double> matched;
  const Finish at_start = run(X, Y, 0.1, start, false, false);
  EXPECT_EQ(at_start.count, 101);
  const Finish f = run(X, Y, 0.1, start, true, false, &matched);
  expect_matching_holds(X, Y, 0.1, f, matched);
  EXPECT_GE(f.iterations, 1);
  EXPECT_EQ(f.count, 100);
  EXPECT_EQ(matched[100], 0.0);
  EXPECT_NEAR(f.pose.t[2], -0.08, 0.005);
  EXPECT_LT(std::hypot(f.pose.t[0], f.pose.t[1]), 0.01);
  EXPECT_LT(angle_error(f.pose.angle, 0.0), 0.1 * kDegree);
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

// Coordinates near the largest doubles overflow the sums of a step (the
// centre of the points, here): no step is taken, the pose stays finite,
// and what matches is still exact.
TEST(FinishPose, CoordinatesNearTheLargestDoublesGiveAFinitePose) {
  const double big = 1e308;
  const Points X = {big, 0, 0, big, 1, 0, big, 0, 1, big, 2, 2, big, -1, 3};
  for (bool yaw_only : {false, true}) {
    SCOPED_TRACE(yaw_only ? "yaw only" : "yaw and t");
    std::vector<double> matched;
    const Finish f = run(X, X, 1.0, Pose{0.0, {0.0, 0.0, 0.0}}, true, yaw_only, &matched);
    EXPECT_TRUE(std::isfinite(f.pose.angle) && std::isfinite(f.pose.t[0]) &&
                std::isfinite(f.pose.t[1]) && std::isfinite(f.pose.t[2]));
    expect_matching_holds(X, X, 1.0, f, matched);
    EXPECT_EQ(f.count, 5);
  }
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
