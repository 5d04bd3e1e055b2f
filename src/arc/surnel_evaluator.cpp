#include "arc/surnel_evaluator.h"

#include <cmath>
#include <memory>

#include "arc/geometry.h"
#include "structures/binarytree.h"
#include "structures/util_sort.h"

namespace reg {
namespace search {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kPi = 3.141592653589793;
constexpr double kTolerance = 1e-12;
// The float nearest to 2*pi: the upper end of the whole circle.
constexpr float kFullCircle = 6.2831855f;

// Frees the radius tree on every way out of the sweep.
struct RadiusTree {
  binarytree::treeNode* root = nullptr;
  ~RadiusTree() { binarytree::free_Binarytree(root); }
};

// Radius, height and azimuth of each point of a set.
void cylindrical(const Matrix3X& points, int count, double* radius, double* height,
                 double* azimuth) {
  for (int i = 0; i < count; ++i) {
    const double x = points.data[3 * i];
    const double y = points.data[3 * i + 1];
    radius[i] = std::sqrt(x * x + y * y);
    height[i] = points.data[3 * i + 2];
    azimuth[i] = std::atan2(y, x);
  }
}

double wrap_angle(double angle) {
  const double remainder = std::fmod(angle, kTwoPi);
  return remainder < 0.0 ? remainder + kTwoPi : remainder;
}

}  // namespace

ArcEvaluator::ArcEvaluator(const Matrix3X& X_, const Matrix3X& Y_, const Vector& th)
    : X(X_), Y(Y_), thresholds(th), trees(nullptr), treeCount(0) {}

ArcEvaluator::~ArcEvaluator() {
  if (treeCount <= 0) return;
  for (int i = 0; i < treeCount; ++i) delete trees[i];
  delete[] trees;
}

int ArcEvaluator::sweep() {
  const int n = static_cast<int>(X.n);
  const int m = static_cast<int>(Y.n);
  const std::size_t nx = static_cast<std::size_t>(n);
  const std::size_t ny = static_cast<std::size_t>(m);

  // Interval sets by rank in the radius order, created on first use.
  std::vector<std::unique_ptr<IntervalTree>> table(nx);

  HostArray<double> rX(nx), zX(nx), aX(nx);
  HostArray<double> rY(ny), zY(ny), aY(ny);
  cylindrical(X, n, rX.get(), zX.get(), aX.get());
  cylindrical(Y, m, rY.get(), zY.get(), aY.get());

  HostArray<double> thX(nx);
  {
    HostArray<unsigned int> perm(util::sort_index(rX.get(), static_cast<unsigned int>(n)));
    for (std::size_t k = 0; k < nx; ++k) thX[k] = thresholds.data[k];
    HostArray<double> scratch(nx);
    util::sorted_by_index2(zX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
    util::sorted_by_index2(aX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
    util::sorted_by_index2(thX.get(), perm.get(), static_cast<unsigned int>(n), scratch.get());
  }

  double maxTh = 0.0;
  for (std::size_t k = 0; k < nx; ++k) {
    if (thX[k] > maxTh) maxTh = thX[k];
  }
  // Balanced over the ascending radii with index = rank: the same ranks as
  // inserting them one by one, without the chain that would make.
  RadiusTree radius_tree;
  radius_tree.root = binarytree::build_balanced(rX.get(), n);

  for (int j = 0; j < m && n > 0; ++j) {
    const double d = rY[j];
    const int first = binarytree::queryLower(radius_tree.root, d - maxTh, nullptr);
    const int last = binarytree::queryUpper(radius_tree.root, d + maxTh, nullptr);
    for (int k = first; k <= last; ++k) {
      const double t = thX[k];
      const double dz = zY[j] - zX[k];
      // Written so that NaN fails the filters too.
      if (!(dz >= -t && dz <= t)) continue;
      const double s = std::sqrt(t * t - dz * dz);
      const double dr = d - rX[k];
      if (!(dr >= -s && dr <= s)) continue;

      float lo0 = 0.0f, hi0 = kFullCircle, lo1 = 0.0f, hi1 = 0.0f;
      bool wraps = false;
      if (rX[k] > kTolerance) {
        const double alpha = geometry::circleintersection(rX[k], d, s);
        if (std::isnan(alpha)) continue;  // overflowed inputs: no arc to trust
        if (!(std::fabs(alpha - kPi) <= kTolerance)) {
          const double theta0 = wrap_angle((aY[j] - alpha) - aX[k]);
          const double theta1 = wrap_angle((alpha + aY[j]) - aX[k]);
          if (theta1 >= theta0) {
            lo0 = static_cast<float>(theta0);
            hi0 = static_cast<float>(theta1);
          } else {
            lo0 = static_cast<float>(theta0);
            hi1 = static_cast<float>(theta1);
            wraps = true;
          }
        }
      }
      std::unique_ptr<IntervalTree>& set = table[static_cast<std::size_t>(k)];
      if (!set) set.reset(new IntervalTree());
      set->insert(lo0, hi0);
      if (wraps) set->insert(lo1, hi1);
    }
  }

  int count = 0;
  for (const auto& set : table) count += set ? 1 : 0;
  if (count > 0) {
    trees = new IntervalTree*[static_cast<std::size_t>(count)];
    int e = 0;
    for (auto& set : table) {
      if (set) trees[e++] = set.release();
    }
  }
  treeCount = count;
  return treeCount;
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd) const {
  if (treeCount <= 0 || lwbnd >= treeCount) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  int sum = 0;
  for (int i = 0;; ++i) {
    if (trees[i]->matchInter(lw, up)) ++sum;
    // Stop once sum plus every set not yet asked cannot exceed lwbnd.
    if (i + 1 == treeCount || treeCount - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalUpperBound(RotationSearchSpaceRegion1DOF region, int lwbnd, int* list,
                                 int listSize, std::vector<bool>& mask) const {
  if (listSize <= 0 || listSize <= lwbnd) return 0;
  const float lw = static_cast<float>(region.lw);
  const float up = static_cast<float>(region.up);
  int sum = 0;
  for (int i = 0;; ++i) {
    const bool meets = trees[list[i]]->matchInter(lw, up);
    mask[static_cast<std::size_t>(i)] = meets;
    if (meets) ++sum;
    if (i + 1 == listSize || listSize - (i + 1) + sum <= lwbnd) break;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < treeCount; ++i) {
    if (trees[i]->matchValue(centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list,
                                 int listSize) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    if (trees[list[i]]->matchValue(centre)) ++sum;
  }
  return sum;
}

int ArcEvaluator::evalLowerBound(RotationSearchSpaceRegion1DOF region, int* list, int listSize,
                                 std::vector<bool>& mask) const {
  const float centre = static_cast<float>((region.lw + region.up) * 0.5);
  int sum = 0;
  for (int i = 0; i < listSize; ++i) {
    const bool contains = trees[list[i]]->matchValue(centre);
    mask[static_cast<std::size_t>(i)] = contains;
    if (contains) ++sum;
  }
  return sum;
}

int ArcEvaluator::size() const { return treeCount; }

}  // namespace search
}  // namespace reg
