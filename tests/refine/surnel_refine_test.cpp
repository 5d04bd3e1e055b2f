// The surnel_refine gateway on the stand-in host: every bad input gets its
// message and never a crash; a good call gives what finish_pose gives, as
// many outputs as asked for; no call leaves a host block or array behind or
// touches its inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "refine/finish_pose.h"
#include "refine/scenes.h"

namespace {

using standin::ClassId;

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Messages are compared whole, through expect_error, so a changed word, space or full stop in the
// gateway's text fails the cases that use it.
const char kOutputs[] = "Invalid number of output variables. Expected at most 9 LHS vars.";
const char kParameters[] = "Invalid number of parameters. Expected 5 parameters.";
const char kRows[] = "Invalid input. Expected 3xn matrices";
const char kType[] = "Input argument must be of type double.";
const char kSparse[] = "Invalid input. Expected real, full (not sparse) 3xn matrices.";
const char kFinite[] = "Invalid input. Point coordinates must be finite (no NaN or Inf).";
const char kTh[] =
    "Invalid input. The threshold th must be a real, positive, finite double scalar.";
const char kAngle[] =
    "Invalid input. The start must be a real, finite double scalar (an angle in radians) or a 3 x "
    "3 rotation matrix.";
const char kT[] = "Invalid input. The translation t must be 3 real, finite doubles.";
const char kRefine[] =
    "Invalid input. refine must be a real double scalar: 0 (none), 1 (the yaw and t) or 2 (the "
    "whole rotation and t).";
const char kHold[] =
    "Invalid input. hold must be 1 or 3 real doubles (0 or 1): the axes of t kept as given.";
const char kThreads[] =
    "Invalid input. threads must be a whole number from 1 to 1024: the threads of the "
    "nearest-point queries.";
const char kInterrupted[] = "Interrupted by Ctrl-C.";

using Arg = std::unique_ptr<mxArray, void (*)(mxArray*)>;

// The deleter is passed at each construction because Arg holds a plain function pointer, which has
// no usable default. The caller owns the array until Arg goes out of scope or is released.
Arg make(std::size_t rows, std::size_t cols, ClassId id = ClassId::Double, bool sparse = false,
         bool complex = false) {
  return Arg(standin::create_array(rows, cols, id, sparse, complex), mxDestroyArray);
}

// Shapes made here have a plausible first dimension or element count and are wrong only in their
// number of dimensions: {3, 4, 2} has 3 rows, and {1, 1, 3} has three elements like a valid t.
Arg make_nd(std::vector<std::size_t> dims) {
  return Arg(standin::create_nd_array(dims.data(), dims.size()), mxDestroyArray);
}

// Fills column by column, since the array is column-major. The length of v must be a multiple of
// rows: 7 values in 3 rows would make 2 columns, 6 elements, and the copy would run past the end.
// An empty v with 3 rows gives a 3 x 0 cloud; rows of 0 is kept apart to avoid dividing by zero.
Arg values(std::size_t rows, const std::vector<double>& v) {
  Arg a = make(rows, rows == 0 ? 0 : v.size() / rows);
  std::copy(v.begin(), v.end(), mxGetPr(a.get()));
  return a;
}

Arg scalar(double value) { return Arg(mxCreateDoubleScalar(value), mxDestroyArray); }

// A settings record of the given fields, each 0.1.
Arg record(std::vector<const char*> names) {
  // The struct owns the values put into its fields, so destroying it through Arg frees the scalars
  // too. No Arg may hold them as well.
  Arg out(mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data()), mxDestroyArray);
  for (const char* name : names) mxSetField(out.get(), 0, name, mxCreateDoubleScalar(0.1));
  return out;
}

