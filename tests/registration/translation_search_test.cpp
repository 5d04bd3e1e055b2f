// The search over turn and translation on seeded scenes: the same result
// on any number of threads; a count reached at the pose returned, at least
// every cell centre's exact best, and a certificate at least every
// translation's exact best on a fine grid; the same promises when the time
// limit stops it early; progress lines and polls on the calling thread.
#include "registration/translation_search.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "../../bench/exact_baseline.h"
#include "direct_count.h"

namespace {

using reg::registration::Progress;
using reg::registration::Result;
using reg::registration::Settings;
using reg::registration::Stopped;

constexpr double kInf = std::numeric_limits<double>::infinity();

struct Scene {
  std::vector<double> x, y;
  Settings settings;
};

// Y random in a box; X most of Y turned and moved back, with noise, and a
// few strays; bounds around the true shift, an axis fixed now and then.
Scene random_scene(unsigned seed, int m) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  Settings& settings = s.settings;
  settings.th = 0.1 + 0.1 * (u(random) + 1.0);
  settings.resolution = settings.th * (0.75 + 0.25 * u(random));
  settings.time_limit = kInf;
  const double turn = 3.14159 * (u(random) + 1.0);
  const double shift[3] = {0.8 * u(random), 0.8 * u(random), 0.1 * u(random)};
  for (int j = 0; j < m; ++j) {
    const double p[3] = {3 * u(random), 3 * u(random), u(random)};
    s.y.insert(s.y.end(), p, p + 3);
    if (u(random) < 0.7) {
      const double q[3] = {p[0] - shift[0], p[1] - shift[1], p[2] - shift[2]};
      s.x.push_back(std::cos(turn) * q[0] + std::sin(turn) * q[1] + 0.2 * settings.th * u(random));
      s.x.push_back(-std::sin(turn) * q[0] + std::cos(turn) * q[1] + 0.2 * settings.th * u(random));
      s.x.push_back(q[2] + 0.2 * settings.th * u(random));
    } else {
      // A stray: a point of A's scan that B did not see.
      const double stray[3] = {3 * u(random), 3 * u(random), u(random)};
      s.x.insert(s.x.end(), stray, stray + 3);
    }
  }
  for (int k = 0; k < 3; ++k) {
    const double half = k < 2 ? 0.4 + 0.3 * (u(random) + 1.0) : 0.15;
    const double middle = shift[k] + 0.2 * u(random);
    settings.bounds[k][0] = middle - half;
    settings.bounds[k][1] = middle + half;
  }
  if (seed % 4 == 1) settings.bounds[2][0] = settings.bounds[2][1] = shift[2];
  return s;
}

Result run(const Scene& s, int threads, double time_limit = kInf) {
  Settings settings = s.settings;
  settings.threads = threads;
  settings.time_limit = time_limit;
  return reg::registration::search(
      s.x.data(), static_cast<std::int64_t>(s.x.size() / 3), s.y.data(),
      static_cast<std::int64_t>(s.y.size() / 3), settings, [](const Progress&) {}, [] {});
}

int exact_at(const Scene& s, const double t[3]) {
  std::vector<double> moved = s.y;
  for (std::size_t j = 0; j < moved.size(); ++j) moved[j] -= t[j % 3];
  return exact::maximum(s.x.data(), static_cast<long long>(s.x.size() / 3), moved.data(),
                        static_cast<long long>(moved.size() / 3), s.settings.th)
      .count;
}

int direct_count(const Scene& s, double angle, const double t[3], double reach) {
  return register_test::direct_count(s.x, s.y, angle, t, reach);
}

// The best exact count over a grid of steps per free axis across the bounds.
int best_on_grid(const Scene& s, int steps, bool centres) {
  int best = 0;
  int count[3];
  for (int k = 0; k < 3; ++k) {
    count[k] = s.settings.bounds[k][1] > s.settings.bounds[k][0] ? steps : 1;
  }
  for (int i = 0; i < count[0]; ++i) {
    for (int j = 0; j < count[1]; ++j) {
      for (int l = 0; l < count[2]; ++l) {
        const int index[3] = {i, j, l};
        double t[3];
        for (int k = 0; k < 3; ++k) {
          const double lo = s.settings.bounds[k][0];
          const double width = s.settings.bounds[k][1] - lo;
          const double at = centres || count[k] == 1
                                ? (index[k] + 0.5) / count[k]
                                : static_cast<double>(index[k]) / (count[k] - 1);
          t[k] = lo + width * at;
        }
        best = std::max(best, exact_at(s, t));
      }
    }
  }
  return best;
}

