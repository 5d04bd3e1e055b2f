// Times the translation search alone on the searched clouds of the scenes
// of scripts/bench-register, as surnel_register sets it up by default
// (resolution th, gap 0, the runner-up sought at max(1, 5 th) or 5
// degrees), and prints what a caller sees of it (count, angle, t,
// certificate, boxes, open, runner-up) to 17 digits, so that two builds
// can be compared for speed and for sameness, with where the time went.
//   search_bench FOLDER [THREADS [SCENES]]
// FOLDER as for certificate_bench (written by bench/bench_register.m given
// a folder to dump to); SCENES: a comma-separated list of scene numbers
// (default: all).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dumped_scene.h"
#include "registration/translation_search.h"

namespace {

using namespace reg::registration;

std::set<int> scene_list(const char* text) {
  std::set<int> scenes;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) scenes.insert(std::atoi(item.c_str()));
  return scenes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_bench FOLDER [THREADS [SCENES]]\n");
    return 2;
  }
  const std::string folder = argv[1];
  const int threads = argc > 2 ? std::atoi(argv[2]) : 1;
  const std::set<int> scenes = argc > 3 ? scene_list(argv[3]) : std::set<int>{};
  const bool read =
      bench::for_each_dumped_scene(folder, "search_bench", [&](int k, bench::DumpedScene& scene) {
        if (!scenes.empty() && scenes.count(k) == 0) return;
        const std::string& name = scene.name;
        Settings& settings = scene.settings;
        settings.threads = threads;
        settings.time_limit = std::numeric_limits<double>::infinity();
        settings.runner_up_distance = std::max(1.0, 5.0 * settings.th);
        const std::vector<double>& X = scene.X;
        const std::vector<double>& Y = scene.Y;
        const auto n = static_cast<std::int64_t>(X.size() / 3);
        const auto m = static_cast<std::int64_t>(Y.size() / 3);
        settings.verbose = true;
        Progress last{};
        int lines = 0;
        const auto started = std::chrono::steady_clock::now();
        const Result r = search(
            X.data(), n, Y.data(), m, settings,
            [&](const Progress& p) {
              last = p;
              ++lines;
            },
            [] {});
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        const Profile& p = r.profile;
        std::printf("%s: %lld x %lld points, %d threads: %.3f s\n", name.c_str(),
                    static_cast<long long>(n), static_cast<long long>(m), threads, seconds);
        std::printf("  count %d angle %.17g t %.17g %.17g %.17g\n", r.count, r.angle, r.t[0],
                    r.t[1], r.t[2]);
        std::printf("  certificate %d boxes %lld open %lld runner-up %d / %d (%lld boxes)\n",
                    r.certificate, static_cast<long long>(r.boxes), static_cast<long long>(r.open),
                    r.runner_up.count, r.runner_up.bound,
                    static_cast<long long>(r.runner_up.boxes));
        std::printf("  runner-up angle %.17g t %.17g %.17g %.17g finished %d\n", r.runner_up.angle,
                    r.runner_up.t[0], r.runner_up.t[1], r.runner_up.t[2],
                    r.runner_up.finished ? 1 : 0);
        std::printf(
            "  last progress line: open %lld best %d certificate %d ruled out %.17g end %d\n",
            static_cast<long long>(last.open), last.best, last.certificate, last.ruled_out,
            last.last ? 1 : 0);
        std::printf(
            "  work %.1f s: bounds %.1f, counts %.1f, local %.1f; idle %.0f %%; runner-up %.2f s\n",
            p.busy_seconds, p.bound_seconds, p.count_seconds, p.local_seconds,
            p.round_seconds > 0 ? 100.0 * (1.0 - p.busy_seconds / p.round_seconds) : 0.0,
            r.runner_up.seconds);
        for (std::size_t level = 0; level < p.levels.size(); ++level) {
          const Level& l = p.levels[level];
          if (l.boxes == 0) continue;
          std::printf("  level %zu: %lld boxes, %lld bounded, %lld pruned, %lld ties, %lld pairs\n",
                      level, static_cast<long long>(l.boxes), static_cast<long long>(l.bounded),
                      static_cast<long long>(l.pruned), static_cast<long long>(l.ties),
                      static_cast<long long>(l.pairs));
          // Apart from the counts, so that two runs' counts compare line by line.
          std::printf("  reach <= %g th: %.1f s bounds, %.1f s counts\n",
                      std::ldexp(1.0, static_cast<int>(level)), l.bound_seconds, l.count_seconds);
        }
        std::fflush(stdout);
      });
  return read ? 0 : 1;
}