// The five inputs of a valid call, X, Y, the start, t and the settings
// record (th, refine, hold, threads 2); tests replace single ones.
struct Inputs {
  // The order is that of the call's arguments. Index 4 must be the settings record, because set
  // reaches the named fields through it.
  std::vector<Arg> args;
  // The value called yaw_only ends up in the hold field. All five inputs must be pushed before the
  // first set, which looks for the record at index 4.
  Inputs(const std::vector<double>& x, const std::vector<double>& y, double th, double angle,
         const std::vector<double>& t, double refine, double yaw_only) {
    args.push_back(values(3, x));
    args.push_back(values(3, y));
    args.push_back(scalar(angle));
    args.push_back(values(3, t));
    const char* fields[4] = {"th", "refine", "hold", "threads"};
    args.push_back(Arg(mxCreateStructMatrix(1, 1, 4, fields), mxDestroyArray));
    set(3, scalar(th));
    set(6, scalar(refine));
    set(7, scalar(yaw_only));
    set(8, scalar(2));
  }
  // Y is X turned by a quarter turn: (1, 0, 0) goes to (0, 1, 0) and (0, 2, 1) to (-2, 0, 1). The
  // start of 1.5 is about 0.07 rad short of that, which puts the points about 0.07 and 0.14 from
  // their partners, both within the threshold of 0.3.
  Inputs() : Inputs({1, 0, 0, 0, 2, 1}, {0, 1, 0, -2, 0, 1}, 0.3, 1.5, {0, 0, 0}, 1, 0) {}
  // Sets what the call reads as X (1), Y (2), th (3), the start (4), t
  // (5), refine (6), hold (7) or threads (8): th, refine, hold and threads
  // are fields of the record, the others inputs of their own.
  void set(std::size_t what, Arg arg) {
    // Both tables are indexed by what, from 1 to 8; entry 0 is a filler and must not be asked for.
    // A name here means a field of the record, and a null sends the lookup to kInput: 6 gives the
    // field refine, while 4 gives input 2, the start.
    static const char* const kField[9] = {nullptr, nullptr,  nullptr, "th",     nullptr,
                                          nullptr, "refine", "hold",  "threads"};
    static const int kInput[9] = {-1, 0, 1, -1, 2, 3, -1, -1, -1};
    if (kField[what] != nullptr) {
      mxArray* record = args[4].get();
      // Setting a field does not free the value it held, so the old one is destroyed first;
      // otherwise each replacement would leave an array behind.
      mxDestroyArray(mxGetField(record, 0, kField[what]));
      // Ownership passes to the record with release. If the Arg kept it too, the value would be
      // destroyed twice.
      mxSetField(record, 0, kField[what], arg.release());
    } else {
      args[static_cast<std::size_t>(kInput[what])] = std::move(arg);
    }
  }
  // The list borrows its pointers: it is good only while this object lives and no listed input has
  // been replaced, so it is built anew after a set. A count above five wraps round, which makes
  // the sixth argument X again, a real array, so a call with six inputs differs from a valid one
  // in the count alone.
  std::vector<const mxArray*> first(std::size_t count) const {
    std::vector<const mxArray*> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(args[i % args.size()].get());
    return list;
  }
};

// The numbers are copies, as the output arrays are destroyed before call returns. On an error
// outputs stays empty, and on a success message does.
struct Outcome {
  bool ok = false;
  std::string message;
  std::vector<std::vector<double>> outputs;
};

