// Whole-call benchmark of the rotation search on synthetic scan pairs.
//
// For every size and both searches (plain and match lists) it times the
// sweep and the branch and bound apart, counts iterations, compares the
// count and angle with the known turn, and measures peak memory, each run
// in a fresh child process. Two baselines run on the same data: the exact
// maximum over the same interval sets found by sorting all their end points
// and sweeping once, and sampling 3,600 angles with a grid on the reference
// scan. Exits non-zero when a count differs from the exact maximum.
//
// Usage: surnel_bench [--sizes 1000,10000,...] [--angles 3600] [--seed S]
//                     [--check-entries-to N] [--no-sampling]
// The entries themselves (surnel, surnel_ml) are called once more on every
// size up to N (default 100000) to check that the timed steps match them.
// Up to 100,000 points the timed steps run R times (default 3) and the
// least time of each is kept; the baselines' ratios use the sweep time of
// the same child, so ours / exact = (sweep + search) / (sweep + sort + pass).
// Linux only (fork, /proc, malloc_usable_size).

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
#include <new>
#include <string>
#include <vector>

#include "arc/surnel_evaluator.h"
#include "scene.h"
#include "search/bnb_search.h"
#include "search/imp_surnel.h"

// ---------------------------------------------------------------------------
// Heap accounting: every operator new of the process is counted by its
// usable size, so a child can report the peak of heap objects it held.

namespace {
std::size_t heap_live = 0;
std::size_t heap_peak = 0;

void* counted_alloc(std::size_t bytes) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) throw std::bad_alloc();
  heap_live += malloc_usable_size(p);
  if (heap_live > heap_peak) heap_peak = heap_live;
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  heap_live -= malloc_usable_size(p);
  std::free(p);
}
}  // namespace

