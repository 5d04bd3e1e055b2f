// MEX gateway: [angle, t, matched, rmse, iterations, R, plane_rmse,
//   count0, plane_rmse0] = surnel_refine(X, Y, start, t, settings), any
//   number of the outputs from the first; start is an angle about z or a
//   3 x 3 rotation; settings the record of refine_fields.h: th, refine (0,
//   1 the yaw and t, or 2 the whole rotation and t; default 1), hold (one
//   flag for all three axes of t or one per axis; default 0) and threads
//   (those of the nearest-point queries; default up to 8, at most the
//   cores). count0 and plane_rmse0 are the count and plane_rmse at the
//   start, from the same index and normals.
//
// Checks the call, reads the host's point arrays in place and hands the
// work to the refinement. Every check runs before anything is allocated;
// the outputs are made before the work, so a host that ends the call when
// it runs out of memory leaves nothing of the work behind. Nothing of the
// host's arrays is ever released.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <new>

#include "base/circle.h"
#include "host/gateway.h"
#include "host/host.h"
#include "host/interrupt.h"
#include "host/record.h"
#include "refine/finish_pose.h"
#include "refine_fields.h"

namespace {

bool is_points(const mxArray* array) {
  return mxGetM(array) == 3 && mxGetNumberOfDimensions(array) == 2;
}

using reg::elements;

double first_value(const mxArray* array) { return mxGetPr(array)[0]; }

// A caller's mistake: one identifier for all of them, so that a wrapper's
// try/catch tells them from the failures below.
// Never returns: the host ends the call.
void input_error(const char* message) { mexErrMsgIdAndTxt("surnel:refineInput", "%s", message); }

// A 3 x 3 real matrix that is a rotation to within 1e-6 (orthonormal
// columns, determinant +1).
bool is_rotation(const mxArray* array) {
  if (!reg::is_full_real_double(array) || mxGetNumberOfDimensions(array) != 2 ||
      mxGetM(array) != 3 || mxGetN(array) != 3 || !reg::all_finite(mxGetPr(array), 9)) {
    return false;
  }
  const double* a = mxGetPr(array);  // column-major
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (int k = 0; k < 3; ++k) dot += a[3 * i + k] * a[3 * j + k];
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > 1e-6) return false;
    }
  }
  const double det = a[0] * (a[4] * a[8] - a[7] * a[5]) - a[3] * (a[1] * a[8] - a[7] * a[2]) +
                     a[6] * (a[1] * a[5] - a[4] * a[2]);
  return det > 0.0;
}

// One call as the checks have read it: the host's arrays in place, the
// start and what to refine.
struct RefineCall {
  const double* X = nullptr;
  std::size_t n = 0;
  const double* Y = nullptr;
  std::size_t m = 0;
  double th = 0.0;
  reg::refine::Pose start{};
  // A rotation to start from, or a refinement of all of it, takes the
  // rigid path; an angle refined in yaw the path about z.
  bool rigid = false;
  reg::refine::Rigid rigid_start{};
  bool refine = false;
  bool tilt = false;
  bool held[3] = {false, false, false};
  int threads = 0;  // 0: the default
};

void check_counts(int nlhs, int nrhs) {
  if (nlhs < 0 || nlhs > 9) {
    input_error("Invalid number of output variables. Expected at most 9 LHS vars.");
  }
  if (nrhs != 5) input_error("Invalid number of parameters. Expected 5 parameters.");
}

void check_point_sets(const mxArray* x, const mxArray* y) {
  // A 3 x n x k array is not n points, though mxGetN counts n * k columns.
  if (!is_points(x) || !is_points(y)) input_error("Invalid input. Expected 3xn matrices");
  if (!mxIsDouble(x) || !mxIsDouble(y)) input_error("Input argument must be of type double.");
  if (mxIsSparse(x) || mxIsComplex(x) || mxIsSparse(y) || mxIsComplex(y)) {
    input_error("Invalid input. Expected real, full (not sparse) 3xn matrices.");
  }
  const std::size_t max_points = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
  if (mxGetN(x) > max_points || mxGetN(y) > max_points) {
    input_error("Invalid input. A point set may hold at most 2147483647 points.");
  }
  if (!reg::all_finite(mxGetPr(x), 3 * mxGetN(x)) || !reg::all_finite(mxGetPr(y), 3 * mxGetN(y))) {
    input_error("Invalid input. Point coordinates must be finite (no NaN or Inf).");
  }
}