// Every number an array holds, a struct's values in field order.
std::vector<double> contents(const mxArray* a) {
  if (mxIsStruct(a)) {
    std::vector<double> out;
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
      const mxArray* value = mxGetField(a, 0, mxGetFieldNameByNumber(a, f));
      // A field never given a value holds null and adds nothing, so the result tells the numbers
      // but not which fields were empty.
      if (value == nullptr) continue;
      const std::vector<double> inner = contents(value);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  const double* v = mxGetPr(a);
  const std::size_t count = mxGetM(a) * mxGetN(a);
  return v == nullptr ? std::vector<double>() : std::vector<double>(v, v + count);
}

// Byte for byte, so that a NaN equals itself.
std::vector<unsigned char> bytes(const mxArray* a) {
  const std::vector<double> v = contents(a);
  std::vector<unsigned char> b(v.size() * sizeof(double));
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}

// Calls mexFunction as the host does; checks that an error sets no output,
// that a success sets exactly max(1, nlhs) outputs of the right sizes, and
// that nothing is left behind and no input changed.
Outcome call(int nlhs, std::vector<const mxArray*> inputs) {
  // The inputs are already alive here, so equal counts at the end mean that the call itself left
  // nothing, whatever the test still owns.
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  std::vector<std::vector<unsigned char>> before;
  for (const mxArray* a : inputs) before.push_back(bytes(a));
  // There is one slot more than the nine outputs the gateway allows, so the cases asking for ten
  // have room for them. All start null, which makes a slot that was written without being due show
  // up.
  mxArray* outputs[10] = {};
  Outcome outcome;
  // Only the host's own error counts as a result. Any other exception passes through and fails the
  // test instead of being taken for a message.
  try {
    mexFunction(nlhs, outputs, static_cast<int>(inputs.size()), inputs.data());
    outcome.ok = true;
  } catch (const standin::HostError& error) {
    outcome.message = error.what();
  }
  // A host call with nlhs 0 still has room for one output, the value shown as ans, so a success
  // must set the first output even then.
  const int wanted = outcome.ok ? std::max(1, nlhs) : 0;
  // The third output has one column per point of X, so its width comes from the first input. The
  // case without inputs has none to ask.
  const std::size_t n = inputs.empty() ? 0 : mxGetN(inputs[0]);
  const std::size_t rows[9] = {1, 3, 1, 1, 1, 3, 1, 1, 1};
  const std::size_t cols[9] = {1, 1, n, 1, 1, 3, 1, 1, 1};
  for (int k = 0; k < 10; ++k) {
    if (k >= wanted) {
      EXPECT_EQ(outputs[k], nullptr) << "output " << k + 1 << " set";
    } else if (outputs[k] == nullptr) {
      ADD_FAILURE() << "output " << k + 1 << " missing";
    } else {
      EXPECT_TRUE(mxIsDouble(outputs[k]));
      EXPECT_EQ(mxGetM(outputs[k]), rows[k]);
      EXPECT_EQ(mxGetN(outputs[k]), cols[k]);
      // The numbers must be copied before the array is destroyed at the end of this round, and all
      // outputs must be gone before the live counts are compared below.
      outcome.outputs.push_back(contents(outputs[k]));
    }
    mxDestroyArray(outputs[k]);
  }
  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_TRUE(bytes(inputs[i]) == before[i]) << "input " << i + 1 << " changed";
  }
  return outcome;
}

void expect_error(const Outcome& outcome, const char* message) {
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, message);
}