void* operator new(std::size_t bytes) { return counted_alloc(bytes); }
void* operator new[](std::size_t bytes) { return counted_alloc(bytes); }
void* operator new(std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(bytes);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t bytes, const std::nothrow_t&) noexcept {
  try {
    return counted_alloc(bytes);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }

namespace {

using reg::Matrix3X;
using reg::search::ArcEvaluator;
using reg::search::DataIndexation;
using Region = reg::search::RotationSearchSpaceRegion1DOF;
using Clock = std::chrono::steady_clock;

constexpr double kTwoPi = 6.283185307179586;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Resident set size now and its high-water mark, in bytes.
void resident(std::int64_t& now, std::int64_t& peak) {
  now = peak = -1;
  FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    long long kb;
    if (std::sscanf(line, "VmRSS: %lld kB", &kb) == 1) now = kb * 1024;
    if (std::sscanf(line, "VmHWM: %lld kB", &kb) == 1) peak = kb * 1024;
  }
  std::fclose(status);
}

// Angle difference folded into [0, pi], in degrees.
double angle_error_deg(double angle, double truth) {
  double d = std::fmod(angle - truth, kTwoPi);
  if (d < 0) d += kTwoPi;
  if (d > kTwoPi / 2) d = kTwoPi - d;
  return d * 180.0 / (kTwoPi / 2);
}

// Forwards every query to the swept evaluator and counts them; each search
// iteration makes exactly one lower-bound query.
class CountingEvaluator : public DataIndexation<Region> {
 public:
  explicit CountingEvaluator(const ArcEvaluator& inner) : inner_(inner) {}

  int evalUpperBound(Region region, int lwbnd) const override {
    ++upper;
    return inner_.evalUpperBound(region, lwbnd);
  }
  int evalUpperBound(Region region, int lwbnd, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    ++upper;
    return inner_.evalUpperBound(region, lwbnd, list, listSize, mask);
  }
  int evalLowerBound(Region region) const override {
    ++lower;
    return inner_.evalLowerBound(region);
  }
  int evalLowerBound(Region region, int* list, int listSize) const override {
    ++lower;
    return inner_.evalLowerBound(region, list, listSize);
  }
  int evalLowerBound(Region region, int* list, int listSize,
                     std::vector<bool>& mask) const override {
    ++lower;
    return inner_.evalLowerBound(region, list, listSize, mask);
  }
  // The wrapped evaluator is swept already.
  int sweep() override { return inner_.size(); }
  int size() const override { return inner_.size(); }

  mutable long long lower = 0;
  mutable long long upper = 0;

 private:
  const ArcEvaluator& inner_;
};

// The evaluator's interval sets: their number of intervals and the bytes
// the sets hold (the intervals and the offsets of the sets; the index of
// all ends, when a query built it, is not counted).
void measure_sets(const ArcEvaluator& ev, long long& intervals, long long& bytes) {
  intervals = 0;
  for (std::size_t e = 0; e < ev.sets.count(); ++e)
    intervals += static_cast<long long>(ev.sets.size(e));
  bytes = intervals * static_cast<long long>(sizeof(reg::Span)) +
          static_cast<long long>(ev.sets.count() * (sizeof(reg::Span*) + sizeof(std::size_t)));
}

// ---------------------------------------------------------------------------
// Baseline 1: the exact maximum over the swept interval sets. Each set's
// intervals are disjoint, so the number of sets containing an angle is the
// number of intervals containing it: sort all end points (a start before an
// end at the same angle, the intervals being closed) and sweep once.

struct Exact {
  int count = 0;
  double angle = 0.0;
  long long events = 0;
};

std::uint64_t event_key(float value, bool is_end) {
  value += 0.0f;  // -0 becomes +0, so the bits of non-negative floats order them
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return (static_cast<std::uint64_t>(bits) << 1) | (is_end ? 1u : 0u);
}

float event_value(std::uint64_t key) {
  const std::uint32_t bits = static_cast<std::uint32_t>(key >> 1);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

Exact exact_maximum(const ArcEvaluator& ev) {
  std::vector<std::uint64_t> events;
  for (std::size_t e = 0; e < ev.sets.count(); ++e) {
    const reg::Span* spans = ev.sets.first(e);
    for (std::size_t k = 0; k < ev.sets.size(e); ++k) {
      events.push_back(event_key(spans[k].lo, false));
      events.push_back(event_key(spans[k].hi, true));
    }
  }
  std::sort(events.begin(), events.end());
  Exact best;
  best.events = static_cast<long long>(events.size());
  int open = 0;
  std::size_t at = 0;
  for (std::size_t e = 0; e < events.size(); ++e) {
    if ((events[e] & 1u) == 0) {
      if (++open > best.count) {
        best.count = open;
        at = e;
      }
    } else {
      --open;
    }
  }
  if (best.count > 0) {
    // The maximum holds from this start to the next event.
    best.angle = 0.5 * (static_cast<double>(event_value(events[at])) +
                        static_cast<double>(event_value(events[at + 1])));
  }
  return best;
}

// ---------------------------------------------------------------------------
// Baseline 2: what a user without the extension would write. The reference
// scan goes into a hash grid of vertical columns (cell = threshold), each
// column sorted by height; a turned point matches when one of the 3 x 3
// columns around it holds a point within the threshold.

class ColumnGrid {
 public:
  ColumnGrid(const std::vector<double>& xyz, double cell) : cell_(cell), inverse_(1.0 / cell) {
    const std::size_t n = xyz.size() / 3;
    struct Entry {
      std::int64_t key;
      double x, y, z;
    };
    std::vector<Entry> entries(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double x = xyz[3 * i], y = xyz[3 * i + 1], z = xyz[3 * i + 2];
      entries[i] = Entry{key_of(column(x), column(y)), x, y, z};
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.key != b.key ? a.key < b.key : a.z < b.z;
    });
    std::size_t columns = 0;
    for (std::size_t i = 0; i < n; ++i) columns += (i == 0 || entries[i].key != entries[i - 1].key);
    std::size_t capacity = 16;
    while (capacity < 2 * columns) capacity *= 2;
    mask_ = capacity - 1;
    slots_.assign(capacity, Slot{0, 0, 0});
    x_.resize(n);
    y_.resize(n);
    z_.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      x_[i] = entries[i].x;
      y_[i] = entries[i].y;
      z_[i] = entries[i].z;
    }
    for (std::size_t begin = 0; begin < n;) {
      std::size_t end = begin + 1;
      while (end < n && entries[end].key == entries[begin].key) ++end;
      std::size_t s = hash(entries[begin].key);
      while (slots_[s].end != 0) s = (s + 1) & mask_;
      slots_[s] = Slot{entries[begin].key, static_cast<std::uint32_t>(begin),
                       static_cast<std::uint32_t>(end)};
      begin = end;
    }
  }

  bool any_within(double x, double y, double z) const {
    const std::int64_t cx = column(x), cy = column(y);
    const double r2 = cell_ * cell_;
    static const int kOrder[3] = {0, -1, 1};  // own column first
    for (int ix : kOrder) {
      for (int iy : kOrder) {
        const Slot* slot = find(key_of(cx + ix, cy + iy));
        if (slot == nullptr) continue;
        const double* zs = z_.data();
        std::size_t k = static_cast<std::size_t>(
            std::lower_bound(zs + slot->begin, zs + slot->end, z - cell_) - zs);
        for (; k < slot->end && z_[k] <= z + cell_; ++k) {
          const double dx = x_[k] - x, dy = y_[k] - y, dz = z_[k] - z;
          if (dx * dx + dy * dy + dz * dz <= r2) return true;
        }
      }
    }
    return false;
  }

 private:
  struct Slot {
    std::int64_t key;
    std::uint32_t begin, end;  // end 0: empty
  };

  std::int64_t column(double v) const {
    return static_cast<std::int64_t>(std::floor(v * inverse_));
  }
  static std::int64_t key_of(std::int64_t cx, std::int64_t cy) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(cx) << 32) ^
                                     (static_cast<std::uint64_t>(cy) & 0xffffffffu));
  }
  std::size_t hash(std::int64_t key) const {
    std::uint64_t h = static_cast<std::uint64_t>(key) * 0x9e3779b97f4a7c15ull;
    return static_cast<std::size_t>(h >> 20) & mask_;
  }
  const Slot* find(std::int64_t key) const {
    for (std::size_t s = hash(key);; s = (s + 1) & mask_) {
      const Slot& slot = slots_[s];
      if (slot.end == 0) return nullptr;
      if (slot.key == key) return &slot;
    }
  }

  double cell_, inverse_;
  std::size_t mask_ = 0;
  std::vector<Slot> slots_;
  std::vector<double> x_, y_, z_;
};