// The start as a rotation matrix (row-major), from a 3 x 3 column-major
// array or a turn by angle about z.
void rotation_of_start(const mxArray* start_array, bool start_rotation, double angle, double R[9]) {
  const double* a = start_rotation ? mxGetPr(start_array) : nullptr;
  const double c = std::cos(angle), s = std::sin(angle);
  const double turn[9] = {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0};
  for (int r = 0; r < 3; ++r) {
    for (int k = 0; k < 3; ++k) R[3 * r + k] = a ? a[r + 3 * k] : turn[3 * r + k];
  }
}

// "th, refine, hold, threads": the record's fields, for a message.
const char* field_list() {
  static char names[64];
  return reg::field_list(reg::refine::kSettingFields, reg::refine::kSettingFieldCount, names,
                         sizeof names);
}

// What the settings record asks for.
struct RefineSettings {
  double th = 0.0;
  double refine = 1.0;            // 0, 1 or 2
  const mxArray* hold = nullptr;  // null: none held
  int threads = 0;                // 0: the default
};

void read_th(const mxArray* value, RefineSettings& out) {
  if (!reg::is_double_scalar(value) || !(first_value(value) > 0.0) ||
      !std::isfinite(first_value(value))) {
    input_error("Invalid input. The threshold th must be a real, positive, finite double scalar.");
  }
  out.th = first_value(value);
}

void read_refine(const mxArray* value, RefineSettings& out) {
  if (!reg::is_double_scalar(value) ||
      !(first_value(value) == 0.0 || first_value(value) == 1.0 || first_value(value) == 2.0)) {
    input_error(
        "Invalid input. refine must be a real double scalar: 0 (none), 1 (the yaw and t) or 2 "
        "(the whole rotation and t).");
  }
  out.refine = first_value(value);
}

void read_hold(const mxArray* value, RefineSettings& out) {
  const bool hold_ok = reg::is_full_real_double(value) && mxGetNumberOfDimensions(value) == 2 &&
                       (elements(value) == 1 || elements(value) == 3);
  if (!hold_ok || std::isnan(mxGetPr(value)[0]) ||
      (elements(value) == 3 && (std::isnan(mxGetPr(value)[1]) || std::isnan(mxGetPr(value)[2])))) {
    input_error(
        "Invalid input. hold must be 1 or 3 real doubles (0 or 1): the axes of t kept as given.");
  }
  out.hold = value;
}

// The identifier and the words of surnel_translation's 'Threads', whose
// value surnel_register hands on here.
void read_threads(const mxArray* value, RefineSettings& out) {
  constexpr char kThreads[] =
      "Invalid input. threads must be a whole number from 1 to 1024: the threads of the "
      "nearest-point queries.";
  static_assert(reg::refine::kMaxRefineThreads == 1024, "the message names the most threads");
  if (!reg::is_double_scalar(value) ||
      !reg::is_whole(first_value(value), 1.0, reg::refine::kMaxRefineThreads)) {
    mexErrMsgIdAndTxt("surnel:threads", "%s", kThreads);
  }
  out.threads = static_cast<int>(first_value(value));
}

using Reader = void (*)(const mxArray*, RefineSettings&);
// One reader per field of reg::refine::kSettingFields, in its order.
constexpr Reader kReaders[] = {read_th, read_refine, read_hold, read_threads};
static_assert(sizeof kReaders / sizeof kReaders[0] == reg::refine::kSettingFieldCount,
              "a reader for every field of the settings record");