// Cells per free axis, as the search cuts the bounds.
int cells_per_axis(const Settings& settings, int axis) {
  int free_axes = 0;
  for (int k = 0; k < 3; ++k) free_axes += settings.bounds[k][1] > settings.bounds[k][0];
  const double edge = 2 * settings.resolution / std::sqrt(std::max(1, free_axes));
  return static_cast<int>(std::ceil((settings.bounds[axis][1] - settings.bounds[axis][0]) / edge));
}

void expect_same(const Result& p, const Result& q, const char* where) {
  EXPECT_EQ(p.count, q.count) << where;
  EXPECT_EQ(p.angle, q.angle) << where;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p.t[k], q.t[k]) << where;
  EXPECT_EQ(p.certificate, q.certificate) << where;
  EXPECT_EQ(p.boxes, q.boxes) << where;
  EXPECT_EQ(p.open, q.open) << where;
  EXPECT_EQ(p.flat_share, q.flat_share) << where;
  EXPECT_EQ(p.runner_up.count, q.runner_up.count) << where;
  EXPECT_EQ(p.runner_up.bound, q.runner_up.bound) << where;
  EXPECT_EQ(p.runner_up.angle, q.runner_up.angle) << where;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(p.runner_up.t[k], q.runner_up.t[k]) << where;
  EXPECT_EQ(p.runner_up.boxes, q.runner_up.boxes) << where;
}

TEST(TranslationSearch, GivesTheSameResultOnAnyNumberOfThreads) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Scene s = random_scene(seed, 150);
    s.settings.resolution /= 2;
    const Result one = run(s, 1);
    SCOPED_TRACE("seed " + std::to_string(seed));
    EXPECT_GT(one.boxes, 30);
    for (int threads : {2, 3, 8}) expect_same(one, run(s, threads), "threads");
  }
}

TEST(TranslationSearch, CountIsReachedAndCertificateTopsEveryTranslation) {
  for (unsigned seed = 10; seed < 22; ++seed) {
    const Scene s = random_scene(seed, 12 + static_cast<int>(seed));
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Result r = run(s, 3);
    EXPECT_EQ(r.stopped, Stopped::Done);
    // Exactly the count at the pose: every count is measured again there.
    EXPECT_EQ(direct_count(s, r.angle, r.t, s.settings.th), r.count);
    for (int k = 0; k < 3; ++k) {
      EXPECT_GE(r.t[k], s.settings.bounds[k][0]);
      EXPECT_LE(r.t[k], s.settings.bounds[k][1]);
    }
    EXPECT_GE(r.certificate, r.count);
    EXPECT_GE(r.certificate, best_on_grid(s, 13, false));
    // Every cell centre: when the cells are the grid's, the count tops them.
    const int cells = cells_per_axis(s.settings, 0);
    if (cells == cells_per_axis(s.settings, 1) &&
        (s.settings.bounds[2][0] == s.settings.bounds[2][1] ||
         cells == cells_per_axis(s.settings, 2))) {
      EXPECT_GE(r.count, best_on_grid(s, cells, true));
    }
  }
}

double turn_between(double p, double q) {
  const double d = std::remainder(p - q, 2 * M_PI);
  return std::fabs(d);
}