// Each row spoils a fresh valid call, mostly in one place, so the message shows which check caught
// it. Two rows break two rules at once to fix the order: the number of outputs is checked before
// the number of inputs, and the points before th.
TEST(RefineGateway, EachBadInputGetsItsMessage) {
  const struct Case {
    const char* what;
    int nlhs;
    std::size_t nrhs;
    void (*change)(Inputs&);
    const char* message;
  } cases[] = {
      {"ten outputs", 10, 5, [](Inputs&) {}, kOutputs},
      {"ten outputs, four inputs", 10, 4, [](Inputs&) {}, kOutputs},
      {"four inputs", 5, 4, [](Inputs&) {}, kParameters},
      {"six inputs", 5, 6, [](Inputs&) {}, kParameters},
      {"no input", 1, 0, [](Inputs&) {}, kParameters},
      {"2 x n first", 5, 5, [](Inputs& in) { in.set(1, make(2, 4)); }, kRows},
      {"4 x n second", 5, 5, [](Inputs& in) { in.set(2, make(4, 4)); }, kRows},
      {"3 x 4 x 2 first", 5, 5,
       [](Inputs& in) {
         // The first dimension is the 3 that is asked for, so a look at the rows alone would let
         // this through.
         in.set(1, make_nd({3, 4, 2}));
       },
       kRows},
      {"single first", 5, 5, [](Inputs& in) { in.set(1, make(3, 4, ClassId::Single)); }, kType},
      {"other class second", 5, 5, [](Inputs& in) { in.set(2, make(3, 4, ClassId::Other)); },
       kType},
      {"sparse first", 5, 5, [](Inputs& in) { in.set(1, make(3, 4, ClassId::Double, true)); },
       kSparse},
      {"complex second", 5, 5,
       [](Inputs& in) { in.set(2, make(3, 4, ClassId::Double, false, true)); }, kSparse},
      {"NaN in first", 5, 5,
       [](Inputs& in) {
         in.set(1, values(3, {0, kNaN, 0}));
       },
       kFinite},
      {"Inf in second", 5, 5,
       [](Inputs& in) {
         // The bad value is the last coordinate of the last point, so a scan that stops early
         // misses it. Its negative sign rules out a test for +Inf only.
         in.set(2, values(3, {0, 0, 1, 2, 3, -kInf}));
       },
       kFinite},
      {"th 0", 5, 5, [](Inputs& in) { in.set(3, scalar(0)); }, kTh},
      {"th negative", 5, 5, [](Inputs& in) { in.set(3, scalar(-1)); }, kTh},
      {"th NaN", 5, 5, [](Inputs& in) { in.set(3, scalar(kNaN)); }, kTh},
      {"th Inf", 5, 5, [](Inputs& in) { in.set(3, scalar(kInf)); }, kTh},
      {"th empty", 5, 5, [](Inputs& in) { in.set(3, make(0, 0)); }, kTh},
      {"th 1 x 2", 5, 5,
       [](Inputs& in) {
         in.set(3, values(1, {1, 2}));
       },
       kTh},
      {"th complex", 5, 5, [](Inputs& in) { in.set(3, make(1, 1, ClassId::Double, false, true)); },
       kTh},
      {"th single", 5, 5, [](Inputs& in) { in.set(3, make(1, 1, ClassId::Single)); }, kTh},
      {"angle NaN", 5, 5, [](Inputs& in) { in.set(4, scalar(kNaN)); }, kAngle},
      {"angle Inf", 5, 5, [](Inputs& in) { in.set(4, scalar(-kInf)); }, kAngle},
      {"angle empty", 5, 5, [](Inputs& in) { in.set(4, make(1, 0)); }, kAngle},
      {"angle sparse", 5, 5, [](Inputs& in) { in.set(4, make(1, 1, ClassId::Double, true)); },
       kAngle},
      {"start 3 x 3 not a rotation", 5, 5,
       [](Inputs& in) {
         // The axes are still at right angles but the third has length 1.01, so a check of the
         // angles between columns alone would not notice.
         in.set(4, values(3, {1, 0, 0, 0, 1, 0, 0, 0, 1.01}));
       },
       kAngle},
      {"start a reflection", 5, 5,
       [](Inputs& in) {
         // The columns are orthonormal, yet the determinant is -1. Only a check of handedness
         // tells this from a rotation.
         in.set(4, values(3, {1, 0, 0, 0, 1, 0, 0, 0, -1}));
       },
       kAngle},
      {"start a rotation with NaN", 5, 5,
       [](Inputs& in) {
         in.set(4, values(3, {1, 0, 0, 0, 1, 0, 0, 0, kNaN}));
       },
       kAngle},
      {"start 1 x 9", 5, 5,
       [](Inputs& in) {
         // These are the nine numbers of the identity, so the shape alone is at fault: the element
         // count is not enough.
         in.set(4, values(1, {1, 0, 0, 0, 1, 0, 0, 0, 1}));
       },
       kAngle},
      {"t of 2", 5, 5,
       [](Inputs& in) {
         in.set(5, values(2, {0, 0}));
       },
       kT},
      {"t of 4", 5, 5,
       [](Inputs& in) {
         in.set(5, values(4, {0, 0, 0, 0}));
       },
       kT},
      {"t NaN", 5, 5,
       [](Inputs& in) {
         in.set(5, values(3, {0, kNaN, 0}));
       },
       kT},
      {"t complex", 5, 5, [](Inputs& in) { in.set(5, make(3, 1, ClassId::Double, false, true)); },
       kT},
      {"t single", 5, 5, [](Inputs& in) { in.set(5, make(3, 1, ClassId::Single)); }, kT},
      {"t 1 x 1 x 3", 5, 5,
       [](Inputs& in) {
         // Three elements, as t needs, but spread over a third dimension. A 1 x 3 or 3 x 1 array
         // is accepted.
         in.set(5, make_nd({1, 1, 3}));
       },
       kT},
      {"refine NaN", 5, 5, [](Inputs& in) { in.set(6, scalar(kNaN)); }, kRefine},
      {"refine empty", 5, 5, [](Inputs& in) { in.set(6, make(0, 1)); }, kRefine},
      {"refine 3", 5, 5, [](Inputs& in) { in.set(6, scalar(3)); }, kRefine},
      {"refine 0.5", 5, 5, [](Inputs& in) { in.set(6, scalar(0.5)); }, kRefine},
      {"refine of 3", 5, 5,
       [](Inputs& in) {
         // Each value would be valid alone; three are allowed for hold but not for refine.
         in.set(6, values(3, {1, 1, 1}));
       },
       kRefine},
      {"hold 1 x 2", 5, 5,
       [](Inputs& in) {
         in.set(7, values(1, {1, 0}));
       },
       kHold},
      {"hold of 4", 5, 5,
       [](Inputs& in) {
         in.set(7, values(4, {1, 0, 0, 1}));
       },
       kHold},
      {"hold NaN", 5, 5, [](Inputs& in) { in.set(7, scalar(kNaN)); }, kHold},
      {"settings a scalar", 5, 5, [](Inputs& in) { in.args[4] = scalar(1); },
       "Invalid input. SETTINGS must be a 1 x 1 struct with the fields th, refine, hold, "
       "threads."},
      {"settings with a field it does not know", 5, 5,
       [](Inputs& in) {
         // Field names are matched by case, so Hold is not hold. The record does have th, which
         // leaves the unknown name as the only cause of the error.
         in.args[4] = record({"th", "Hold"});
       },
       "Invalid input. SETTINGS has a field 'Hold' it does not know; its fields are th, refine, "
       "hold, threads."},
      {"settings without th", 5, 5, [](Inputs& in) { in.args[4] = record({"refine"}); },
       "Invalid input. SETTINGS lacks the field th, the distance threshold."},
      {"hold NaN third", 5, 5,
       [](Inputs& in) {
         // The NaN comes last, so that checking only the first flag is not enough.
         in.set(7, values(1, {0, 0, kNaN}));
       },
       kHold},
      {"hold complex", 5, 5,
       [](Inputs& in) { in.set(7, make(1, 1, ClassId::Double, false, true)); }, kHold},
      {"hold single", 5, 5, [](Inputs& in) { in.set(7, make(3, 1, ClassId::Single)); }, kHold},
      {"hold 1 x 1 x 3", 5, 5,
       [](Inputs& in) {
         in.set(7, make_nd({1, 1, 3}));
       },
       kHold},
      {"threads 0", 5, 5, [](Inputs& in) { in.set(8, scalar(0)); }, kThreads},
      {"threads 2.5", 5, 5, [](Inputs& in) { in.set(8, scalar(2.5)); }, kThreads},
      {"threads 1025", 5, 5, [](Inputs& in) { in.set(8, scalar(1025)); }, kThreads},
      {"threads NaN", 5, 5, [](Inputs& in) { in.set(8, scalar(kNaN)); }, kThreads},
      {"threads Inf", 5, 5, [](Inputs& in) { in.set(8, scalar(kInf)); }, kThreads},
      {"threads empty", 5, 5, [](Inputs& in) { in.set(8, make(0, 0)); }, kThreads},
      {"threads of 2", 5, 5,
       [](Inputs& in) {
         in.set(8, values(1, {1, 2}));
       },
       kThreads},
      {"threads single", 5, 5, [](Inputs& in) { in.set(8, make(1, 1, ClassId::Single)); },
       kThreads},
      {"the first failed check decides", 5, 5,
       [](Inputs& in) {
         // Both Y and th are bad here; the expected message is the one about the points.
         in.set(2, values(3, {kNaN, 0, 0}));
         in.set(3, scalar(kNaN));
       },
       kFinite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so that one row's change cannot reach the next. It must outlive
    // the call, which only borrows the arrays.
    Inputs in;
    c.change(in);
    expect_error(call(c.nlhs, in.first(c.nrhs)), c.message);
  }
}

TEST(RefineGateway, ResultsAreThoseOfFinishPoseWithAsManyOutputsAsAskedFor) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const refine_test::Pair pair = refine_test::make_pair(seed, 60 + 10 * seed, 0.01);
    const std::vector<double> t = {pair.t[0] + 0.02, pair.t[1], pair.t[2]};
    // hold: one flag (0, or 2 for all three axes), or one per axis, as a
    // row or a column.
    const std::vector<double> holds[] = {{0}, {2}, {0, 0, 1}, {1, 0, 0}, {1, 1, 0}};
    // The lowest bit is refine and the rest picks the hold, which covers all ten pairs: flags 7
    // refines with holds[3], the x axis kept.
    for (int flags = 0; flags < 10; ++flags) {
      const bool refine = flags & 1;
      const std::vector<double>& hold = holds[flags / 2];
      Inputs in(pair.X, pair.Y, 0.1, pair.angle + 0.01, t, refine, 0.0);
      // Flags 5 and 9 pass their three flags as a 3 x 1 column, and the other three-flag cases as
      // a 1 x 3 row.
      in.set(7, values(flags % 4 == 1 ? hold.size() : 1, hold));
      // The expected result below is computed without any thread count, so exact equality also
      // shows that the number of threads does not change the numbers.
      in.set(8, scalar(1 + flags % 3 * 511));  // 1, 512 or 1023
      bool held[3];
      // A single flag is spread over all three axes, and anything but zero holds: {2} holds all,
      // {0, 0, 1} only z.
      for (int k = 0; k < 3; ++k) held[k] = hold[hold.size() == 3 ? k : 0] != 0.0;
      std::vector<double> matched(pair.X.size() / 3);
      // The direct call gets the same doubles as the gateway, built by the same expressions. The
      // checks below can therefore ask for exact equality; a start differing in its last bit could
      // break them.
      const reg::refine::Finish want = reg::refine::finish_pose(
          pair.X.data(), refine_test::count_of(pair.X), pair.Y.data(),
          refine_test::count_of(pair.Y), 0.1,
          reg::refine::Pose{pair.angle + 0.01, {t[0], t[1], t[2]}}, refine, held, matched.data());
      // A held axis must come back as the very value given, not merely close to it.
      for (int k = 0; k < 3; ++k) {
        if (held[k] && refine) {
          EXPECT_EQ(want.pose.t[k], t[k]);
        }
      }
      for (int nlhs = 0; nlhs <= 9; ++nlhs) {
        const Outcome got = call(nlhs, in.first(5));
        ASSERT_TRUE(got.ok) << got.message;
        ASSERT_EQ(got.outputs.size(), static_cast<std::size_t>(std::max(1, nlhs)));
        EXPECT_EQ(got.outputs[0][0], want.pose.angle);
        if (nlhs >= 2) {
          EXPECT_TRUE(got.outputs[1] == std::vector<double>(want.pose.t, want.pose.t + 3));
        }
        if (nlhs >= 3) {
          EXPECT_TRUE(got.outputs[2] == matched);
        }
        if (nlhs >= 4) {
          EXPECT_EQ(got.outputs[3][0], want.rmse);
        }
        if (nlhs >= 5) {
          EXPECT_EQ(got.outputs[4][0], want.iterations);
        }
        if (nlhs >= 6) {
          const double c = std::cos(want.pose.angle), s = std::sin(want.pose.angle);
          // Stored column by column: the first column (c, s, 0) is the image of the x axis.
          EXPECT_TRUE(got.outputs[5] == std::vector<double>({c, s, 0, -s, c, 0, 0, 0, 1}));
        }
        if (nlhs >= 7) {
          EXPECT_EQ(got.outputs[6][0], want.plane_rmse);
          // On the yaw path plane_rmse is positive just when refinement ran, so a call without it
          // gives no plane fit to compare with.
          EXPECT_EQ(want.plane_rmse > 0.0, refine);
        }
        if (nlhs >= 8) {
          EXPECT_EQ(got.outputs[7][0], want.start_count);
        }
        if (nlhs >= 9) {
          EXPECT_EQ(got.outputs[8][0], want.start_plane_rmse);
        }
      }
    }
  }
}