// Reads and checks the settings record; ends the call through the host on
// the first fault. Allocates nothing.
RefineSettings read_settings(const mxArray* record) {
  if (!reg::is_record(record)) {
    mexErrMsgIdAndTxt("surnel:refineInput",
                      "Invalid input. SETTINGS must be a 1 x 1 struct with the fields %s.",
                      field_list());
  }
  if (const char* field = reg::unknown_field(record, reg::refine::kSettingFields,
                                             reg::refine::kSettingFieldCount)) {
    mexErrMsgIdAndTxt(
        "surnel:refineInput",
        "Invalid input. SETTINGS has a field '%s' it does not know; its fields are %s.", field,
        field_list());
  }
  RefineSettings out;
  for (int k = 0; k < reg::refine::kSettingFieldCount; ++k) {
    const mxArray* value = mxGetField(record, 0, reg::refine::kSettingFields[k]);
    if (value != nullptr) {
      kReaders[k](value, out);
    } else if (kReaders[k] == read_th) {
      input_error("Invalid input. SETTINGS lacks the field th, the distance threshold.");
    }
  }
  return out;
}

// Checks every argument, in the order the messages are documented; ends
// the call through the host on the first that fails. Allocates nothing.
RefineCall read_call(int nlhs, int nrhs, const mxArray* prhs[]) {
  check_counts(nlhs, nrhs);
  check_point_sets(prhs[0], prhs[1]);
  const mxArray* start_array = prhs[2];
  const bool start_rotation = elements(start_array) == 9;
  if (start_rotation
          ? !is_rotation(start_array)
          : !reg::is_double_scalar(start_array) || !std::isfinite(first_value(start_array))) {
    input_error(
        "Invalid input. The start must be a real, finite double scalar (an angle in radians) or "
        "a 3 x 3 rotation matrix.");
  }
  const mxArray* t_array = prhs[3];
  if (!reg::is_full_real_double(t_array) || mxGetNumberOfDimensions(t_array) != 2 ||
      elements(t_array) != 3 || !reg::all_finite(mxGetPr(t_array), 3)) {
    input_error("Invalid input. The translation t must be 3 real, finite doubles.");
  }
  const RefineSettings settings = read_settings(prhs[4]);

  RefineCall call;
  call.X = mxGetPr(prhs[0]);
  call.n = mxGetN(prhs[0]);
  call.Y = mxGetPr(prhs[1]);
  call.m = mxGetN(prhs[1]);
  call.th = settings.th;
  call.threads = settings.threads;
  call.start = {start_rotation ? 0.0 : first_value(start_array), {0.0, 0.0, 0.0}};
  std::memcpy(call.start.t, mxGetPr(t_array), sizeof call.start.t);
  call.refine = settings.refine != 0.0;
  call.tilt = settings.refine == 2.0;
  call.rigid = start_rotation || call.tilt;
  if (call.rigid) {
    rotation_of_start(start_array, start_rotation, call.start.angle, call.rigid_start.R);
    std::memcpy(call.rigid_start.t, call.start.t, sizeof call.start.t);
  }
  if (settings.hold != nullptr) {
    const double* hold = mxGetPr(settings.hold);
    for (int k = 0; k < 3; ++k) call.held[k] = hold[elements(settings.hold) == 3 ? k : 0] != 0.0;
  }
  return call;
}

// The refinement of the call, on either path, as a rotation and t; angle
// is the yaw path's angle as it came, or a rotation's heading of its x
// axis about z, in [0, 2*pi). matched (n entries) may be null.
reg::refine::RigidFinish run_refinement(const RefineCall& call, double* matched, double* angle) {
  const auto n = static_cast<std::int64_t>(call.n);
  const auto m = static_cast<std::int64_t>(call.m);
  if (call.rigid) {
    const reg::refine::RigidFinish finish =
        reg::refine::finish_rigid(call.X, n, call.Y, m, call.th, call.rigid_start, call.refine,
                                  call.tilt, call.held, matched, call.threads);
    *angle = std::atan2(finish.pose.R[3], finish.pose.R[0]);
    if (*angle < 0.0) *angle += reg::kTwoPi;
    if (*angle >= reg::kTwoPi) *angle = 0.0;
    return finish;
  }
  const reg::refine::Finish about_z = reg::refine::finish_pose(
      call.X, n, call.Y, m, call.th, call.start, call.refine, call.held, matched, call.threads);
  const double c = std::cos(about_z.pose.angle), s = std::sin(about_z.pose.angle);
  *angle = about_z.pose.angle;
  return {{{c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0},
           {about_z.pose.t[0], about_z.pose.t[1], about_z.pose.t[2]}},
          about_z.count,
          about_z.rmse,
          about_z.plane_rmse,
          about_z.iterations,
          about_z.start_count,
          about_z.start_plane_rmse};
}

