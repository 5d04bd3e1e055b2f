// Whole-call benchmark of the rotation search on synthetic scan pairs.
//
// Scenes: the terrestrial pair of scene.h (n points per scan) and the
// courtyard pair of courtyard.h (azimuths x elevations rays per scan), each
// in scan order and with the columns of both scans shuffled. For every
// scene, order and flag a fresh child process times
//   - the whole call, reg::search::surnel (flag 0) or surnel_ml (flag 1),
//     and reads its own peak memory;
//   - the same call in its two steps: ArcEvaluator::sweep() and the branch
//     and bound (bnb_search_table or bnb_search_ml_table), apart.
// Another child runs the exact baseline of exact_baseline.h, which shares
// no code with the extension; every count is checked against its maximum
// and the program exits non-zero when one differs. A third times the arc
// floor of arc_floor.h: one pass computing the arc of every candidate pair,
// storing nothing, sharing no code with either.
//
// Usage: surnel_bench [--terrestrial N,N,...|none] [--courtyard AxE,...|none]
//                     [--courtyard-th T] [--flags 0,1] [--orders scan,shuffled]
//                     [--repeat R] [--seed S] [--large]
// --large: the 10^6 courtyard (8000x150 rays), both flags, scan order,
// once; options after it change that (e.g. --large --flags 1).
// Linux only (fork, /proc/self/status, /proc/self/clear_refs).

#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arc/surnel_evaluator.h"
#include "arc_floor.h"
#include "courtyard.h"
#include "exact_baseline.h"
#include "imp_surnel.h"
#include "scene.h"
#include "search/bnb_search.h"

namespace {

using Region = reg::search::RotationSearchSpaceRegion1DOF;
using Clock = std::chrono::steady_clock;

// One full turn: the range measure_call searches and the period angle_error_deg folds by.
constexpr double kTwoPi = 6.283185307179586;
// Scenes of at least this many points run once whatever --repeat says.
constexpr long long kLarge = 500000;

// The steady clock never steps backwards, so a change of the system time during a run cannot spoil
// a figure.
double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One field of /proc/self/status in bytes, -1 when missing.
long long status_bytes(const char* field) {
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return -1;
  char line[256];
  long long bytes = -1;
  const std::size_t length = std::strlen(field);
  while (std::fgets(line, sizeof line, status) != nullptr) {
    // The colon must follow the name at once, so a name that is only the beginning of a longer
    // field does not match. atoll skips the blanks and stops at the unit: "VmRSS:   2048 kB" gives
    // 2048 * 1024 = 2097152 bytes.
    if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
      bytes = std::atoll(line + length + 1) * 1024;
      break;
    }
  }
  std::fclose(status);
  return bytes;
}

// Returns freed heap to the system and restarts the high-water mark at the
// present resident size, which it returns: the peak read later, minus
// this, is what happened in between.
long long start_peak() {
  // Must come before the resident size is read. Freed pages still held by the heap would count as
  // resident, and a call that reused them would show a smaller peak than it needs.
  malloc_trim(0);
  FILE* clear = std::fopen("/proc/self/clear_refs", "w");
  // If the file cannot be opened the mark is not restarted, and VmHWM goes on covering everything
  // since the process began.
  if (clear != nullptr) {
    std::fputs("5", clear);
    std::fclose(clear);
  }
  return status_bytes("VmRSS");
}

// Angle difference folded into [0, pi], in degrees.
double angle_error_deg(double angle, double truth) {
  // fmod keeps the sign of its first argument, so d starts in (-2 pi, 2 pi); the next two lines
  // bring it to [0, 2 pi) and then to the shorter way round. For angle 0.1 and truth 6.2: -6.1,
  // then 0.183 rad, so 10.5 degrees and not 349.5.
  double d = std::fmod(angle - truth, kTwoPi);
  if (d < 0) d += kTwoPi;
  if (d > kTwoPi / 2) d = kTwoPi - d;
  return d * 360.0 / kTwoPi;
}

