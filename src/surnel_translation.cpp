// MEX gateway of the search over a turn about z and a translation:
//   [count, angle, tx, ty, tz, certificate, boxes, open, stopped, flat,
//    runner_up, work] =
//       surnel_translation(X, Y, th, bounds, resolution, gap, threads,
//                          time_limit, verbose, away)
// X (3 x n) turned and moved onto Y (3 x m); bounds 3 x 2, [min max] per
// axis x, y, z of the translation; stopped 0 when the search ran to its
// end, 1 when time_limit (seconds, Inf: none) ran out; flat the share of
// the box centres scored whose count comes within 10 % of count.
// away (optional, default [1 5*pi/180]): [distance turn] that the
// runner-up keeps from the answer (distance >= 0 in the unit of the
// points, turn in radians in [0, pi)); runner_up = [count bound angle tx
// ty tz boxes stopped] of the best pose found that far away (bound: no
// such pose matches more; stopped 1 when the time limit cut it short);
// work = [bounds counts local_search busy rounds] seconds summed over the
// worker threads (busy: running jobs; rounds: the rounds' wall time times
// the threads), then the seconds the runner-up took.
// The runner-up is sought only when runner_up (output 11) is asked for.
// surnel_register calls it (and surnel_align, for a time limit or
// progress lines: bounds of zero width); it checks its arguments itself
// all the same. verbose is 0 or 1 (progress lines), plus 2 when the caller
// is surnel_align, whose name the lines then carry.
//
// Ctrl-C ends the call with the error surnel:interrupted, after a line
// with the best pose found so far; that pose is kept, and
//   [count, angle, tx, ty, tz, certificate, boxes, open, stopped, seconds] =
//       surnel_translation()
// returns it (stopped 2, seconds until the interruption) until the next
// interrupted call.
//
// Every check runs before anything is allocated; nothing of the host's
// arrays is ever released. Only this thread touches the host: the search's
// workers allocate with the C++ allocator, and their failures come back
// here as exceptions.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <system_error>

#include "base/circle.h"
#include "host/gateway.h"
#include "host/host.h"
#include "host/interrupt.h"
#include "registration/translation_search.h"