// A start given as a rotation, or refine 2, takes the whole-rotation path:
// the gateway hands back what finish_rigid gives, R column-major and the
// angle the heading of its x axis; its count and plane_rmse at the start
// are those of a call without refinement there.
TEST(RefineGateway, ARotationOrRefine2GivesFinishRigidsResult) {
  const refine_test::Pair pair = refine_test::make_pair(5, 200, 0.01);
  const double c = std::cos(pair.angle + 0.01), s = std::sin(pair.angle + 0.01);
  // The same rotation as the row-major one given to finish_rigid below, so -s comes fourth here
  // and second there. Mixing up the two would turn the cloud the other way.
  const std::vector<double> start = {c, s, 0, -s, c, 0, 0, 0, 1};  // column-major
  const std::vector<double> t = {pair.t[0] + 0.02, pair.t[1], pair.t[2]};
  for (double refine : {1.0, 2.0}) {
    for (bool as_rotation : {false, true}) {
      if (refine == 1.0 && !as_rotation) continue;  // the yaw path, tested above
      SCOPED_TRACE("refine " + std::to_string(refine) + (as_rotation ? ", a rotation" : ""));
      Inputs in(pair.X, pair.Y, 0.1, pair.angle + 0.01, t, refine, 0.0);
      if (as_rotation) in.set(4, values(3, start));
      reg::refine::Rigid rigid{{c, -s, 0, s, c, 0, 0, 0, 1}, {t[0], t[1], t[2]}};
      const bool held[3] = {false, false, false};
      std::vector<double> matched(pair.X.size() / 3);
      // A rotation as start does not by itself free the whole rotation: with refine 1 the flag
      // refine == 2.0 is false, though the path is still this one.
      const reg::refine::RigidFinish want = reg::refine::finish_rigid(
          pair.X.data(), refine_test::count_of(pair.X), pair.Y.data(),
          refine_test::count_of(pair.Y), 0.1, rigid, true, refine == 2.0, held, matched.data());
      const Outcome got = call(9, in.first(5));
      ASSERT_TRUE(got.ok) << got.message;
      // The first outcome holds copies, so the inputs can be changed for a second call at the same
      // start. The list has to be taken again, because set destroys the arrays it replaces.
      in.set(6, scalar(0));
      in.set(4, values(3, start));  // the rigid path, whose plane_rmse comes without refinement
      // Seven outputs are asked for because plane_rmse is the seventh.
      const Outcome at_start = call(7, in.first(5));
      ASSERT_TRUE(at_start.ok) << at_start.message;
      double start_count = 0;
      // The third output marks each matched point of X, so its sum is the count that the refined
      // call reports for its start.
      for (double v : at_start.outputs[2]) start_count += v;
      EXPECT_EQ(got.outputs[7][0], start_count);
      EXPECT_EQ(got.outputs[8][0], at_start.outputs[6][0]);
      EXPECT_GT(start_count, 0);
      // Without this, a gateway that returned the final fit in both places could pass whenever
      // refinement changed nothing.
      EXPECT_NE(got.outputs[8][0], got.outputs[6][0]) << "the start's fit, not the result's";
      const double* R = want.pose.R;
      // R is row-major, so steps of three walk down a column: R[0], R[3], R[6] is the first.
      EXPECT_TRUE(got.outputs[5] ==
                  std::vector<double>({R[0], R[3], R[6], R[1], R[4], R[7], R[2], R[5], R[8]}));
      // R[3] and R[0] are the y and x parts of the turned x axis. atan2 gives a value from -pi to
      // pi, and negative ones move up a full turn: -0.5 becomes about 5.783.
      double heading = std::atan2(R[3], R[0]);
      if (heading < 0) heading += 2 * 3.141592653589793;
      EXPECT_EQ(got.outputs[0][0], heading);
      EXPECT_TRUE(got.outputs[1] == std::vector<double>(want.pose.t, want.pose.t + 3));
      EXPECT_TRUE(got.outputs[2] == matched);
      EXPECT_EQ(got.outputs[3][0], want.rmse);
      EXPECT_EQ(got.outputs[4][0], want.iterations);
      EXPECT_EQ(got.outputs[6][0], want.plane_rmse);
    }
  }
}