// One pair of clouds in one column order. X and Y hold x, y, z per point one after another, which
// is why the point counts are a third of the sizes.
struct Scene {
  std::string name;   // names the scene in every table
  std::string order;  // "scan" or "shuffled"
  std::vector<double> X, Y;
  double th = 0.0;
  double angle = 0.0;  // the known turn
  long long n() const { return static_cast<long long>(X.size() / 3); }
  long long m() const { return static_cast<long long>(Y.size() / 3); }
};

// Fisher-Yates over the columns of a 3 x n array.
void shuffle_columns(std::vector<double>& P, std::mt19937_64& random) {
  // Position i - 1 is swapped with a j in [0, i - 1], itself included, and whole columns move so
  // that points stay intact. The generator's output is fixed by the standard and the remainder is
  // plain arithmetic, so a seed gives the same order with every standard library, which
  // std::shuffle does not promise.
  const std::size_t n = P.size() / 3;
  for (std::size_t i = n; i > 1; --i) {
    const std::size_t j = static_cast<std::size_t>(random() % i);
    for (int c = 0; c < 3; ++c) std::swap(P[3 * (i - 1) + c], P[3 * j + c]);
  }
}

// A child's answer, read back through a pipe.
struct Call {
  // Set by in_child once the work has returned, not by the measuring functions. The struct crosses
  // the pipe as raw bytes, so it must stay free of pointers, strings and vectors; the same holds
  // for Baseline and Floor.
  int ok;
  // entry_s is the whole call, the other two its steps run separately afterwards. They need not
  // add up to entry_s: building the evaluator, for one, is in neither step's time.
  double entry_s, sweep_s, search_s;
  long long peak;  // bytes the whole call added to the resident high-water mark
  // entry_count and entry_angle come from the whole call, count and angle from the two steps; the
  // checks at the end of main compare the two pairs.
  int entry_count, count, sets;
  double entry_angle, angle;
};

// The exact baseline's answer. Its count is what the searches are checked against, and its
// intervals are the divisor of the "B / interval" column.
struct Baseline {
  int ok;
  double seconds;
  long long peak;
  int count;
  double angle;
  long long sets, intervals;
};

// The arc floor's answer. It has no peak, since the pass stores nothing.
struct Floor {
  int ok;
  double seconds;
  long long pairs, arcs;
  double checksum;
};

// Runs work in a forked child and copies its Result back through a pipe, so that memory and heap
// state left by one measurement cannot affect the next. Result must be trivially copyable and have
// an int member ok. Returns true only when the whole struct arrived, the child exited with 0 and
// ok is set; the parent waits, so children run one at a time.
template <class Result, class Work>
bool in_child(Work work, Result& result) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  // Text still buffered at the fork would exist in both processes and be printed twice, as the
  // child flushes its stdout too.
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    dup2(2, 1);  // the search's progress lines go to stderr, away from the tables
    Result r;
    // Clears ok, so that a work that throws is reported as failed, and the padding bytes, which
    // are written to the pipe with the rest.
    std::memset(&r, 0, sizeof r);
    try {
      work(r);
      r.ok = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    // Needed because _exit does not flush stdio. _exit in turn keeps the child from running the
    // exit handlers and static destructors it inherited from the parent.
    std::fflush(stdout);
    // The struct is far smaller than a pipe's buffer, so the write does not have to wait for the
    // parent to read.
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) && r.ok ? 0 : 1);
  }
  // While the parent held its own copy of the write end, a child that died without writing would
  // never produce an end of file, and the read below would block for ever.
  close(fds[1]);
  std::memset(&result, 0, sizeof result);
  std::size_t got = 0;
  // A read may deliver fewer bytes than asked for, so it is repeated until the struct is full. End
  // of file or an error leaves got short, which the return line turns into a failure.
  while (got < sizeof result) {
    const ssize_t k = read(fds[0], reinterpret_cast<char*>(&result) + got, sizeof result - got);
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  close(fds[0]);
  int status = 0;
  // Reaps the child, so none remains as a zombie over the many rounds.
  waitpid(pid, &status, 0);
  return got == sizeof result && WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.ok;
}

