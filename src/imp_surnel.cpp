/*
 * Finds a rotation angle by branch and bound over [0, 2*pi]: both public entries hand their search
 * routine to one shared helper, which sets up the evaluator, sweeps it, runs the search and
 * reduces the resulting region to one angle.
 */
#include "imp_surnel.h"

#include <memory>

#include "arc/surnel_evaluator.h"
#include "base/circle.h"
#include "search/bnb_search.h"

namespace reg {
namespace search {
namespace {

using Region = RotationSearchSpaceRegion1DOF;
using SearchFunction = int (*)(const DataIndexation<Region>&, int, int, int, Region&);

int run_entry(SearchFunction search, const Matrix3X& X, const Matrix3X& Y, double th, int lwbnd,
              int gap, double& angle) {
  Region region{0.0, kTwoPi};
  Vector thresholds(X.n);
  for (std::int64_t i = 0; i < thresholds.n; ++i) thresholds.data[i] = th;
  int count;
  {
    // Destroyed before the thresholds it refers to, on every path.
    std::unique_ptr<DataIndexation<Region>> evaluator(new arc::ArcEvaluator(X, Y, thresholds));
    evaluator->sweep();
    count = search(*evaluator, lwbnd, gap, bucket_hint(X.n), region);
  }
  // The search updates region in place through its reference; if it leaves [0, 2*pi] untouched,
  // the midpoint is pi.
  angle = (region.lw + region.up) * 0.5;
  return count;
}

}  // namespace

// Integer division: 109 gives 10, 110 gives 11 and 125 gives 12.
int bucket_hint(std::int64_t n) { return n < 110 ? 10 : static_cast<int>(n / 10); }

int surnel(const Matrix3X& X, const Matrix3X& Y, double th, int lwbnd, int gap, double& angle) {
  return run_entry(bnb_search_table<Region, 2>, X, Y, th, lwbnd, gap, angle);
}

int surnel_ml(const Matrix3X& X, const Matrix3X& Y, double th, int lwbnd, int gap, double& angle) {
  return run_entry(bnb_search_ml_table<Region, 2>, X, Y, th, lwbnd, gap, angle);
}

}  // namespace search
}  // namespace reg
