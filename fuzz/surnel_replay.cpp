// Replays calls of mexFunction on the stand-in host and prints each result
// bit-exactly (%a), with the search's progress lines in between, so that
// runs of different builds can be compared with diff.
//
//   surnel_replay FILE...      one call per fuzz input file (fuzz_call.h)
//   surnel_replay --scene N M SEED KEEP TH LWBND GAP FLAG
//                              one call on a generated scan pair: Y holds M
//                              random points, X the first N of them turned
//                              by a fixed angle and shifted a little, except
//                              that point i of X is random too unless
//                              i % 5 < KEEP (KEEP 0: unrelated sets);
//                              KEEP -1: the fan below, a worst case for
//                              the number of iterations; KEEP -2 and -3:
//                              the comb below (-3 shuffled), many
//                              iterations on few points
//
// Exits 1 when a call leaves host blocks or arrays behind, 2 on bad usage.
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_call.h"

namespace {

void print_outcome(const std::string& name, const fuzzcall::Outcome& outcome) {
  // Through cout, like the progress lines, so the order is kept.
  char line[256];
  if (outcome.error) {
    std::cout << name << ": error " << outcome.message << std::endl;
  } else {
    std::snprintf(line, sizeof line, "%s: count %a angle %a", name.c_str(), outcome.count,
                  outcome.angle);
    std::cout << line << std::endl;
  }
}

bool leak_free(std::size_t blocks, std::size_t arrays) {
  if (standin::live_blocks() == blocks && standin::live_arrays() == arrays) return true;
  std::cout << "left behind: " << standin::live_blocks() - blocks << " blocks, "
            << standin::live_arrays() - arrays << " arrays" << std::endl;
  return false;
}

bool replay_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "cannot read " << path << "\n";
    std::exit(2);
  }
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  {
    fuzzcall::Call call;
    fuzzcall::decode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), call);
    const std::string name = path.substr(path.find_last_of('/') + 1);
    print_outcome(name, fuzzcall::run(call));
  }
  return leak_free(blocks, arrays);
}

// Uniform in [0, 1) from the generator's raw bits: the same numbers with
// every standard library.
double unit(std::mt19937_64& random) { return static_cast<double>(random() >> 11) * 0x1p-53; }

void turned_copy(std::mt19937_64& random, double* x, double* y, long n, long m, long keep) {
  for (long j = 0; j < 3 * m; ++j) y[j] = 20.0 * unit(random) - 10.0;
  const double c = std::cos(1.234), s = std::sin(1.234);
  for (long i = 0; i < n; ++i) {
    const double* p = y + 3 * i;
    // X turned by -1.234 so that +1.234 brings it back onto Y.
    x[3 * i] = c * p[0] + s * p[1] + 0.01 * (unit(random) - 0.5);
    x[3 * i + 1] = -s * p[0] + c * p[1] + 0.01 * (unit(random) - 0.5);
    x[3 * i + 2] = p[2] + 0.01 * (unit(random) - 0.5);
    if (i % 5 >= keep) {
      for (int r = 0; r < 3; ++r) x[3 * i + r] = 20.0 * unit(random) - 10.0;
    }
  }
}

// Point i of X sits at height i and matches only point i of Y, which is
// turned by its own angle: every angle matches about one point, so the
// search has to separate all the arcs before its bound meets the count.
void fan(std::mt19937_64& random, double* x, double* y, long n, long m) {
  for (long j = 0; j < m; ++j) {
    const double radius = 5.0 + unit(random);
    const double azimuth = 6.283185307179586 * static_cast<double>(j) / static_cast<double>(m);
    y[3 * j] = radius * std::cos(azimuth);
    y[3 * j + 1] = radius * std::sin(azimuth);
    y[3 * j + 2] = static_cast<double>(j);
    if (j < n) {
      x[3 * j] = radius;
      x[3 * j + 1] = 0.0;
      x[3 * j + 2] = static_cast<double>(j);
    }
  }
}

// X holds two points at heights 0 and 1, Y a circle of M points whose
// heights alternate, in order of azimuth or shuffled: the two points' arcs
// interleave without overlapping, so at most one point matches at any
// angle while every region holding arcs of both bounds two, and the search
// must separate all M arcs with only two interval sets to ask.
void comb(std::mt19937_64& random, double* x, double* y, long n, long m, bool shuffled) {
  for (long i = 0; i < n; ++i) {
    x[3 * i] = 5.0;
    x[3 * i + 1] = 0.0;
    x[3 * i + 2] = static_cast<double>(i % 2);
  }
  for (long j = 0; j < m; ++j) {
    const double azimuth = 6.283185307179586 * static_cast<double>(j) / static_cast<double>(m);
    y[3 * j] = 5.0 * std::cos(azimuth);
    y[3 * j + 1] = 5.0 * std::sin(azimuth);
    y[3 * j + 2] = static_cast<double>(j % 2);
  }
  for (long j = shuffled ? m - 1 : 0; j > 0; --j) {
    const long k = static_cast<long>(unit(random) * static_cast<double>(j + 1));
    for (int r = 0; r < 3; ++r) std::swap(y[3 * j + r], y[3 * k + r]);
  }
}

bool replay_scene(char** argv) {
  const long n = std::strtol(argv[0], nullptr, 10);
  const long m = std::strtol(argv[1], nullptr, 10);
  const std::uint64_t seed = std::strtoull(argv[2], nullptr, 10);
  const long keep = std::strtol(argv[3], nullptr, 10);
  const double scalars[4] = {std::strtod(argv[4], nullptr), std::strtod(argv[5], nullptr),
                             std::strtod(argv[6], nullptr), std::strtod(argv[7], nullptr)};
  if (n < 0 || m < 1 || n > m) {
    std::cerr << "need 0 <= N <= M and M >= 1\n";
    std::exit(2);
  }
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  {
    fuzzcall::Call call;
    call.nlhs = 2;
    call.nrhs = 6;
    call.inputs.push_back(standin::create_array(3, static_cast<std::size_t>(n)));
    call.inputs.push_back(standin::create_array(3, static_cast<std::size_t>(m)));
    for (double value : scalars) {
      mxArray* scalar = standin::create_array(1, 1);
      mxGetPr(scalar)[0] = value;
      call.inputs.push_back(scalar);
    }
    std::mt19937_64 random(seed);
    double* x = mxGetPr(call.inputs[0]);
    double* y = mxGetPr(call.inputs[1]);
    if (keep == -2 || keep == -3) {
      comb(random, x, y, n, m, keep == -3);
    } else if (keep < 0) {
      fan(random, x, y, n, m);
    } else {
      turned_copy(random, x, y, n, m, keep);
    }
    char name[128];
    std::snprintf(name, sizeof name, "scene %ld %ld %" PRIu64 " %ld", n, m, seed, keep);
    print_outcome(name, fuzzcall::run(call));
  }
  return leak_free(blocks, arrays);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--scene") {
    if (argc != 10) {
      std::cerr << "usage: surnel_replay --scene N M SEED KEEP TH LWBND GAP FLAG\n";
      return 2;
    }
    return replay_scene(argv + 2) ? 0 : 1;
  }
  bool clean = true;
  for (int i = 1; i < argc; ++i) clean = replay_file(argv[i]) && clean;
  return clean ? 0 : 1;
}