// Lends caller-owned doubles to the library the way the gateway lends it
// the host's arrays.
struct Lent {
  // The vector must outlive this object and must not be resized meanwhile, as a reallocation would
  // move the points.
  reg::Matrix3X m;
  explicit Lent(std::vector<double>& v)
      : m(reg::Matrix3X::Borrowed{}, v.data(), static_cast<std::int64_t>(v.size() / 3)) {}
};

// The zeros are the lower bound and the gap named in the report's header; the steps in
// measure_call must use the same values for their results to be comparable.
int entry_call(bool match_lists, const reg::Matrix3X& X, const reg::Matrix3X& Y, double th,
               double& angle) {
  return match_lists ? reg::search::surnel_ml(X, Y, th, 0, 0, angle)
                     : reg::search::surnel(X, Y, th, 0, 0, angle);
}

// Measures the whole call first, then repeats it as sweep and search. The order matters for the
// peak, which must be read before the steps allocate anything.
void measure_call(bool match_lists, Scene& s, Call& r) {
  Lent X(s.X), Y(s.Y);
  const long long resident = start_peak();
  Clock::time_point start = Clock::now();
  r.entry_count = entry_call(match_lists, X.m, Y.m, s.th, r.entry_angle);
  r.entry_s = seconds_since(start);
  r.peak = status_bytes("VmHWM") - resident;

  // The evaluator takes a threshold per point of X; here they are all th, as in the whole call.
  reg::Vector thresholds(X.m.n);
  std::fill(thresholds.data, thresholds.data + thresholds.n, s.th);
  std::unique_ptr<reg::arc::ArcEvaluator> evaluator(
      new reg::arc::ArcEvaluator(X.m, Y.m, thresholds));
  // The clock starts after the evaluator has been built, so sweep_s covers the sweep alone.
  start = Clock::now();
  evaluator->sweep();
  r.sweep_s = seconds_since(start);
  r.sets = evaluator->size();
  // Goes in as the full turn and comes back as the region the search settled on.
  Region region{0.0, kTwoPi};
  const int buckets = reg::search::bucket_hint(X.m.n);
  start = Clock::now();
  r.count = match_lists
                ? reg::search::bnb_search_ml_table<Region, 2>(*evaluator, 0, 0, buckets, region)
                : reg::search::bnb_search_table<Region, 2>(*evaluator, 0, 0, buckets, region);
  r.search_s = seconds_since(start);
  // The midpoint of the final region. main compares it with the whole call's angle by plain
  // inequality, so even a formula that rounds differently would be reported as a failure.
  r.angle = (region.lw + region.up) * 0.5;
}

// Takes the peak in the same way as measure_call, so that the two memory columns can be compared.
void measure_baseline(Scene& s, Baseline& r) {
  const long long resident = start_peak();
  const Clock::time_point start = Clock::now();
  const exact::Result e = exact::maximum(s.X.data(), s.n(), s.Y.data(), s.m(), s.th);
  r.seconds = seconds_since(start);
  r.peak = status_bytes("VmHWM") - resident;
  r.count = e.count;
  r.angle = e.angle;
  r.sets = e.sets;
  r.intervals = e.intervals;
}

void measure_floor(Scene& s, Floor& r) {
  const Clock::time_point start = Clock::now();
  const arc_floor::Result f = arc_floor::pass(s.X.data(), s.n(), s.Y.data(), s.m(), s.th);
  r.seconds = seconds_since(start);
  r.pairs = f.pairs;
  r.arcs = f.arcs;
  r.checksum = f.checksum;
}

// The loop also visits the terminating zero, which is what stores the last item. Empty items and
// "none" are dropped: "10000,,none" gives just "10000", and "none" alone an empty list.
std::vector<std::string> split_list(const char* text) {
  std::vector<std::string> items;
  std::string item;
  for (const char* p = text;; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!item.empty() && item != "none") items.push_back(item);
      item.clear();
      if (*p == '\0') break;
    } else {
      item += *p;
    }
  }
  return items;
}