constexpr int kOutputs = 9;

// The outputs asked for (the first one always: it becomes ans), made
// before the work so that a host out of memory ends the call before it.
void make_outputs(const RefineCall& call, int nlhs, mxArray* outputs[kOutputs]) {
  const int wanted = nlhs > 0 ? nlhs : 1;
  outputs[0] = mxCreateDoubleScalar(0.0);
  if (wanted > 1) outputs[1] = mxCreateDoubleMatrix(3, 1, mxREAL);
  if (wanted > 2) outputs[2] = mxCreateDoubleMatrix(1, call.n, mxREAL);
  if (wanted > 3) outputs[3] = mxCreateDoubleScalar(0.0);
  if (wanted > 4) outputs[4] = mxCreateDoubleScalar(0.0);
  if (wanted > 5) outputs[5] = mxCreateDoubleMatrix(3, 3, mxREAL);
  if (wanted > 6) outputs[6] = mxCreateDoubleScalar(0.0);
  if (wanted > 7) outputs[7] = mxCreateDoubleScalar(0.0);
  if (wanted > 8) outputs[8] = mxCreateDoubleScalar(0.0);
}

// What the refinement found, into the outputs made (matched is written
// by the refinement itself).
void write_outputs(const reg::refine::RigidFinish& finish, double angle,
                   mxArray* const outputs[kOutputs]) {
  mxGetPr(outputs[0])[0] = angle;
  if (outputs[1] != nullptr) std::memcpy(mxGetPr(outputs[1]), finish.pose.t, sizeof finish.pose.t);
  if (outputs[3] != nullptr) mxGetPr(outputs[3])[0] = finish.rmse;
  if (outputs[4] != nullptr) mxGetPr(outputs[4])[0] = static_cast<double>(finish.iterations);
  if (outputs[5] != nullptr) {
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) mxGetPr(outputs[5])[r + 3 * k] = finish.pose.R[3 * r + k];
    }
  }
  if (outputs[6] != nullptr) mxGetPr(outputs[6])[0] = finish.plane_rmse;
  if (outputs[7] != nullptr) mxGetPr(outputs[7])[0] = static_cast<double>(finish.start_count);
  if (outputs[8] != nullptr) mxGetPr(outputs[8])[0] = finish.start_plane_rmse;
}

// Makes the outputs and runs the refinement into them. Returns null, or
// the failure's message (identifier set); the host's error call is the
// caller's, outside every catch, since that call may itself unwind.
const char* run(const RefineCall& call, int nlhs, mxArray* outputs[kOutputs],
                const char** identifier) {
  try {
    make_outputs(call, nlhs, outputs);
    double* matched = outputs[2] != nullptr && call.n > 0 ? mxGetPr(outputs[2]) : nullptr;
    double angle = 0.0;
    const reg::refine::RigidFinish finish = run_refinement(call, matched, &angle);
    write_outputs(finish, angle, outputs);
  } catch (const reg::Interrupted&) {
    *identifier = "surnel:interrupted";
    return reg::kInterruptedMessage;
  } catch (const std::bad_alloc&) {
    *identifier = "surnel:outOfMemory";
    return reg::kOutOfMemoryMessage;
  } catch (const std::exception& error) {
    *identifier = "surnel:failed";
    return reg::kept_failure_message(error.what(), "surnel_refine: ");
  }
  return nullptr;
}

}  // namespace

extern "C" SURNEL_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]) {
  const RefineCall call = read_call(nlhs, nrhs, prhs);
  mxArray* outputs[kOutputs] = {};
  const char* identifier = "surnel:failed";
  const char* failure = run(call, nlhs, outputs, &identifier);
  if (failure != nullptr) {
    for (mxArray* output : outputs) mxDestroyArray(output);
    mexErrMsgIdAndTxt(identifier, "%s", failure);
  }
  for (int k = 0; k < (nlhs > 0 ? nlhs : 1); ++k) plhs[k] = outputs[k];
}
