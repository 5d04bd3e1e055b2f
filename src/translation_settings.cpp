/*
 * Turns the settings struct handed to the MEX function into a checked TranslationSettings, or ends
 * the call with an identifier and a message. read_settings refuses a wrong container and unknown
 * names first, then walks kSettingFields and hands each value present to the reader at the same
 * index of kReaders. The readers share one output record, each filling its own part. The order of
 * the fields matters: a missing Resolution falls back on th, and the cell count needs both the
 * bounds and the resolution.
 */
#include "translation_settings.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <limits>

#include "base/circle.h"
#include "host/gateway.h"
#include "host/record.h"

namespace reg {
namespace registration {
namespace {

constexpr char kInput[] = "surnel:translationInput";
// The limit also stands as digits in the text of read_threads, so the two change together.
constexpr int kMaxThreads = 1024;
// Cells at the resolution along one axis: far beyond any search that ends.
constexpr double kMaxCellsPerAxis = 1073741824.0;

// These never return: the host ends the call.
void input_error(const char* message) { mexErrMsgIdAndTxt(kInput, "%s", message); }

// The message goes through "%s" so that a percent sign in it is never taken for a format.
void option_error(const char* identifier, const char* message) {
  mexErrMsgIdAndTxt(identifier, "%s", message);
}

// Checks the form only; the range is left to the caller, which passes the same message for both
// faults.
double scalar(const mxArray* value, const char* identifier, const char* message) {
  if (!is_double_scalar(value)) option_error(identifier, message);
  return mxGetPr(value)[0];
}

void read_th(const mxArray* value, TranslationSettings& out) {
  constexpr char kTh[] =
      "surnel_translation: th must be a real double scalar, positive and finite.";
  const double th = scalar(value, kInput, kTh);
  if (!(th > 0.0) || !std::isfinite(th)) input_error(kTh);
  out.search.th = th;
}

constexpr char kBoundsMissing[] =
    "Give the translations to search, e.g. 'TranslationBounds', [-5 5; -5 5; -0.5 0.5] ([min "
    "max] per axis x, y, z, in the unit of the points).";

void read_bounds(const mxArray* value, TranslationSettings& out) {
  // An empty double array counts as a missing field and gets the same identifier and message as
  // one.
  if (mxIsDouble(value) && elements(value) == 0) {
    option_error("surnel:translationBoundsMissing", kBoundsMissing);
  }
  // The dimension count is tested too because mxGetN multiplies all dimensions after the first: a
  // 3 x 1 x 2 array would also report 3 and 2.
  if (!is_full_real_double(value) || mxGetNumberOfDimensions(value) != 2 || mxGetM(value) != 3 ||
      mxGetN(value) != 2) {
    char text[128];
    mexErrMsgIdAndTxt("surnel:translationBounds",
                      "'TranslationBounds' must be a real 3 x 2 matrix, one [min max] row per axis "
                      "x, y, z; it is %s.",
                      describe(value, text, sizeof text));
  }
  const double* bounds = mxGetPr(value);  // column-major: mins, then maxes
  // The width is tested as well as the ends, since finite ends can overflow: -1e308 and 1e308 are
  // 2e308 apart, which is Inf.
  for (int k = 0; k < 3; ++k) {
    if (!std::isfinite(bounds[k]) || !std::isfinite(bounds[k + 3]) ||
        !std::isfinite(bounds[k + 3] - bounds[k])) {
      option_error("surnel:translationBoundsFinite",
                   "'TranslationBounds' must be finite: bound every axis (a row [v v] fixes it at "
                   "v).");
    }
  }
  // Runs after every axis is known to be finite, so no NaN can slip past the comparison. Equal
  // ends pass and fix the axis; the row in the message counts from 1, as MATLAB does.
  for (int k = 0; k < 3; ++k) {
    if (bounds[k] > bounds[k + 3]) {
      mexErrMsgIdAndTxt(
          "surnel:translationBoundsOrder",
          "Each row of 'TranslationBounds' is [min max] with min <= max; row %d is not.", k + 1);
    }
    out.search.bounds[k][0] = bounds[k];
    out.search.bounds[k][1] = bounds[k + 3];
  }
}

void read_resolution(const mxArray* value, TranslationSettings& out) {
  constexpr char kResolution[] =
      "'Resolution' must be a positive, finite, real scalar: how far a translation may lie from "
      "the centre of the smallest box searched (th is a good start).";
  const double resolution = scalar(value, "surnel:resolution", kResolution);
  if (!(resolution > 0.0) || !std::isfinite(resolution)) {
    option_error("surnel:resolution", kResolution);
  }
  out.search.resolution = resolution;
}

// After the bounds and the resolution, whichever came from the record.
void check_cells(const Settings& search) {
  double widest = 0.0;
  bool too_fine = false;
  for (int k = 0; k < 3; ++k) {
    const double width = search.bounds[k][1] - search.bounds[k][0];
    widest = std::fmax(widest, width);
    // A cube whose centre lies one resolution from its corners has the side 2 * resolution /
    // sqrt(3). With resolution 0.1 the side is about 0.1155, so a width of 10 takes about 87
    // cells. A fixed axis has width 0 and always passes.
    too_fine = too_fine || width / (2.0 * search.resolution / std::sqrt(3.0)) > kMaxCellsPerAxis;
  }
  if (too_fine) {
    mexErrMsgIdAndTxt("surnel:resolution",
                      "'Resolution' %g is too fine for bounds %g wide (over 2^30 cells along an "
                      "axis): give a coarser Resolution or tighter bounds.",
                      search.resolution, widest);
  }
}

void read_gap(const mxArray* value, TranslationSettings& out) {
  constexpr char kGap[] =
      "Gap must be a whole number of points from 0 to 2147483647, as a real scalar.";
  const double gap = scalar(value, "surnel:count", kGap);
  // The upper limit is the largest 32-bit int, so the cast below cannot overflow.
  if (!is_whole(gap, 0.0, 2147483647.0)) option_error("surnel:count", kGap);
  out.search.gap = static_cast<int>(gap);
}

void read_threads(const mxArray* value, TranslationSettings& out) {
  constexpr char kThreads[] =
      "'Threads' must be a whole number from 1 to 1024: the worker threads of the search.";
  const double threads = scalar(value, "surnel:threads", kThreads);
  if (!is_whole(threads, 1.0, kMaxThreads)) option_error("surnel:threads", kThreads);
  out.search.threads = static_cast<int>(threads);
}

void read_time_limit(const mxArray* value, TranslationSettings& out) {
  constexpr char kTimeLimit[] =
      "'TimeLimit' must be a real scalar >= 0, in seconds (Inf, the default, for none): the "
      "search stops then and returns the best pose found so far.";
  const double seconds = scalar(value, "surnel:timeLimit", kTimeLimit);
  // Written as a negation so that NaN is refused while Inf, meaning no limit, passes.
  if (!(seconds >= 0.0)) option_error("surnel:timeLimit", kTimeLimit);
  out.search.time_limit = seconds;
}

void read_verbose(const mxArray* value, TranslationSettings& out) {
  constexpr char kVerbose[] = "surnel_translation: Verbose must be 0, 1, 2 or 3.";
  const double verbose = scalar(value, kInput, kVerbose);
  if (!is_whole(verbose, 0.0, 3.0)) input_error(kVerbose);
  // One number carries two choices: odd values turn progress lines on, and 2 or more changes the
  // name. So 2 is silent under surnel_align and 3 prints under it.
  out.search.verbose = verbose == 1.0 || verbose == 3.0;
  out.caller = verbose >= 2.0 ? "surnel_align" : "surnel_register";
}

void read_runner_up(const mxArray* value, TranslationSettings& out) {
  constexpr char kRunnerUp[] =
      "'RunnerUp' must be [distance degrees]: a distance >= 0 in the unit of the points and a "
      "turn from 0 up to 180 degrees, e.g. [1 5].";
  // Only the number of elements counts, so a row and a column both pass.
  if (!is_full_real_double(value) || elements(value) != 2)
    option_error("surnel:runnerUp", kRunnerUp);
  const double* away = mxGetPr(value);
  // The negated tests refuse NaN too; a turn of exactly 180 is refused.
  if (!(away[0] >= 0.0) || !(away[1] >= 0.0 && away[1] < 180.0)) {
    option_error("surnel:runnerUp", kRunnerUp);
  }
  out.search.runner_up_distance = away[0];
  // Kept in radians: [1 5] stores a turn of about 0.0873.
  out.search.runner_up_turn = away[1] * kPi / 180.0;
  out.search.seek_runner_up = true;
}

using Reader = void (*)(const mxArray*, TranslationSettings&);
// One reader per field of kSettingFields, in its order.
constexpr Reader kReaders[] = {read_th,      read_bounds,     read_resolution, read_gap,
                               read_threads, read_time_limit, read_verbose,    read_runner_up};
// Checks the count only. Two readers swapped in the table would still compile and then read each
// other's fields.
static_assert(sizeof kReaders / sizeof kReaders[0] == kSettingFieldCount,
              "a reader for every field of the settings record");

// "th, TranslationBounds, ...": the fields, for a message.
const char* field_list() {
  // Static, so that the returned pointer outlives this function; each call writes the same buffer
  // again.
  static char names[256];
  return reg::field_list(kSettingFields, kSettingFieldCount, names, sizeof names);
}

}  // namespace

TranslationSettings read_settings(const mxArray* record) {
  if (!is_record(record)) {
    mexErrMsgIdAndTxt(kInput,
                      "surnel_translation: SETTINGS must be a 1 x 1 struct with the fields %s.",
                      field_list());
  }
  // Without this check a misspelt optional field would be ignored and its default used without a
  // word.
  if (const char* field = unknown_field(record, kSettingFields, kSettingFieldCount)) {
    mexErrMsgIdAndTxt(kInput,
                      "surnel_translation: SETTINGS has a field '%s' it does not know; its fields "
                      "are %s.",
                      field, field_list());
  }
  TranslationSettings out;
  // Defaults for optional fields whose readers may not run; a reader overwrites its own when the
  // field is present.
  out.search.threads = 1;
  out.search.time_limit = std::numeric_limits<double>::infinity();
  out.search.seek_runner_up = false;
  for (int k = 0; k < kSettingFieldCount; ++k) {
    const Reader read = kReaders[k];
    // Null means the field is absent or was never filled; both are handled as not given.
    const mxArray* value = mxGetField(record, 0, kSettingFields[k]);
    if (value != nullptr) {
      read(value, out);
    } else if (read == read_th) {
      input_error("surnel_translation: SETTINGS lacks the field th, the distance threshold.");
    } else if (read == read_bounds) {
      option_error("surnel:translationBoundsMissing", kBoundsMissing);
    } else if (read == read_resolution) {
      out.search.resolution = out.search.th;
    }
    // Runs whether the resolution was given or taken from th. By this turn of the loop the bounds,
    // one field earlier, are already stored.
    if (read == read_resolution) check_cells(out.search);
  }
  return out;
}

}  // namespace registration
}  // namespace reg