bool parse_grid(const std::string& text, courtyard::Grid& grid) {
  long long a = 0, e = 0;
  char extra = 0;
  // The extra %c catches trailing text: "900x16" converts two fields and is accepted, "900x16k"
  // converts three and is refused. On refusal grid is left as it was.
  if (std::sscanf(text.c_str(), "%lldx%lld%c", &a, &e, &extra) != 2 || a <= 0 || e <= 0) {
    return false;
  }
  grid.azimuths = a;
  grid.elevations = e;
  return true;
}

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

// The least of the rounds, for every timed figure and the peak.
void keep_least(Call& best, const Call& now, int round) {
  // The stored record starts as zeros, which no later time could undercut, so the first round is
  // copied whole. After that each figure takes its own least, so one row may mix rounds; counts,
  // sets and angles stay those of the first.
  if (round == 0) {
    best = now;
    return;
  }
  best.entry_s = std::min(best.entry_s, now.entry_s);
  best.sweep_s = std::min(best.sweep_s, now.sweep_s);
  best.search_s = std::min(best.search_s, now.search_s);
  best.peak = std::min(best.peak, now.peak);
}

// Printed at the start and the end, so that a reader can tell whether the machine was busy. The
// trailing newline is cut so that the text fits inside a sentence.
std::string load_average() {
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "?";
  char text[128] = {0};
  if (std::fgets(text, sizeof text, f) == nullptr) text[0] = 0;
  std::fclose(f);
  std::string s(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// Returns 2 so that main can return it directly; 1 stands for a child that did not complete or a
// failed check.
int usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--terrestrial N,N,...|none] [--courtyard AxE,...|none] "
               "[--courtyard-th T] [--flags 0,1] [--orders scan,shuffled] [--repeat R] "
               "[--seed S] [--large]\n",
               program);
  return 2;
}

}  // namespace