// Both clouds are 3 x 0. Nothing can match, so the pose stays at the start and the error is 0
// rather than the NaN of a mean over no points.
TEST(RefineGateway, EmptyCloudsAnd1x3TranslationAreAccepted) {
  Inputs in({}, {}, 0.1, -0.5, {1, 2, 3}, 1, 0);
  in.set(5, values(1, {1, 2, 3}));
  const Outcome got = call(5, in.first(5));
  ASSERT_TRUE(got.ok) << got.message;
  // The angle comes back a full turn higher, as about 5.783. Doubles of that size lie about 9e-16
  // apart, so the tolerance allows a difference of one step.
  EXPECT_NEAR(got.outputs[0][0], 2 * 3.141592653589793 - 0.5, 1e-15);
  EXPECT_TRUE(got.outputs[1] == std::vector<double>({1, 2, 3}));
  EXPECT_TRUE(got.outputs[2].empty());
  EXPECT_EQ(got.outputs[3][0], 0.0);
  EXPECT_EQ(got.outputs[4][0], 0.0);
}

// A Ctrl-C at any of the call's checks ends it with the interrupt message
// and nothing left behind; the checks come every 65536 points of a pass,
// so this small call asks once per pass.
TEST(RefineGateway, CtrlCAtAnyCheckEndsTheCall) {
  const refine_test::Pair pair = refine_test::make_pair(4, 100, 0.01);
  const Inputs in(pair.X, pair.Y, 0.1, pair.angle + 0.01, {pair.t[0], pair.t[1], pair.t[2]}, 1, 0);
  // The count must start from zero here and be read before the next call, or checks of other calls
  // would be added to it.
  standin::reset_counters();
  const Outcome clean = call(5, in.first(5));
  ASSERT_TRUE(clean.ok) << clean.message;
  const std::size_t checks = standin::interrupt_checks();
  // A call that took 3 steps asks 5 times. A pass added without a check, or one that asks twice,
  // breaks this equality.
  ASSERT_EQ(checks, static_cast<std::size_t>(clean.outputs[4][0]) + 2)
      << "one check per pass: the start, the normals of Y and every step";
  for (std::size_t k = 1; k <= checks; ++k) {
    SCOPED_TRACE("Ctrl-C from check " + std::to_string(k) + " of " + std::to_string(checks));
    standin::reset_counters();
    standin::interrupt_at_check(k);
    expect_error(call(5, in.first(5)), kInterrupted);
    // The count stops at k, so the call ends at the very check that reported the interrupt and
    // starts no further pass.
    EXPECT_EQ(standin::interrupt_checks(), k);
  }
  standin::reset_counters();
}

}  // namespace
