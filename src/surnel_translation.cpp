// MEX gateway of the search over a turn about z and a translation:
//   [count, angle, t, info] = surnel_translation(X, Y, settings)
// X (3 x n) turned by angle about z and moved by t (3 x 1) onto Y (3 x m);
// settings is the record of translation_settings.h (th,
// TranslationBounds, Resolution, Gap, Threads, TimeLimit, Verbose,
// RunnerUp), read and checked there. info is a struct: certificate,
// boxes, open, stopped (0 the search ran to its end, 1 TimeLimit ran
// out), flat (the share of the box centres scored whose count comes
// within 10 % of count), runner_up (with RunnerUp: count, bound, angle,
// t, boxes, finished of the best pose that far from the answer; [] without)
// and work (seconds summed over the worker threads: bounds, counts,
// local_search, busy, rounds; then the runner-up's own seconds).
//   surnel_translation(settings)
// checks settings alone and returns nothing: surnel_register checks its
// options so before it converts large clouds.
//
// Ctrl-C ends the call with the error surnel:interrupted, after a line
// with the best pose found so far; that pose is kept, and
//   [count, angle, t, info] = surnel_translation()
// returns it (info: certificate, boxes, open, stopped 2, seconds until
// the interruption) until the next interrupted call.
//
// Every check runs before anything is allocated; nothing of the host's
// arrays is ever released. Only this thread touches the host: the search's
// workers allocate with the C++ allocator, and their failures come back
// here as exceptions.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <system_error>

#include "host/gateway.h"
#include "host/host.h"
#include "host/interrupt.h"
#include "host/record.h"
#include "registration/translation_search.h"
#include "translation_settings.h"