namespace {

constexpr char kThreads[] = "Could not start the worker threads; try fewer 'Threads'.";
constexpr char kInput[] = "surnel:translationInput";
constexpr int kInputs = 9;  // and an optional tenth
constexpr int kOutputs = 12;
constexpr int kScalarOutputs = 10;  // before runner_up and work; all a kept pose has
constexpr int kRunnerUpValues = 8;
constexpr int kWorkValues = 6;
constexpr int kMaxThreads = 1024;
// Cells at the resolution along one axis: far beyond any search that ends.
constexpr double kMaxCellsPerAxis = 1073741824.0;

void input_error(const char* message) { mexErrMsgIdAndTxt(kInput, "%s", message); }

// The best pose of the last interrupted call, with what it was searched
// with: MATLAB and Octave return nothing from a call that ends in an error.
struct KeptPose {
  bool kept = false;
  reg::registration::Result result;
  double seconds = 0.0;
};
KeptPose kept_pose;

const char* caller_name(double verbose) {
  return verbose >= 2.0 ? "surnel_align" : "surnel_register";
}

// The first outputs of a call, from a result: count, angle, tx, ty, tz,
// certificate, boxes, open, stopped, then last (flat, or the seconds of a
// kept pose).
void scalar_values(const reg::registration::Result& r, double last, double values[kScalarOutputs]) {
  const double all[kScalarOutputs] = {static_cast<double>(r.count),
                                      r.angle,
                                      r.t[0],
                                      r.t[1],
                                      r.t[2],
                                      static_cast<double>(r.certificate),
                                      static_cast<double>(r.boxes),
                                      static_cast<double>(r.open),
                                      static_cast<double>(r.stopped),
                                      last};
  std::copy(all, all + kScalarOutputs, values);
}

// Returns the kept pose as the call's outputs.
void return_kept(int nlhs, mxArray* plhs[]) {
  if (!kept_pose.kept) {
    mexErrMsgIdAndTxt("surnel:noInterruptedSearch",
                      "surnel_translation: no search has been interrupted since the file was "
                      "loaded; there is no pose to return.");
  }
  double values[kScalarOutputs];
  scalar_values(kept_pose.result, kept_pose.seconds, values);
  const int outputs = nlhs < 1 ? 1 : nlhs;
  for (int k = 0; k < outputs; ++k) plhs[k] = mxCreateDoubleScalar(values[k]);
}

bool is_scalar(const mxArray* array) {
  return reg::is_full_real_double(array) && mxGetM(array) == 1 && mxGetN(array) == 1 &&
         mxGetNumberOfDimensions(array) == 2;
}

bool is_whole(double value, double low, double high) {
  return value >= low && value <= high && std::floor(value) == value;
}

void check_points(const mxArray* array) {
  if (mxGetM(array) != 3 || mxGetNumberOfDimensions(array) != 2) {
    input_error("surnel_translation: X and Y must be 3 x n matrices, one point per column.");
  }
  if (!reg::is_full_real_double(array)) {
    input_error("surnel_translation: X and Y must be real, full double matrices.");
  }
  if (mxGetN(array) > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    input_error("surnel_translation: a point set may hold at most 2147483647 points.");
  }
  if (!reg::all_finite(mxGetPr(array), 3 * mxGetN(array))) {
    input_error("surnel_translation: point coordinates must be finite (no NaN or Inf).");
  }
}

double scalar_input(const mxArray* array, const char* message) {
  if (!is_scalar(array)) input_error(message);
  return mxGetPr(array)[0];
}

void print_progress(const char* caller, const reg::registration::Progress& p) {
  mexPrintf(
      "%s: %.1f s, %lld boxes open, best count %d, certificate %d, %.1f %% of the "
      "bounds ruled out%s\n",
      caller, p.seconds, static_cast<long long>(p.open), p.best, p.certificate, 100.0 * p.ruled_out,
      p.last ? " (end)" : "");
}

void print_kept(const char* caller) {
  const reg::registration::Result& r = kept_pose.result;
  mexPrintf(
      "%s: interrupted after %.1f s. Best pose so far: count %d (of the points searched), "
      "angle %.6f rad, t = (%.6g, %.6g, %.6g); no pose in the bounds matches more than %d "
      "(%lld boxes open). %s('interrupted') returns it.\n",
      caller, kept_pose.seconds, r.count, r.angle, r.t[0], r.t[1], r.t[2], r.certificate,
      static_cast<long long>(r.open), caller);
}

// A 1 x count row of values, from the host.
mxArray* row(const double* values, int count) {
  mxArray* out = mxCreateDoubleMatrix(1, static_cast<std::size_t>(count), mxREAL);
  std::copy(values, values + count, mxGetPr(out));
  return out;
}

// Where the search's time went, and its boxes by reach, for Verbose.
void print_profile(const char* caller, const reg::registration::Profile& p, double th) {
  const double busy = p.busy_seconds > 0.0 ? p.busy_seconds : 1.0;
  mexPrintf(
      "%s: work on the threads %.1f s: bounds %.0f %%, exact counts at box centres "
      "%.0f %%, local search %.0f %%; threads idle %.0f %% of the rounds\n",
      caller, p.busy_seconds, 100.0 * p.bound_seconds / busy, 100.0 * p.count_seconds / busy,
      100.0 * p.local_seconds / busy,
      p.round_seconds > 0.0 ? 100.0 * (1.0 - p.busy_seconds / p.round_seconds) : 0.0);
  double top = th;
  for (std::size_t k = 0; k < p.levels.size(); ++k, top *= 2.0) {
    const reg::registration::Level& level = p.levels[k];
    if (level.boxes == 0) continue;
    const bool last = k + 1 == p.levels.size();
    mexPrintf(
        "%s:   reach %s %.3g: %lld boxes, %lld bounded (%lld ruled out by it, "
        "%lld within 2 %% of the best), %.3g pairs per bound, %.2f ms per bound, %.2f ms per "
        "count\n",
        caller, last ? ">" : "<=", last ? top / 2.0 : top, static_cast<long long>(level.boxes),
        static_cast<long long>(level.bounded), static_cast<long long>(level.pruned),
        static_cast<long long>(level.ties),
        level.bounded > 0 ? static_cast<double>(level.pairs) / level.bounded : 0.0,
        level.bounded > 0 ? 1e3 * level.bound_seconds / level.bounded : 0.0,
        1e3 * level.count_seconds / static_cast<double>(level.boxes));
  }
}

}  // namespace

