// What finishing a pose costs and what it gains, on two pairs of about
// 10^5 points per scan with a known turn and no translation: the
// terrestrial pair of scene.h (rays on a jittered grid, its own threshold)
// and the courtyard pair of courtyard.h at 2000 x 50 rays (the same ray
// grid in both scans, th 0.02 m). Per pair:
//   - the exact yaw-only search (plain), its time and its angle's error;
//   - matching alone at the search's angle (finish_pose without refinement);
//   - the yaw refined from the search's angle (as surnel_align does);
//   - yaw and translation refined from the search's angle and a start off
//     by (0.4, -0.3, 0.2) th (a translation search's cell centre).
// Each timing is the least of R runs (default 3), all in this process.
//   refine_bench [R]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "courtyard.h"
#include "imp_surnel.h"
#include "refine/finish_pose.h"
#include "scene.h"

namespace {

double least_seconds(int repeat, const std::function<void()>& work) {
  double best = INFINITY;
  for (int r = 0; r < repeat; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::fmin(
        best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

double angle_error(double a, double b) { return std::fabs(std::remainder(a - b, 2.0 * M_PI)); }

// One scene: the search, then the three ways of finishing its pose.
void run_scene(const char* name, std::vector<double>& Xv, std::vector<double>& Yv,
               double true_angle, double th, int repeat) {
  const std::int64_t n = static_cast<std::int64_t>(Xv.size() / 3);
  const std::int64_t m = static_cast<std::int64_t>(Yv.size() / 3);
  const double* X = Xv.data();
  const double* Y = Yv.data();
  std::printf("%s: %lld and %lld points, true turn %.4f rad, no translation, th %.4f m\n", name,
              static_cast<long long>(n), static_cast<long long>(m), true_angle, th);

  int count = 0;
  double angle = 0.0;
  const double search_s = least_seconds(repeat, [&] {
    // The points belong to the vectors.
    const reg::Matrix3X XM(reg::Matrix3X::Borrowed{}, Xv.data(), n);
    const reg::Matrix3X YM(reg::Matrix3X::Borrowed{}, Yv.data(), m);
    count = reg::search::surnel(XM, YM, th, 0, 0, angle);
  });

  using reg::refine::Finish;
  using reg::refine::Pose;
  std::vector<double> matched(static_cast<std::size_t>(n));
  const Pose found{angle, {0.0, 0.0, 0.0}};
  const Pose off{angle, {0.4 * th, -0.3 * th, 0.2 * th}};
  Finish at_search{}, yaw{}, at_off{}, full{};
  const double match_s = least_seconds(repeat, [&] {
    at_search = reg::refine::finish_pose(X, n, Y, m, th, found, false, true, matched.data());
  });
  const double yaw_s = least_seconds(repeat, [&] {
    yaw = reg::refine::finish_pose(X, n, Y, m, th, found, true, true, matched.data());
  });
  at_off = reg::refine::finish_pose(X, n, Y, m, th, off, false, false, nullptr);
  const double full_s = least_seconds(repeat, [&] {
    full = reg::refine::finish_pose(X, n, Y, m, th, off, true, false, matched.data());
  });

  const double deg = 180.0 / M_PI;
  const double search_error = angle_error(angle, true_angle);
  std::printf("  search (plain, exact):  %.3f s, count %d, angle error %.5f deg\n", search_s, count,
              search_error * deg);
  std::printf("  matching at its angle:  %.3f s (%.3f x the search), count %lld, rmse %.2f mm\n",
              match_s, match_s / search_s, static_cast<long long>(at_search.count),
              1e3 * at_search.rmse);
  std::printf(
      "  yaw refined:            %.3f s (%.3f x the search), %d steps, count %lld, rmse %.2f mm, "
      "angle error %.5f deg\n",
      yaw_s, yaw_s / search_s, yaw.iterations, static_cast<long long>(yaw.count), 1e3 * yaw.rmse,
      angle_error(yaw.pose.angle, true_angle) * deg);
  const double t_off = std::hypot(off.t[0], off.t[1], off.t[2]);
  const double t_err = std::hypot(full.pose.t[0], full.pose.t[1], full.pose.t[2]);
  std::printf(
      "  yaw and t refined:      %.3f s (%.3f x the search), %d steps, from t %.2f mm off "
      "(count %lld) to %.2f mm off (%.3f th, count %lld), angle error %.5f deg\n",
      full_s, full_s / search_s, full.iterations, 1e3 * t_off, static_cast<long long>(at_off.count),
      1e3 * t_err, t_err / th, static_cast<long long>(full.count),
      angle_error(full.pose.angle, true_angle) * deg);
}

}  // namespace

int main(int argc, char** argv) {
  const int repeat = argc > 1 ? std::atoi(argv[1]) : 3;
  if (repeat < 1) {
    std::fprintf(stderr, "usage: %s [REPEAT >= 1]\n", argv[0]);
    return 2;
  }
  {
    scene::Pair pair = scene::make_pair(100000, 1);
    run_scene("terrestrial 10^5 (jittered rays, seed 1)", pair.X, pair.Y, pair.angle,
              pair.threshold, repeat);
  }
  {
    courtyard::Pair pair = courtyard::make_pair(courtyard::Grid{2000, 50});
    run_scene("courtyard 2000x50 (the same ray grid in both scans, shifted by 0.37 of a step)",
              pair.X, pair.Y, pair.angle, 0.02, repeat);
  }
  return 0;
}