// The runner-up against brute force: its count reached at a pose away from
// the answer (by the distance or the turn), and its bound at least every
// translation's exact best on a grid away from the answer and every turn
// sampled away from the answer's near it. On a scene whose B holds A's
// points twice, 0.6 apart, the runner-up matches as many as the answer.
TEST(TranslationSearch, RunnerUpIsReachedAwayFromTheAnswerAndItsBoundTopsEveryPoseThere) {
  for (unsigned seed = 30; seed < 40; ++seed) {
    Scene s = random_scene(seed, 14 + static_cast<int>(seed) % 8);
    const bool twice = seed % 2 == 0;
    if (twice) {
      const std::vector<double> y = s.y;
      for (std::size_t j = 0; j < y.size(); j += 3) {
        const double copy[3] = {y[j] + 0.6, y[j + 1], y[j + 2]};
        s.y.insert(s.y.end(), copy, copy + 3);
      }
      s.settings.bounds[0][0] -= 0.7;
      s.settings.bounds[0][1] += 0.7;
    }
    s.settings.runner_up_distance = 0.3;
    s.settings.runner_up_turn = 0.2;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Result r = run(s, 3);
    const auto& u = r.runner_up;
    EXPECT_GE(u.bound, u.count);
    EXPECT_LE(u.bound, r.certificate);
    const double reach = s.settings.th * (1 + 1e-9);
    if (u.count > 0) {
      const double away = std::hypot(u.t[0] - r.t[0], u.t[1] - r.t[1], u.t[2] - r.t[2]);
      EXPECT_TRUE(away >= 0.3 || turn_between(u.angle, r.angle) >= 0.2);
      EXPECT_GE(direct_count(s, u.angle, u.t, reach), u.count);
    }
    if (twice) {
      EXPECT_GE(u.bound, r.count) << "a copy of the answer 0.6 away";
    }
    const int steps = 11;
    for (int i = 0; i < steps; ++i) {
      for (int j = 0; j < steps; ++j) {
        for (int l = 0; l < 3; ++l) {
          const int index[3] = {i, j, l};
          const int count[3] = {steps, steps, 3};
          double t[3];
          for (int k = 0; k < 3; ++k) {
            const double lo = s.settings.bounds[k][0];
            t[k] = lo + (s.settings.bounds[k][1] - lo) * index[k] / (count[k] - 1);
          }
          if (std::hypot(t[0] - r.t[0], t[1] - r.t[1], t[2] - r.t[2]) >= 0.3) {
            EXPECT_LE(exact_at(s, t), u.bound) << "at " << t[0] << ", " << t[1] << ", " << t[2];
          } else {
            for (int q = 0; q < 48; ++q) {
              const double angle = r.angle + 0.2 + (2 * M_PI - 0.4) * q / 47.0;
              EXPECT_LE(direct_count(s, angle, t, s.settings.th), u.bound)
                  << "turned " << angle << " at " << t[0] << ", " << t[1] << ", " << t[2];
            }
          }
        }
      }
    }
  }
}

TEST(TranslationSearch, StoppedByTheClockItKeepsItsPromises) {
  for (unsigned seed = 30; seed < 34; ++seed) {
    Scene s = random_scene(seed, 60);
    s.settings.resolution /= 3;
    SCOPED_TRACE("seed " + std::to_string(seed));
    const int truth = best_on_grid(s, 17, false);
    for (double limit : {0.0, 0.003}) {
      const Result r = run(s, 2, limit);
      if (limit == 0.0) {
        EXPECT_EQ(r.stopped, Stopped::TimeLimit);
      }
      EXPECT_GE(direct_count(s, r.angle, r.t, s.settings.th * (1 + 1e-9)), r.count);
      EXPECT_GE(r.certificate, truth) << "limit " << limit;
      if (r.stopped == Stopped::TimeLimit) {
        EXPECT_GT(r.open, 0);
      }
    }
  }
}

