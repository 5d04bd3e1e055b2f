// The random scenes of the box scorer's and the centre count's tests.
#pragma once

#include <cmath>
#include <random>
#include <vector>

namespace register_test {

struct Scene {
  std::vector<double> x, y;
  double th;
};

// Y random in a slab; X most of Y turned and moved back, with noise.
inline Scene random_scene(std::mt19937& random, int m) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Scene s;
  s.th = 0.1 + 0.2 * (u(random) + 1.0);
  const double turn = 6.283185307179586 * (u(random) + 1.0) / 2;
  const double shift[3] = {0.5 * u(random), 0.5 * u(random), 0.1 * u(random)};
  for (int j = 0; j < m; ++j) {
    const double p[3] = {3 * u(random), 3 * u(random), u(random)};
    s.y.insert(s.y.end(), p, p + 3);
    if (u(random) < 0.6) {
      const double q[3] = {p[0] - shift[0], p[1] - shift[1], p[2] - shift[2]};
      s.x.push_back(std::cos(turn) * q[0] + std::sin(turn) * q[1] + 0.3 * s.th * u(random));
      s.x.push_back(-std::sin(turn) * q[0] + std::cos(turn) * q[1] + 0.3 * s.th * u(random));
      s.x.push_back(q[2] + 0.3 * s.th * u(random));
    }
  }
  return s;
}

}  // namespace register_test