// Reads the options, builds all scenes, then measures round by round in child processes, keeping
// the least figures, and finally prints the tables and checks the counts. Progress goes to stderr,
// so stdout holds just the report.
int main(int argc, char** argv) {
  std::vector<long long> terrestrial{10000, 100000};
  std::vector<courtyard::Grid> grids{{900, 16}, {2000, 50}};
  double courtyard_th = 0.01;
  std::vector<int> flags{0, 1};
  std::vector<std::string> orders{"scan", "shuffled"};
  int repeats = 3;
  std::uint64_t seed = 2024;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that needs a value but comes last matches no branch below and ends in the usage
    // text.
    const bool has_value = i + 1 < argc;
    if (arg == "--terrestrial" && has_value) {
      // A given list replaces the default instead of adding to it, and "none" leaves it empty,
      // which drops this kind of scene.
      terrestrial.clear();
      for (const std::string& item : split_list(argv[++i])) {
        const long long n = std::atoll(item.c_str());
        if (n <= 0) return usage(argv[0]);
        terrestrial.push_back(n);
      }
    } else if (arg == "--courtyard" && has_value) {
      grids.clear();
      for (const std::string& item : split_list(argv[++i])) {
        courtyard::Grid grid;
        if (!parse_grid(item, grid)) return usage(argv[0]);
        grids.push_back(grid);
      }
    } else if (arg == "--courtyard-th" && has_value) {
      courtyard_th = std::atof(argv[++i]);
    } else if (arg == "--flags" && has_value) {
      flags.clear();
      for (const std::string& item : split_list(argv[++i])) {
        if (item != "0" && item != "1") return usage(argv[0]);
        flags.push_back(item == "1");
      }
    } else if (arg == "--orders" && has_value) {
      orders = split_list(argv[++i]);
      for (const std::string& o : orders) {
        if (o != "scan" && o != "shuffled") return usage(argv[0]);
      }
    } else if (arg == "--repeat" && has_value) {
      // atoi gives 0 for text that is no number, so such a value means one round.
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--seed" && has_value) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--large") {
      // Options are applied from left to right, so this overwrites scene, flag and order lists
      // given before it. The threshold, seed and repeat count are kept, but the scene's size
      // limits it to one round through kLarge.
      terrestrial.clear();
      grids.assign(1, courtyard::Grid{8000, 150});
      flags.assign({0, 1});
      orders.assign(1, "scan");
    } else {
      return usage(argv[0]);
    }
  }
  if (flags.empty() || orders.empty() || (terrestrial.empty() && grids.empty())) {
    return usage(argv[0]);
  }

  std::printf(
      "surnel whole-call benchmark: %ld cores online, one thread used; terrestrial seed %" PRIu64
      ", shuffle seed %" PRIu64 "; load average at start %s\n",
      sysconf(_SC_NPROCESSORS_ONLN), seed, seed + 7, load_average().c_str());
  std::printf(
      "Every call: lwbnd 0, gap 0. Times are the least of %d rounds (scenes of %lld points or "
      "more: one).\n\n",
      repeats, kLarge);

  // Scenes, built before any child so that every child inherits them.
  std::vector<Scene> scenes;
  const auto add_orders = [&](Scene base) {
    // Seeded per scene: a scene's shuffle does not depend on the others run.
    std::mt19937_64 shuffler(seed + 7);
    for (const std::string& order : orders) {
      // Each order starts from its own copy of the scan-order clouds. X and Y then draw from one
      // generator in turn, so they get different permutations and equal indices do not mark
      // matching points.
      Scene s = base;
      s.order = order;
      if (order == "shuffled") {
        shuffle_columns(s.X, shuffler);
        shuffle_columns(s.Y, shuffler);
      }
      scenes.push_back(std::move(s));
    }
  };
  for (long long n : terrestrial) {
    const Clock::time_point start = Clock::now();
    scene::Pair pair = scene::make_pair(n, seed);
    Scene s;
    // The name leaves the order out: scan_of finds a scene's scan-order twin by equal names.
    s.name = "terrestrial n=" + std::to_string(n);
    s.X = std::move(pair.X);
    s.Y = std::move(pair.Y);
    s.th = pair.threshold;
    s.angle = pair.angle;
    std::fprintf(stderr, "%s: built in %.2f s\n", s.name.c_str(), seconds_since(start));
    add_orders(std::move(s));
  }
  for (const courtyard::Grid& grid : grids) {
    const Clock::time_point start = Clock::now();
    courtyard::Pair pair = courtyard::make_pair(grid);
    Scene s;
    s.name = "courtyard " + std::to_string(grid.azimuths) + "x" + std::to_string(grid.elevations);
    s.X = std::move(pair.X);
    s.Y = std::move(pair.Y);
    // All courtyard scenes share the threshold from the command line, while a terrestrial scene
    // brings its own, derived from its point spacing.
    s.th = courtyard_th;
    s.angle = pair.angle;
    std::fprintf(stderr, "%s: built in %.2f s\n", s.name.c_str(), seconds_since(start));
    add_orders(std::move(s));
  }

  // A small call in every child first faults in the code a fork leaves
  // unmapped, so the peak read afterwards is the measured call's own.
  scene::Pair warm_pair = scene::make_pair(200, seed + 1);
  Scene warm;
  warm.X = warm_pair.X;
  warm.Y = warm_pair.Y;
  warm.th = warm_pair.threshold;
  // Runs all the measuring functions whatever the child is about to measure. Its own memory does
  // not count, because the measurement that follows restarts the peak.
  const auto warm_up = [&warm]() {
    Call ignored;
    measure_call(false, warm, ignored);
    measure_call(true, warm, ignored);
    Baseline unused;
    measure_baseline(warm, unused);
    Floor unfloored;
    measure_floor(warm, unfloored);
  };
  // Heap freed while building the scenes is given back once here, before the forks, so that the
  // children do not inherit it.
  malloc_trim(0);

  // These three run parallel to scenes, and the inner vectors of calls parallel to flags.
  std::vector<Baseline> baselines(scenes.size());
  std::vector<Floor> floors(scenes.size());
  std::vector<std::vector<Call>> calls(scenes.size(), std::vector<Call>(flags.size()));
  // Rounds are the outer loop, so the repeats of one scene lie apart in time and a short burst of
  // other load does not hit all of them.
  for (int round = 0; round < repeats; ++round) {
    for (std::size_t k = 0; k < scenes.size(); ++k) {
      Scene& s = scenes[k];
      if (round > 0 && s.n() >= kLarge) continue;
      Baseline b;
      if (!in_child(
              [&](Baseline& out) {
                warm_up();
                measure_baseline(s, out);
              },
              b)) {
        std::fprintf(stderr, "FAIL: %s, %s order: the exact baseline did not complete\n",
                     s.name.c_str(), s.order.c_str());
        return 1;
      }
      if (round == 0) {
        baselines[k] = b;
      } else {
        // The least time and the least peak may come from different rounds; the count, angle and
        // sizes stay those of the first.
        baselines[k].seconds = std::min(baselines[k].seconds, b.seconds);
        baselines[k].peak = std::min(baselines[k].peak, b.peak);
      }
      std::fprintf(stderr, "round %d, %s, %s order: exact %.3f s, count %d\n", round + 1,
                   s.name.c_str(), s.order.c_str(), b.seconds, b.count);
      Floor fl;
      if (!in_child(
              [&](Floor& out) {
                warm_up();
                measure_floor(s, out);
              },
              fl)) {
        std::fprintf(stderr, "FAIL: %s, %s order: the arc floor did not complete\n", s.name.c_str(),
                     s.order.c_str());
        return 1;
      }
      // The first round must be stored unconditionally, since no time is below the initial zero.
      // Later the whole record of the fastest pass is kept.
      if (round == 0 || fl.seconds < floors[k].seconds) floors[k] = fl;
      std::fprintf(stderr, "round %d, %s, %s order: arc floor %.3f s, %lld arcs\n", round + 1,
                   s.name.c_str(), s.order.c_str(), fl.seconds, fl.arcs);
      for (std::size_t f = 0; f < flags.size(); ++f) {
        Call c;
        if (!in_child(
                [&](Call& out) {
                  warm_up();
                  measure_call(flags[f] != 0, s, out);
                },
                c)) {
          std::fprintf(stderr, "FAIL: %s, %s order, flag %d: the call did not complete\n",
                       s.name.c_str(), s.order.c_str(), flags[f]);
          return 1;
        }
        keep_least(calls[k][f], c, round);
        std::fprintf(stderr,
                     "round %d, %s, %s order, flag %d: call %.3f s (sweep %.3f s, search %.3f s), "
                     "peak %.1f MiB, count %d\n",
                     round + 1, s.name.c_str(), s.order.c_str(), flags[f], c.entry_s, c.sweep_s,
                     c.search_s, mib(static_cast<double>(c.peak)), c.entry_count);
      }
    }
  }

  std::printf("Scenes:\n\n");
  std::printf(
      "| scene | order | points X | points Y | threshold (m) | known turn (rad) | exact count | "
      "intervals | candidate pairs | arcs | exact (s) | exact peak (MiB) | arc floor (s) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    const Scene& s = scenes[k];
    const Baseline& b = baselines[k];
    const Floor& fl = floors[k];
    std::printf(
        "| %s | %s | %lld | %lld | %.4f | %.4f | %d | %lld | %lld | %lld | %.3f | %.1f | %.3f |\n",
        s.name.c_str(), s.order.c_str(), s.n(), s.m(), s.th, s.angle, b.count, b.intervals,
        fl.pairs, fl.arcs, b.seconds, mib(static_cast<double>(b.peak)), fl.seconds);
  }

  // The same scene in scan order, for the shuffled / scan ratio.
  const auto scan_of = [&scenes](std::size_t k) -> long {
    // Gives the scene's own index when it is itself in scan order, and -1 when that order was not
    // run.
    for (std::size_t j = 0; j < scenes.size(); ++j) {
      if (scenes[j].name == scenes[k].name && scenes[j].order == "scan")
        return static_cast<long>(j);
    }
    return -1;
  };

  std::printf(
      "\nCalls (ours / exact: whole call over the exact baseline; ours / floor: over the arc "
      "floor; B / interval: peak over the baseline's intervals):\n\n");
  std::printf(
      "| scene | order | flag | sweep (s) | search (s) | whole call (s) | exact (s) | ours / exact "
      "| arc floor (s) | ours / floor | shuffled / scan | sets | intervals | count | err (deg) | "
      "peak (MiB) | B / interval |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    const Scene& s = scenes[k];
    const Baseline& b = baselines[k];
    const long scan = scan_of(k);
    for (std::size_t f = 0; f < flags.size(); ++f) {
      const Call& c = calls[k][f];
      char versus_scan[32] = "-";
      // The column keeps its "-" for scan-order rows and when there is no scan-order twin.
      // Otherwise 1.5 s shuffled against 1.2 s in scan order prints 1.25.
      if (scan >= 0 && static_cast<std::size_t>(scan) != k) {
        std::snprintf(versus_scan, sizeof versus_scan, "%.2f",
                      c.entry_s / calls[static_cast<std::size_t>(scan)][f].entry_s);
      }
      std::printf(
          "| %s | %s | %d | %.3f | %.3f | %.3f | %.3f | %.2f | %.3f | %.2f | %s | %d | %lld | %d "
          "| %.4f | %.1f | %.1f |\n",
          s.name.c_str(), s.order.c_str(), flags[f], c.sweep_s, c.search_s, c.entry_s, b.seconds,
          c.entry_s / b.seconds, floors[k].seconds, c.entry_s / floors[k].seconds, versus_scan,
          c.sets, b.intervals, c.entry_count, angle_error_deg(c.entry_angle, s.angle),
          mib(static_cast<double>(c.peak)),
          b.intervals > 0 ? static_cast<double>(c.peak) / static_cast<double>(b.intervals) : 0.0);
    }
  }

  // Needs both flags, in either order. For "--flags 1,0" plain is 1, the position of flag 0, and 1
  // - plain is 0, the position of flag 1.
  if (flags.size() == 2 && flags[0] != flags[1]) {
    const std::size_t plain = flags[0] == 0 ? 0 : 1;
    std::printf("\nThe two searches (whole call, flag 1 over flag 0):\n\n");
    std::printf("| scene | order | flag 0 (s) | flag 1 (s) | flag 1 / flag 0 |\n");
    std::printf("|---|---|---|---|---|\n");
    for (std::size_t k = 0; k < scenes.size(); ++k) {
      const double t0 = calls[k][plain].entry_s, t1 = calls[k][1 - plain].entry_s;
      std::printf("| %s | %s | %.3f | %.3f | %.2f |\n", scenes[k].name.c_str(),
                  scenes[k].order.c_str(), t0, t1, t1 / t0);
    }
  }

  bool failed = false;
  std::printf("\nChecks:\n");
  for (std::size_t k = 0; k < scenes.size(); ++k) {
    const Scene& s = scenes[k];
    const Baseline& b = baselines[k];
    for (std::size_t f = 0; f < flags.size(); ++f) {
      const Call& c = calls[k][f];
      // Both the whole call and its separate steps must reach the exact maximum.
      if (c.entry_count != b.count || c.count != b.count) {
        std::printf("- FAIL %s, %s order, flag %d: call count %d, steps count %d, exact %d\n",
                    s.name.c_str(), s.order.c_str(), flags[f], c.entry_count, c.count, b.count);
        failed = true;
      }
      // The doubles crossed the pipe as bytes, unrounded, so exact comparison is meaningful here.
      if (c.entry_angle != c.angle) {
        std::printf("- FAIL %s, %s order, flag %d: the call's angle %.17g, its steps' %.17g\n",
                    s.name.c_str(), s.order.c_str(), flags[f], c.entry_angle, c.angle);
        failed = true;
      }
      // Only a note: a differing number of sets does not make the run fail.
      if (c.sets != b.sets) {
        std::printf(
            "- note %s, %s order, flag %d: %d sets, the baseline has %lld points with "
            "arcs\n",
            s.name.c_str(), s.order.c_str(), flags[f], c.sets, b.sets);
      }
    }
  }
  if (!failed) {
    std::printf(
        "- every count equals the exact maximum, and every call gives the count and angle of "
        "its two steps: yes\n");
  }

  std::printf("\nLoad average at the end: %s\n", load_average().c_str());
  if (failed) {
    std::fprintf(stderr, "FAIL: a count differs from the exact maximum\n");
    return 1;
  }
  return 0;
}
