// One whole call on the 10^6-point courtyard pair (bench/courtyard.h at
// 8000 x 150 rays, th 0.01 m): prints the count, the angle, the seconds and
// the call's peak memory above what the process held before it. Cheaper
// than `surnel_bench --large`, which also runs the exact baseline and times
// every call twice.
//   large_call_bench FLAG     (0: plain search, anything else: match lists)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "courtyard.h"
#include "imp_surnel.h"

namespace {

// A field of /proc/self/status in kB, or -1.
long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + key.size());
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int flag = argc > 1 ? std::atoi(argv[1]) : 1;
  courtyard::Pair pair = courtyard::make_pair(courtyard::Grid{8000, 150});
  reg::Matrix3X X(reg::Matrix3X::Borrowed{}, pair.X.data(),
                  static_cast<std::int64_t>(pair.X.size() / 3));
  reg::Matrix3X Y(reg::Matrix3X::Borrowed{}, pair.Y.data(),
                  static_cast<std::int64_t>(pair.Y.size() / 3));
  // Resets the high-water mark to what is resident now, the inputs included.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS:");
  double angle = 0.0;
  const auto start = std::chrono::steady_clock::now();
  const int count = flag == 0 ? reg::search::surnel(X, Y, 0.01, 0, 0, angle)
                              : reg::search::surnel_ml(X, Y, 0.01, 0, 0, angle);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = status_kb("VmHWM:");
  std::printf(
      "courtyard 8000x150 (%lld and %lld points), th 0.01, flag %d: count %d, angle %.17g, "
      "%.1f s, peak above the inputs %.2f GB\n",
      static_cast<long long>(X.n), static_cast<long long>(Y.n), flag, count, angle, seconds,
      static_cast<double>(peak - before) / 1048576.0);
  return 0;
}
