// The count of a pose measured directly, the reference of the register
// tests: the points of X (3 x n) that, turned by angle about z and moved
// by t, come within reach of a point of Y (3 x m).
#pragma once

#include <cmath>
#include <vector>

namespace register_test {

inline int direct_count(const std::vector<double>& X, const std::vector<double>& Y, double angle,
                        const double t[3], double reach) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  int count = 0;
  for (std::size_t i = 0; i + 2 < X.size(); i += 3) {
    const double p[3] = {c * X[i] - s * X[i + 1] + t[0], s * X[i] + c * X[i + 1] + t[1],
                         X[i + 2] + t[2]};
    for (std::size_t j = 0; j + 2 < Y.size(); j += 3) {
      const double d[3] = {p[0] - Y[j], p[1] - Y[j + 1], p[2] - Y[j + 2]};
      if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] <= reach * reach) {
        ++count;
        break;
      }
    }
  }
  return count;
}

}  // namespace register_test