// Bounds of one translation: one box, its best turn counted by the
// rotation engine and its bound that best turn's, up to the rounding of
// the sets' ends.
TEST(TranslationSearch, AtOneTranslationItIsTheExactBestTurnThere) {
  for (unsigned seed = 50; seed < 62; ++seed) {
    Scene s = random_scene(seed, 20 + 3 * static_cast<int>(seed % 7));
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    double t[3];
    for (int k = 0; k < 3; ++k) {
      t[k] = 0.5 * (s.settings.bounds[k][0] + s.settings.bounds[k][1]) + 0.05 * u(random);
      s.settings.bounds[k][0] = s.settings.bounds[k][1] = t[k];
    }
    SCOPED_TRACE("seed " + std::to_string(seed));
    const Result r = run(s, 2);
    const int truth = exact_at(s, t);
    EXPECT_EQ(r.count, truth);
    EXPECT_EQ(direct_count(s, r.angle, t, s.settings.th), r.count);
    EXPECT_GE(r.certificate, r.count);
    EXPECT_LE(r.certificate, r.count + 1);
    EXPECT_EQ(r.boxes, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(r.t[k], t[k]);
  }
}

// best + gap once overflowed an int for gaps near 2^31 - 1 (the sanitizer
// build catches that); any gap of at least n prunes alike.
TEST(TranslationSearch, AnyGapAtLeastTheCountOfAGivesOneResult) {
  Scene s = random_scene(41, 40);
  const int n = static_cast<int>(s.x.size() / 3);
  s.settings.gap = n;
  const Result at_n = run(s, 2);
  EXPECT_EQ(at_n.certificate, n);
  for (int gap : {2147483647, 2147483646, 1 << 30}) {
    s.settings.gap = gap;
    SCOPED_TRACE("gap " + std::to_string(gap));
    expect_same(at_n, run(s, 2), "gap");
  }
}

TEST(TranslationSearch, EmptyCloudsGiveNothingAtTheCentreOfTheBounds) {
  Scene s = random_scene(40, 20);
  s.x.clear();
  const Result r = run(s, 2);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.angle, 0.0);
  EXPECT_EQ(r.certificate, 0);
  EXPECT_EQ(r.t[0], (s.settings.bounds[0][0] + s.settings.bounds[0][1]) / 2);
}

// Finite points so far out that their differences overflow a double match
// nothing and must not upset the bands, grids or turns of the rest.
TEST(TranslationSearch, PointsAtTheEdgeOfTheDoublesChangeNothing) {
  const Scene s = random_scene(43, 40);
  const Result plain = run(s, 2);
  Scene far = s;
  const double big = 1.7e308;
  for (const double p : {big, -big}) {
    const double up[3] = {0.5, -0.25, p};
    const double out[3] = {p, -p, 0.0};
    far.x.insert(far.x.end(), up, up + 3);
    far.y.insert(far.y.end(), up, up + 3);
    far.y.insert(far.y.end(), out, out + 3);
  }
  const Result r = run(far, 2);
  EXPECT_EQ(r.count, plain.count);
  EXPECT_EQ(r.angle, plain.angle);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(r.t[k], plain.t[k]);
}

TEST(TranslationSearch, ReportsAndPollsOnTheCallingThreadOnly) {
  // A scene whose certificate the cuts below the floor lower.
  Scene s = random_scene(2, 200);
  s.settings.verbose = true;
  s.settings.threads = 4;
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<Progress> lines;
  int polls = 0;
  bool elsewhere = false;
  const Result r = reg::registration::search(
      s.x.data(), static_cast<std::int64_t>(s.x.size() / 3), s.y.data(),
      static_cast<std::int64_t>(s.y.size() / 3), s.settings,
      [&](const Progress& p) {
        elsewhere |= std::this_thread::get_id() != caller;
        lines.push_back(p);
        EXPECT_GE(p.ruled_out, 0.0);
        EXPECT_LE(p.ruled_out, 1.0);
      },
      [&] {
        elsewhere |= std::this_thread::get_id() != caller;
        ++polls;
      });
  EXPECT_FALSE(elsewhere);
  ASSERT_GE(lines.size(), 1u);
  // The line of the end comes once, last, after the certificate's cuts
  // (the runner-up, sought after them or beside them, prints none).
  for (std::size_t q = 0; q + 1 < lines.size(); ++q) EXPECT_FALSE(lines[q].last) << "line " << q;
  EXPECT_TRUE(lines.back().last);
  ASSERT_FALSE(r.open_cells.empty());
  EXPECT_LT(r.certificate, r.open_cells[0].ub) << "the cuts no longer lower the certificate here";
  EXPECT_EQ(lines.back().best, r.count);
  EXPECT_EQ(lines.back().certificate, r.certificate);
  EXPECT_GT(polls, 0);
  EXPECT_GT(r.count, 0);
}

}  // namespace