struct Sampled {
  int count = 0;
  double angle = 0.0;
};

// Angles i * 2 pi / angles; the first best one wins. Point by point, so the
// turned positions of one point walk neighbouring columns of the grid.
Sampled sample_angles(const std::vector<double>& X, const std::vector<double>& Y, double th,
                      int angles) {
  const ColumnGrid grid(Y, th);
  std::vector<double> c(static_cast<std::size_t>(angles)), s(c.size());
  for (int a = 0; a < angles; ++a) {
    c[a] = std::cos(a * kTwoPi / angles);
    s[a] = std::sin(a * kTwoPi / angles);
  }
  std::vector<int> counts(c.size(), 0);
  const std::size_t n = X.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = X[3 * i], y = X[3 * i + 1], z = X[3 * i + 2];
    for (int a = 0; a < angles; ++a) {
      if (grid.any_within(c[a] * x - s[a] * y, s[a] * x + c[a] * y, z)) ++counts[a];
    }
  }
  Sampled best;
  for (int a = 0; a < angles; ++a) {
    if (counts[a] > best.count) {
      best.count = counts[a];
      best.angle = a * kTwoPi / angles;
    }
  }
  return best;
}

// ---------------------------------------------------------------------------
// One measurement, filled in a child process and read back through a pipe.

