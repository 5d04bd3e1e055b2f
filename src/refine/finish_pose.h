// The last step of a registration: the matched points at a pose, and that
// pose refined by least squares on its matched pairs.
//
// A pose (angle, t) moves a point x of X to R(angle) x + t, R the turn
// about z by angle radians, counter-clockwise seen from +z. A point of X is
// matched at a pose when its moved position lies within th (distance <= th)
// of some point of Y; its pair is the nearest such point of Y. The
// nearest-neighbour queries of large sets are shared out to a few threads
// (the argument threads of each call), which touch neither the host nor
// the heap; every sum is taken on the calling thread in the order of the
// points, so the results do not depend on the threads. Working memory comes from the host
// allocator, the nearest-neighbour index from the C++ heap, and a failed allocation of either
// throws std::bad_alloc with nothing left behind. A Ctrl-C, asked on the calling thread for every
// few thousand points matched, throws reg::Interrupted likewise.
#pragma once

#include <cstdint>

namespace reg {
namespace refine {

struct Pose {
  double angle;  // radians; any value on input, in [0, 2*pi) on output
  double t[3];
};

struct Finish {
  Pose pose;
  std::int64_t count;  // points of X matched at pose
  double rmse;         // root mean square distance of the matched pairs; 0 when none
  // Root mean square distance of the matched pairs along the normal of Y
  // at the pair (point to point where Y has no normal there): what the
  // refinement brings down. 0 without refinement or when none is matched.
  double plane_rmse;
  int iterations;  // least-squares steps taken; 0 without refinement
  // The count and plane_rmse at start itself, from the same index and
  // normals (plane_rmse's 0 without refinement holds here too).
  std::int64_t start_count = 0;
  double start_plane_rmse = 0.0;
};

// The most threads a call may name, and the threads of a call that names
// none (threads 0): up to 8, at most the cores. A pass cuts its points
// into parts of at least a few thousand, so small sets use fewer.
constexpr int kMaxRefineThreads = 1024;
int default_threads();

// Refinement stops once a step moves no point of X by more than
// kTolerance * th, once the pairs change to those of an earlier step (the
// steps would go round a cycle), or after kMaxIterations steps.
constexpr double kTolerance = 1e-9;
constexpr int kMaxIterations = 100;

// X: n points and Y: m points, column-major 3 x n and 3 x m, read only.
// th > 0 and finite. Without refine the result is start itself (its angle
// wrapped to [0, 2*pi)) and what matches there. With refine it iterates:
// match every point of X at the current pose, then take one linearised
// least-squares step (Gauss-Newton) towards the pose that puts each matched
// point on the tangent plane of Y at its pair: the distance along the
// normal of Y there, estimated once per call from the nearest points of Y,
// is what is minimised, so that two scans that sample one surface at
// different places are not pulled towards each other's samples. The
// distance to the pair itself comes in with a weight of a thousandth, to
// fix what no plane fixes (a sliding along a floor); where Y has no plane
// (a line of points) the pair is fitted point to point. The unknowns are
// the yaw and t, or with yaw_only the yaw alone (t stays as given); the
// angle is kept as such, so the turn stays a rotation. The refined pose is
// returned whatever it matches: its count can be below that of start, which
// on scans sampled at different places often matches a few more points than
// the true pose. matched, when not null, gets n entries: 1 for the points
// matched at the returned pose, 0 for the others.
// threads: those sharing the queries of each pass, the calling thread
// among them, from 1 to kMaxRefineThreads, or 0 for default_threads().
Finish finish_pose(const double* X, std::int64_t n, const double* Y, std::int64_t m, double th,
                   const Pose& start, bool refine, bool yaw_only, double* matched, int threads = 0);

// The same with the axes of t that stay as given (held[k] for axis k):
// the yaw and the other axes are refined. All three held is yaw_only.
Finish finish_pose(const double* X, std::int64_t n, const double* Y, std::int64_t m, double th,
                   const Pose& start, bool refine, const bool held[3], double* matched,
                   int threads = 0);

// A whole rigid pose: a point x of X moves to R x + t, R a rotation
// (row-major 3 x 3, orthonormal with determinant 1), t in the unit of the
// points.
struct Rigid {
  double R[9];
  double t[3];
};

struct RigidFinish {
  Rigid pose;
  std::int64_t count;  // points of X matched at pose
  double rmse;         // root mean square distance of the matched pairs; 0 when none
  double plane_rmse;   // as Finish's, here also without refinement
  int iterations;      // least-squares steps taken; 0 without refinement
  // The count and plane_rmse at start itself, from the same index and
  // normals: what a caller compares the refined pose against.
  std::int64_t start_count = 0;
  double start_plane_rmse = 0.0;
};

// finish_pose for a whole rotation: the same matching, normals and stops
// (kTolerance, cycles, kMaxIterations). The rotation's step is a small
// turn about an axis through the centre of the moved matched points
// (through t when an axis of t is held, so that held axes keep their
// value), composed on the left: with tilt false only about the z axis of
// Y's frame (the yaw; the tilt of start stays), with tilt true about any
// axis (all three degrees of the rotation). held[k] keeps axis k of t as
// given. The rotation is re-orthonormalised after each step, so it stays
// a rotation to rounding. start.R must be a rotation; it is not checked.
RigidFinish finish_rigid(const double* X, std::int64_t n, const double* Y, std::int64_t m,
                         double th, const Rigid& start, bool refine, bool tilt, const bool held[3],
                         double* matched, int threads = 0);

}  // namespace refine
}  // namespace reg