namespace {

using reg::registration::Result;

constexpr char kThreads[] = "Could not start the worker threads; try fewer 'Threads'.";
constexpr char kInput[] = "surnel:translationInput";
constexpr int kOutputs = 4;

void input_error(const char* message) { mexErrMsgIdAndTxt(kInput, "%s", message); }

// The best pose of the last interrupted call: MATLAB and Octave return
// nothing from a call that ends in an error.
struct KeptPose {
  bool kept = false;
  Result result;
  double seconds = 0.0;
};
KeptPose kept_pose;

// One call as the checks have read it: the host's point arrays in place,
// and the settings record.
struct SearchCall {
  const double* X = nullptr;
  std::int64_t n = 0;
  const double* Y = nullptr;
  std::int64_t m = 0;
  reg::registration::TranslationSettings settings;
};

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

// Both a search and the kept pose give at most count, angle, t and info.
void check_outputs(int nlhs) {
  if (nlhs > kOutputs) {
    input_error("surnel_translation: at most 4 outputs (count, angle, t, info).");
  }
}

// Checks the call: surnel_translation(X, Y, settings), or settings alone
// (then X and Y stay null). Ends it through the host on the first fault.
SearchCall read_call(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 1 && nrhs != 3) {
    input_error(
        "surnel_translation: expected X, Y and SETTINGS (SETTINGS alone checks it; no inputs "
        "give the pose an interrupted call kept).");
  }
  if (nrhs == 1 && nlhs > 0) {
    input_error("surnel_translation: SETTINGS alone is only checked; it gives no outputs.");
  }
  check_outputs(nlhs);
  SearchCall call;
  if (nrhs == 3) {
    check_points(prhs[0]);
    check_points(prhs[1]);
    call.X = mxGetPr(prhs[0]);
    call.n = static_cast<std::int64_t>(mxGetN(prhs[0]));
    call.Y = mxGetPr(prhs[1]);
    call.m = static_cast<std::int64_t>(mxGetN(prhs[1]));
  }
  call.settings = reg::registration::read_settings(prhs[nrhs - 1]);
  return call;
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

// ---- Outputs: made on the host, a struct's values set as they are made,
// so that the outputs made so far are all that a failure leaves to destroy.

mxArray* column(const double* values, std::size_t count) {
  mxArray* out = mxCreateDoubleMatrix(count, 1, mxREAL);
  std::memcpy(mxGetPr(out), values, count * sizeof(double));
  return out;
}

template <std::size_t N>
mxArray* new_record(const char* const (&names)[N]) {
  const char* fields[N];
  for (std::size_t k = 0; k < N; ++k) fields[k] = names[k];
  return mxCreateStructMatrix(1, 1, static_cast<int>(N), fields);
}

void set(mxArray* record, const char* name, mxArray* value) { mxSetField(record, 0, name, value); }
void set(mxArray* record, const char* name, double value) {
  mxSetField(record, 0, name, mxCreateDoubleScalar(value));
}

// A record made and set as parent's field name at once, so that it is
// destroyed with parent should a value made after it fail.
template <std::size_t N>
mxArray* add_record(mxArray* parent, const char* name, const char* const (&names)[N]) {
  mxArray* out = new_record(names);
  set(parent, name, out);
  return out;
}

void fill_runner_up(mxArray* out, const reg::registration::RunnerUp& u) {
  set(out, "count", u.count);
  set(out, "bound", u.bound);
  set(out, "angle", u.angle);
  set(out, "t", column(u.t, 3));
  set(out, "boxes", static_cast<double>(u.boxes));
  set(out, "finished", u.finished ? 1.0 : 0.0);
}

void fill_work(mxArray* out, const Result& r) {
  const reg::registration::Profile& p = r.profile;
  set(out, "bounds", p.bound_seconds);
  set(out, "counts", p.count_seconds);
  set(out, "local_search", p.local_seconds);
  set(out, "busy", p.busy_seconds);
  set(out, "rounds", p.round_seconds);
  set(out, "runner_up", r.runner_up.seconds);
}

// info of a search that ended; runner_up [] when none was sought.
void fill_info(mxArray* out, const Result& r, bool runner_up) {
  static const char* const kRunnerUp[] = {"count", "bound", "angle", "t", "boxes", "finished"};
  static const char* const kWork[] = {"bounds", "counts", "local_search",
                                      "busy",   "rounds", "runner_up"};
  set(out, "certificate", r.certificate);
  set(out, "boxes", static_cast<double>(r.boxes));
  set(out, "open", static_cast<double>(r.open));
  set(out, "stopped", static_cast<double>(r.stopped));
  set(out, "flat", r.flat_share);
  if (runner_up) {
    fill_runner_up(add_record(out, "runner_up", kRunnerUp), r.runner_up);
  } else {
    set(out, "runner_up", mxCreateDoubleMatrix(0, 0, mxREAL));
  }
  fill_work(add_record(out, "work", kWork), r);
}

const char* const kInfoFields[] = {"certificate", "boxes",     "open", "stopped",
                                   "flat",        "runner_up", "work"};
const char* const kKeptInfoFields[] = {"certificate", "boxes", "open", "stopped", "seconds"};

// info of the kept pose.
void fill_kept_info(mxArray* out) {
  const Result& r = kept_pose.result;
  set(out, "certificate", r.certificate);
  set(out, "boxes", static_cast<double>(r.boxes));
  set(out, "open", static_cast<double>(r.open));
  set(out, "stopped", static_cast<double>(r.stopped));
  set(out, "seconds", kept_pose.seconds);
}

// count, angle, t, then info (fields info_fields, filled by fill), as many
// as asked for (the first always: it becomes ans), into made.
template <std::size_t N, class Fill>
void make_outputs(const Result& r, int nlhs, const char* const (&info_fields)[N], Fill fill,
                  mxArray* made[kOutputs]) {
  const int wanted = nlhs < 1 ? 1 : nlhs;
  made[0] = mxCreateDoubleScalar(r.count);
  if (wanted > 1) made[1] = mxCreateDoubleScalar(r.angle);
  if (wanted > 2) made[2] = column(r.t, 3);
  if (wanted > 3) {
    made[3] = new_record(info_fields);
    fill(made[3]);
  }
}

// Returns the kept pose as the call's outputs.
void return_kept(int nlhs, mxArray* plhs[]) {
  if (!kept_pose.kept) {
    mexErrMsgIdAndTxt("surnel:noInterruptedSearch",
                      "surnel_translation: no search has been interrupted since the file was "
                      "loaded; there is no pose to return.");
  }
  check_outputs(nlhs);
  mxArray* made[kOutputs] = {};
  make_outputs(kept_pose.result, nlhs, kKeptInfoFields, fill_kept_info, made);
  for (int k = 0; k < (nlhs < 1 ? 1 : nlhs); ++k) plhs[k] = made[k];
}

// How a search ended: failure null, or its message and identifier.
struct Ending {
  const char* failure = nullptr;
  const char* identifier = "surnel:failed";
};

// Runs the search and makes the outputs. Any exception becomes an Ending;
// the host's error call is made by the caller, outside every catch.
Ending run_search(const SearchCall& call, int nlhs, mxArray* made[kOutputs]) {
  const reg::registration::Settings& settings = call.settings.search;
  const char* const caller = call.settings.caller;
  Ending ending;
  Result so_far;
  const auto started = std::chrono::steady_clock::now();
  try {
    const Result result = reg::registration::search(
        call.X, call.n, call.Y, call.m, settings,
        [caller](const reg::registration::Progress& p) { print_progress(caller, p); },
        [] { reg::poll_interrupt(); }, &so_far);
    make_outputs(
        result, nlhs, kInfoFields,
        [&](mxArray* info) { fill_info(info, result, settings.seek_runner_up); }, made);
    if (settings.verbose) print_profile(caller, result.profile, settings.th);
  } catch (const reg::Interrupted&) {
    ending = {reg::kInterruptedMessage, "surnel:interrupted"};
    kept_pose.kept = true;
    kept_pose.result = so_far;
    kept_pose.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  } catch (const std::bad_alloc&) {
    ending = {reg::kOutOfMemoryMessage, "surnel:outOfMemory"};
  } catch (const std::system_error&) {
    ending = {kThreads, "surnel:threads"};
  } catch (const std::exception& error) {
    ending.failure = reg::kept_failure_message(error.what(), "surnel_translation: ");
  }
  return ending;
}

}  // namespace

extern "C" SURNEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  if (nrhs == 0) {
    return_kept(nlhs, plhs);
    return;
  }
  const SearchCall call = read_call(nlhs, nrhs, prhs);
  if (nrhs == 1) return;  // SETTINGS alone: checked
  mxArray* made[kOutputs] = {};
  const Ending ending = run_search(call, nlhs, made);
  if (ending.failure != nullptr) {
    for (mxArray* array : made) mxDestroyArray(array);
    if (std::strcmp(ending.identifier, "surnel:interrupted") == 0) print_kept(call.settings.caller);
    mexErrMsgIdAndTxt(ending.identifier, "%s", ending.failure);
  }
  for (int k = 0; k < (nlhs < 1 ? 1 : nlhs); ++k) plhs[k] = made[k];
}