struct Result {
  int ok;
  double sweep_s, search_s, exact_s, exact_pass_s, entry_s, sampling_s;
  long long iterations, upper_queries, intervals, sets_bytes, exact_events;
  long long rss_delta, heap_peak;
  int tree_count, count, exact_count, entry_count, sampling_count;
  double angle, exact_angle, entry_angle, sampling_angle;
};

template <class Work>
bool in_child(Work work, Result& result) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    close(fds[0]);
    // Progress lines of the search go to stderr, away from the table.
    dup2(2, 1);
    Result r;
    std::memset(&r, 0, sizeof r);
    try {
      work(r);
      r.ok = 1;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    std::fflush(stdout);
    const ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) && r.ok ? 0 : 1);
  }
  close(fds[1]);
  std::memset(&result, 0, sizeof result);
  std::size_t got = 0;
  while (got < sizeof result) {
    const ssize_t k = read(fds[0], reinterpret_cast<char*>(&result) + got, sizeof result - got);
    if (k <= 0) break;
    got += static_cast<std::size_t>(k);
  }
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got == sizeof result && WIFEXITED(status) && WEXITSTATUS(status) == 0 && result.ok;
}

// Wraps caller-owned doubles like the gateway wraps the host's arrays.
struct Wrapped {
  Matrix3X m;
  explicit Wrapped(std::vector<double>& v) : m(v.data(), static_cast<std::int64_t>(v.size() / 3)) {}
  ~Wrapped() { m.data = nullptr; }  // not ours to release
};

// The entries' steps, with the sweep and the search timed apart; then the
// exact baseline on the same sets, and the entry itself as a cross-check.
// Timings are the least of `repeats` runs; memory is read in the first.
void measure_search(bool match_lists, bool check_entry, int repeats, std::vector<double>& xs,
                    std::vector<double>& ys, double th, Result& r) {
  Wrapped X(xs), Y(ys);
  std::int64_t rss_start, unused;
  resident(rss_start, unused);
  const std::size_t heap_start = heap_live;
  heap_peak = heap_live;
  double pass_s = 0.0;
  for (int rep = 0; rep < repeats; ++rep) {
    reg::Vector thresholds(X.m.n);
    for (std::int64_t i = 0; i < thresholds.n; ++i) thresholds.data[i] = th;
    std::unique_ptr<ArcEvaluator> ev(new ArcEvaluator(X.m, Y.m, thresholds));
    Clock::time_point start = Clock::now();
    ev->sweep();
    const double sweep_s = seconds_since(start);

    CountingEvaluator counting(*ev);
    Region region{0.0, kTwoPi};
    const int buckets = reg::search::bucket_hint(X.m.n);
    start = Clock::now();
    r.count = match_lists
                  ? reg::search::bnb_search_ml_table<Region, 2>(counting, 0, 0, buckets, region)
                  : reg::search::bnb_search_table<Region, 2>(counting, 0, 0, buckets, region);
    const double search_s = seconds_since(start);
    r.angle = (region.lw + region.up) * 0.5;
    r.iterations = counting.lower;
    r.upper_queries = counting.upper;

    if (rep == 0) {
      std::int64_t rss_now, rss_peak;
      resident(rss_now, rss_peak);
      r.rss_delta = rss_peak - rss_start;
      r.heap_peak = static_cast<long long>(heap_peak - heap_start);
      r.tree_count = ev->setCount;
      measure_sets(*ev, r.intervals, r.sets_bytes);
    }

    start = Clock::now();
    const Exact exact = exact_maximum(*ev);
    const double exact_pass_s = seconds_since(start);
    r.exact_count = exact.count;
    r.exact_angle = exact.angle;
    r.exact_events = exact.events;

    r.sweep_s = rep == 0 ? sweep_s : std::min(r.sweep_s, sweep_s);
    r.search_s = rep == 0 ? search_s : std::min(r.search_s, search_s);
    pass_s = rep == 0 ? exact_pass_s : std::min(pass_s, exact_pass_s);
  }
  r.exact_pass_s = pass_s;
  r.exact_s = r.sweep_s + pass_s;
  r.entry_count = -1;
  if (!check_entry) return;
  const Clock::time_point start = Clock::now();
  r.entry_count = match_lists ? reg::search::surnel_ml(X.m, Y.m, th, 0, 0, r.entry_angle)
                              : reg::search::surnel(X.m, Y.m, th, 0, 0, r.entry_angle);
  r.entry_s = seconds_since(start);
}

