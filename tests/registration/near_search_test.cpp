// The search from a guess against std::lower_bound: every guess, every
// value between and at the entries, runs of equal entries, sub-ranges.
#include "registration/near_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

TEST(LowerBoundNear, IsLowerBoundFromEveryGuess) {
  std::mt19937 random(5);
  std::uniform_int_distribution<int> level(0, 12);
  for (int trial = 0; trial < 200; ++trial) {
    // Few levels, so that runs of equal values are common.
    std::vector<double> values(static_cast<std::size_t>(trial % 40));
    for (double& v : values) v = 0.5 * level(random);
    std::sort(values.begin(), values.end());
    const auto size = static_cast<std::int64_t>(values.size());
    const std::int64_t first = size > 2 ? trial % 3 : 0;
    const std::int64_t past = size - (size > 4 ? trial % 2 : 0);
    for (int twice_low = -1; twice_low <= 26; ++twice_low) {
      const double low = 0.25 * twice_low;
      const std::int64_t want =
          std::lower_bound(values.data() + first, values.data() + past, low) - values.data();
      for (std::int64_t near = first - 2; near <= past + 2; ++near) {
        EXPECT_EQ(reg::registration::lower_bound_near(values.data(), first, past, near, low), want)
            << "trial " << trial << " low " << low << " near " << near;
      }
    }
  }
}

}  // namespace