extern "C" SURNEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  if (nrhs == 0 && nlhs <= kScalarOutputs) {
    return_kept(nlhs, plhs);
    return;
  }
  if (nrhs != kInputs && nrhs != kInputs + 1) {
    input_error(
        "surnel_translation: expected 9 or 10 inputs (X, Y, th, bounds, resolution, gap, threads, "
        "time_limit, verbose[, away]).");
  }
  if (nlhs > kOutputs) input_error("surnel_translation: at most 12 outputs.");
  check_points(prhs[0]);
  check_points(prhs[1]);
  const double th = scalar_input(
      prhs[2], "surnel_translation: th must be a real double scalar, positive and finite.");
  if (!(th > 0.0) || !std::isfinite(th)) {
    input_error("surnel_translation: th must be a real double scalar, positive and finite.");
  }
  const mxArray* bounds_array = prhs[3];
  if (!reg::is_full_real_double(bounds_array) || mxGetM(bounds_array) != 3 ||
      mxGetN(bounds_array) != 2 || mxGetNumberOfDimensions(bounds_array) != 2) {
    input_error(
        "surnel_translation: bounds must be a real 3 x 2 double matrix, [min max] per axis.");
  }
  const double* bounds = mxGetPr(bounds_array);
  if (!reg::all_finite(bounds, 6)) input_error("surnel_translation: bounds must be finite.");
  reg::registration::Settings settings;
  settings.th = th;
  for (int k = 0; k < 3; ++k) {
    settings.bounds[k][0] = bounds[k];
    settings.bounds[k][1] = bounds[k + 3];
    if (!(bounds[k] <= bounds[k + 3]) || !std::isfinite(bounds[k + 3] - bounds[k])) {
      input_error("surnel_translation: each row of bounds must be [min max] with min <= max.");
    }
  }
  const double resolution = scalar_input(
      prhs[4], "surnel_translation: resolution must be a real double scalar, positive and finite.");
  if (!(resolution > 0.0) || !std::isfinite(resolution)) {
    input_error(
        "surnel_translation: resolution must be a real double scalar, positive and finite.");
  }
  for (int k = 0; k < 3; ++k) {
    const double width = settings.bounds[k][1] - settings.bounds[k][0];
    if (width / (2.0 * resolution / std::sqrt(3.0)) > kMaxCellsPerAxis) {
      input_error(
          "surnel_translation: resolution too fine for the bounds (over 2^30 cells along an axis); "
          "give a coarser resolution or tighter bounds.");
    }
  }
  settings.resolution = resolution;
  const double gap = scalar_input(prhs[5], "surnel_translation: gap must be a whole number >= 0.");
  if (!is_whole(gap, 0.0, 2147483647.0)) {
    input_error("surnel_translation: gap must be a whole number >= 0.");
  }
  settings.gap = static_cast<int>(gap);
  const double threads =
      scalar_input(prhs[6], "surnel_translation: threads must be a whole number from 1 to 1024.");
  if (!is_whole(threads, 1.0, kMaxThreads)) {
    input_error("surnel_translation: threads must be a whole number from 1 to 1024.");
  }
  settings.threads = static_cast<int>(threads);
  const double time_limit = scalar_input(
      prhs[7], "surnel_translation: time_limit must be a real double scalar >= 0 (Inf: none).");
  if (!(time_limit >= 0.0)) {
    input_error("surnel_translation: time_limit must be a real double scalar >= 0 (Inf: none).");
  }
  settings.time_limit = time_limit;
  const double verbose = scalar_input(prhs[8], "surnel_translation: verbose must be 0, 1, 2 or 3.");
  if (!is_whole(verbose, 0.0, 3.0))
    input_error("surnel_translation: verbose must be 0, 1, 2 or 3.");
  settings.verbose = verbose == 1.0 || verbose == 3.0;
  const char* const caller = caller_name(verbose);
  if (nrhs > kInputs) {
    const mxArray* away = prhs[kInputs];
    constexpr char kAway[] =
        "surnel_translation: away must be [distance turn], a distance >= 0 and a turn in "
        "radians in [0, pi).";
    if (!reg::is_full_real_double(away) || mxGetM(away) * mxGetN(away) != 2 ||
        mxGetNumberOfDimensions(away) != 2) {
      input_error(kAway);
    }
    const double* values = mxGetPr(away);
    if (!(values[0] >= 0.0) || !(values[1] >= 0.0 && values[1] < reg::kPi)) {
      input_error(kAway);
    }
    settings.runner_up_distance = values[0];
    settings.runner_up_turn = values[1];
  }

  // The runner-up is work of its own: only for a caller that asks for it.
  settings.seek_runner_up = nlhs > kScalarOutputs;
  const auto n = static_cast<std::int64_t>(mxGetN(prhs[0]));
  const auto m = static_cast<std::int64_t>(mxGetN(prhs[1]));
  const int outputs = nlhs < 1 ? 1 : nlhs;
  mxArray* made[kOutputs] = {};
  const char* failure = nullptr;
  const char* identifier = "surnel:failed";
  reg::registration::Result so_far;
  const auto started = std::chrono::steady_clock::now();
  try {
    const reg::registration::Result result = reg::registration::search(
        mxGetPr(prhs[0]), n, mxGetPr(prhs[1]), m, settings,
        [caller](const reg::registration::Progress& p) { print_progress(caller, p); },
        [] { reg::poll_interrupt(); }, &so_far);
    double values[kScalarOutputs];
    scalar_values(result, result.flat_share, values);
    const auto& u = result.runner_up;
    const double runner_up[kRunnerUpValues] = {
        static_cast<double>(u.count), static_cast<double>(u.bound), u.angle, u.t[0], u.t[1], u.t[2],
        static_cast<double>(u.boxes), u.finished ? 0.0 : 1.0};
    const auto& p = result.profile;
    const double work[kWorkValues] = {p.bound_seconds, p.count_seconds, p.local_seconds,
                                      p.busy_seconds,  p.round_seconds, u.seconds};
    for (int k = 0; k < outputs && k < kScalarOutputs; ++k)
      made[k] = mxCreateDoubleScalar(values[k]);
    if (outputs > kScalarOutputs) made[kScalarOutputs] = row(runner_up, kRunnerUpValues);
    if (outputs > kScalarOutputs + 1) made[kScalarOutputs + 1] = row(work, kWorkValues);
    if (settings.verbose) print_profile(caller, result.profile, th);
  } catch (const reg::Interrupted&) {
    failure = reg::kInterruptedMessage;
    identifier = "surnel:interrupted";
    kept_pose.kept = true;
    kept_pose.result = so_far;
    kept_pose.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  } catch (const std::bad_alloc&) {
    failure = reg::kOutOfMemoryMessage;
    identifier = "surnel:outOfMemory";
  } catch (const std::system_error&) {
    failure = kThreads;
    identifier = "surnel:threads";
  } catch (const std::exception& error) {
    failure = reg::kept_failure_message(error.what(), "surnel_translation: ");
  }
  if (failure != nullptr) {
    for (mxArray* array : made) {
      if (array != nullptr) mxDestroyArray(array);
    }
    if (std::strcmp(identifier, "surnel:interrupted") == 0) print_kept(caller);
    mexErrMsgIdAndTxt(identifier, "%s", failure);
  }
  for (int k = 0; k < outputs; ++k) plhs[k] = made[k];
}