std::vector<long long> parse_sizes(const char* text) {
  std::vector<long long> sizes;
  for (const char* p = text; *p != '\0';) {
    char* end;
    const long long v = std::strtoll(p, &end, 10);
    if (end == p || v <= 0) break;
    sizes.push_back(v);
    p = *end == ',' ? end + 1 : end;
  }
  return sizes;
}

struct Row {
  long long n;
  scene::Pair* pair;
  Result plain, ml, sampling;
  bool has_sampling;
};

double mib(double bytes) { return bytes / (1024.0 * 1024.0); }

}  // namespace

int main(int argc, char** argv) {
  std::vector<long long> sizes{1000, 10000, 100000, 1000000};
  int angles = 3600;
  bool sampling = true;
  long long check_entries_to = 100000;
  int repeats = 3;
  std::uint64_t seed = 2024;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sizes" && i + 1 < argc) {
      sizes = parse_sizes(argv[++i]);
    } else if (arg == "--angles" && i + 1 < argc) {
      angles = std::atoi(argv[++i]);
    } else if (arg == "--seed" && i + 1 < argc) {
      seed = std::strtoull(argv[++i], nullptr, 10);
    } else if (arg == "--check-entries-to" && i + 1 < argc) {
      check_entries_to = std::atoll(argv[++i]);
    } else if (arg == "--repeat" && i + 1 < argc) {
      repeats = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--no-sampling") {
      sampling = false;
    } else {
      std::fprintf(stderr,
                   "usage: %s [--sizes 1000,10000,...] [--angles 3600] [--seed S] "
                   "[--check-entries-to N] [--repeat R] [--no-sampling]\n",
                   argv[0]);
      return 2;
    }
  }
  if (sizes.empty() || angles <= 0) {
    std::fprintf(stderr, "bad --sizes or --angles\n");
    return 2;
  }

  std::printf("surnel whole-call benchmark: %ld cores online, one thread used, seed %" PRIu64 "\n",
              sysconf(_SC_NPROCESSORS_ONLN), seed);
  std::printf("Each row: n points per scan, lwbnd 0, gap 0; the known turn is 40.51 deg.\n\n");

  // A small call run first in every child faults in the code pages a fork
  // leaves behind, so the child's peak holds the measured call's own data.
  scene::Pair warm = scene::make_pair(200, seed + 1);
  const auto warm_up = [&warm]() {
    Result ignored;
    measure_search(false, true, 1, warm.X, warm.Y, warm.threshold, ignored);
    measure_search(true, true, 1, warm.X, warm.Y, warm.threshold, ignored);
    sample_angles(warm.X, warm.Y, warm.threshold, 36);
  };

  std::vector<Row> rows;
  bool failed = false;
  for (long long n : sizes) {
    Row row{};
    row.n = n;
    const Clock::time_point start = Clock::now();
    row.pair = new scene::Pair(scene::make_pair(n, seed));
    malloc_trim(0);  // what scene building freed is not counted by the children
    std::fprintf(stderr, "n=%lld: scans built in %.2f s, threshold %.4f m\n", n,
                 seconds_since(start), row.pair->threshold);
    scene::Pair& p = *row.pair;
    for (int ml = 0; ml < 2; ++ml) {
      Result& r = ml ? row.ml : row.plain;
      const bool done = in_child(
          [&](Result& out) {
            warm_up();
            measure_search(ml != 0, n <= check_entries_to, n <= 100000 ? repeats : 1, p.X, p.Y,
                           p.threshold, out);
          },
          r);
      if (!done) {
        std::fprintf(stderr, "FAIL: n=%lld %s run did not complete\n", n, ml ? "ml" : "plain");
        return 1;
      }
      std::fprintf(stderr, "n=%lld %s: sweep %.3f s, search %.3f s, count %d (exact %d)\n", n,
                   ml ? "ml" : "plain", r.sweep_s, r.search_s, r.count, r.exact_count);
    }
    row.has_sampling = sampling;
    if (sampling) {
      const bool done = in_child(
          [&](Result& out) {
            const Clock::time_point t = Clock::now();
            const Sampled s = sample_angles(p.X, p.Y, p.threshold, angles);
            out.sampling_s = seconds_since(t);
            out.sampling_count = s.count;
            out.sampling_angle = s.angle;
          },
          row.sampling);
      if (!done) {
        std::fprintf(stderr, "FAIL: n=%lld sampling run did not complete\n", n);
        return 1;
      }
      std::fprintf(stderr, "n=%lld sampling: %.3f s, count %d\n", n, row.sampling.sampling_s,
                   row.sampling.sampling_count);
    }
    rows.push_back(row);
    p.X.clear();
    p.X.shrink_to_fit();
    p.Y.clear();
    p.Y.shrink_to_fit();
  }

  std::printf("| n | rays per scan | spacing (m) | threshold (m) | sets | intervals |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %lld | %lld | %.4f | %.4f | %d | %lld |\n", row.n, row.pair->rays,
                row.pair->spacing, row.pair->threshold, row.plain.tree_count, row.plain.intervals);
  }

  std::printf(
      "\n| n | search | sweep (s) | search (s) | total (s) | entry call (s) | iterations | "
      "count | exact | gap | err (deg) | peak (MiB) | heap (MiB) | ref (MiB) | peak/ref |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    for (int ml = 0; ml < 2; ++ml) {
      const Result& r = ml ? row.ml : row.plain;
      const double inputs = 2.0 * 24.0 * static_cast<double>(row.n);
      const double peak = inputs + static_cast<double>(r.rss_delta);
      const double ref = inputs + static_cast<double>(r.sets_bytes);
      char entry[32] = "-";
      if (r.entry_count >= 0) std::snprintf(entry, sizeof entry, "%.3f", r.entry_s);
      std::printf(
          "| %lld | %s | %.3f | %.3f | %.3f | %s | %lld | %d | %d | %d | %.4f | %.1f | %.1f | "
          "%.1f | %.2f |\n",
          row.n, ml ? "ml" : "plain", r.sweep_s, r.search_s, r.sweep_s + r.search_s, entry,
          r.iterations, r.count, row.plain.exact_count, row.plain.exact_count - r.count,
          angle_error_deg(r.angle, row.pair->angle), mib(peak),
          mib(static_cast<double>(r.heap_peak)), mib(ref), peak / ref);
    }
  }

  std::printf(
      "\n| n | exact: sort + pass (s) | exact err (deg) | sampling (s) | sampled count | "
      "sampled err (deg) | plain/exact | ml/exact | plain/sampling | ml/sampling |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    const double plain = row.plain.sweep_s + row.plain.search_s;
    const double ml = row.ml.sweep_s + row.ml.search_s;
    const double pass = row.plain.exact_pass_s;
    if (row.has_sampling) {
      const double s = row.sampling.sampling_s;
      std::printf("| %lld | %.4f | %.4f | %.3f | %d | %.4f | %.2f | %.2f | %.3f | %.3f |\n", row.n,
                  pass, angle_error_deg(row.plain.exact_angle, row.pair->angle), s,
                  row.sampling.sampling_count,
                  angle_error_deg(row.sampling.sampling_angle, row.pair->angle),
                  plain / row.plain.exact_s, ml / row.ml.exact_s, plain / s, ml / s);
    } else {
      std::printf("| %lld | %.4f | %.4f | - | - | - | %.2f | %.2f | - | - |\n", row.n, pass,
                  angle_error_deg(row.plain.exact_angle, row.pair->angle),
                  plain / row.plain.exact_s, ml / row.ml.exact_s);
    }
  }

  std::printf("\nChecks and targets:\n");
  for (const Row& row : rows) {
    for (int ml = 0; ml < 2; ++ml) {
      const Result& r = ml ? row.ml : row.plain;
      const char* name = ml ? "ml" : "plain";
      if (r.count != row.plain.exact_count || r.count != r.exact_count) {
        std::printf("FAIL n=%lld %s: count %d, exact maximum %d\n", row.n, name, r.count,
                    row.plain.exact_count);
        failed = true;
      }
      if (r.entry_count >= 0 && (r.entry_count != r.count || r.entry_angle != r.angle)) {
        std::printf("FAIL n=%lld %s: the entry gave %d at %.17g, its steps %d at %.17g\n", row.n,
                    name, r.entry_count, r.entry_angle, r.count, r.angle);
        failed = true;
      }
    }
  }
  if (!failed) {
    std::printf("counts equal the exact maximum at every size (gap 0): yes\n");
    std::printf(
        "surnel/surnel_ml give the same count and angle as their timed steps: yes, "
        "checked up to n = %lld\n",
        check_entries_to);
  }
  for (const Row& row : rows) {
    for (int ml = 0; ml < 2; ++ml) {
      const Result& r = ml ? row.ml : row.plain;
      const double exact = r.exact_s;
      const double total = r.sweep_s + r.search_s;
      const char* name = ml ? "ml" : "plain";
      if (row.n == 100000) {
        std::printf("n=%lld %s: ours/exact %.2f (target <= 1.5): %s\n", row.n, name, total / exact,
                    total <= 1.5 * exact ? "met" : "MISSED");
      }
      if (row.has_sampling) {
        const double s = row.sampling.sampling_s;
        std::printf("n=%lld %s: ours/sampling %.3f (target < 1): %s\n", row.n, name, total / s,
                    total < s ? "met" : "MISSED");
      }
      const double inputs = 2.0 * 24.0 * static_cast<double>(row.n);
      const double ratio = (inputs + static_cast<double>(r.rss_delta)) /
                           (inputs + static_cast<double>(r.sets_bytes));
      std::printf("n=%lld %s: peak memory / (inputs + sets) %.2f (target <= 4): %s\n", row.n, name,
                  ratio, ratio <= 4.0 ? "met" : "MISSED");
    }
  }
  for (std::size_t a = 0; a + 1 < rows.size(); ++a) {
    const Row& from = rows[a];
    const Row& to = rows[a + 1];
    for (int ml = 0; ml < 2; ++ml) {
      const Result& ra = ml ? from.ml : from.plain;
      const Result& rb = ml ? to.ml : to.plain;
      const double growth = (rb.sweep_s + rb.search_s) / (ra.sweep_s + ra.search_s);
      std::printf("n=%lld -> %lld %s: time x%.1f (sweep x%.1f, search x%.1f, exact x%.1f)", from.n,
                  to.n, ml ? "ml" : "plain", growth, rb.sweep_s / ra.sweep_s,
                  rb.search_s / ra.search_s, rb.exact_s / ra.exact_s);
      if (from.n == 100000 && to.n == 1000000) {
        std::printf(" (target <= ~12): %s", growth <= 12.0 ? "met" : "MISSED");
      }
      std::printf("\n");
    }
  }
  for (Row& row : rows) delete row.pair;
  if (failed) {
    std::fprintf(stderr, "FAIL: a count differs from the exact maximum\n");
    return 1;
  }
  return 0;
}
