// The MEX gateway on the stand-in host: the order of its checks and their
// messages, how it reads and passes the six inputs, the flag, and that no
// call, successful or not, leaves a host block or array behind or touches
// the inputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/points.h"
#include "host/host.h"
#include "imp_surnel.h"

namespace {

using standin::ClassId;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

const char kOutputs[] = "Invalid number of output variables. Expected 2 LHS vars.";
const char kParameters[] = "Invalid number of parameters. Expected 6 parameters.";
const char kRows[] = "Invalid input. Expected 3xn matrices";
const char kType[] = "Input argument must be of type double.";
const char kSparse[] = "Invalid input. Expected real, full (not sparse) 3xn matrices.";
const char kScalars[] =
    "Invalid input. th, lwbnd, gap and flag must be real, full, non-empty doubles.";
const char kFinite[] = "Invalid input. Point coordinates must be finite (no NaN or Inf).";
const char kThNaN[] = "Invalid input. The threshold th must not be NaN.";
const char kBoundNaN[] = "Invalid input. lwbnd and gap must not be NaN.";
const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

// One host argument array, destroyed with the test's scope.
using Arg = std::unique_ptr<mxArray, void (*)(mxArray*)>;

Arg make(std::size_t rows, std::size_t cols, ClassId id = ClassId::Double, bool sparse = false,
         bool complex = false) {
  return Arg(standin::create_array(rows, cols, id, sparse, complex), mxDestroyArray);
}

Arg scalar(double value) { return Arg(mxCreateDoubleScalar(value), mxDestroyArray); }

Arg make_nd(std::vector<std::size_t> dims, ClassId id = ClassId::Double) {
  return Arg(standin::create_nd_array(dims.data(), dims.size(), id), mxDestroyArray);
}

// 3 x n doubles, column-major.
Arg points(const std::vector<double>& xyz) {
  Arg a = make(3, xyz.size() / 3);
  std::copy(xyz.begin(), xyz.end(), mxGetPr(a.get()));
  return a;
}

// The six inputs of a valid call; tests replace single positions.
struct Inputs {
  std::vector<Arg> args;
  Inputs(const std::vector<double>& x, const std::vector<double>& y, double th, double lwbnd,
         double gap, double flag) {
    args.push_back(points(x));
    args.push_back(points(y));
    args.push_back(scalar(th));
    args.push_back(scalar(lwbnd));
    args.push_back(scalar(gap));
    args.push_back(scalar(flag));
  }
  Inputs() : Inputs({1, 0, 0}, {0, 1, 0}, 0.5, 0, 0, 0) {}
  void set(std::size_t position, Arg arg) { args[position - 1] = std::move(arg); }
  std::vector<const mxArray*> first(std::size_t count) const {
    std::vector<const mxArray*> list;
    for (std::size_t i = 0; i < count; ++i) list.push_back(args[i % args.size()].get());
    return list;
  }
};

struct Outcome {
  bool ok = false;
  std::string message;
  double count = 0.0;
  double angle = 0.0;
};

// The real and imaginary values of an array, byte for byte (NaN included).
std::vector<unsigned char> snapshot(const mxArray* a) {
  std::vector<unsigned char> bytes;
  const double* values = mxGetPr(a);
  const std::size_t count = mxGetM(a) * mxGetN(a);
  if (values != nullptr) {
    bytes.resize(count * sizeof(double));
    std::memcpy(bytes.data(), values, bytes.size());
  }
  return bytes;
}

// Calls mexFunction as the host does and checks what every call must leave:
// no host block, no array beyond the inputs, no output on an error, two
// 1 x 1 doubles on success (then destroyed), every input unchanged.
Outcome call(int nlhs, std::vector<const mxArray*> inputs) {
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();
  std::vector<std::vector<unsigned char>> before;
  std::vector<const double*> data;
  for (const mxArray* a : inputs) {
    before.push_back(snapshot(a));
    data.push_back(mxGetPr(a));
  }
  mxArray* outputs[4] = {nullptr, nullptr, nullptr, nullptr};
  Outcome outcome;
  try {
    mexFunction(nlhs, outputs, static_cast<int>(inputs.size()), inputs.data());
    outcome.ok = true;
  } catch (const standin::HostError& error) {
    outcome.message = error.what();
  }
  if (outcome.ok) {
    for (int k = 0; k < 2; ++k) {
      EXPECT_NE(outputs[k], nullptr);
      if (outputs[k] == nullptr) continue;
      EXPECT_TRUE(mxIsDouble(outputs[k]));
      EXPECT_EQ(mxGetM(outputs[k]), 1u);
      EXPECT_EQ(mxGetN(outputs[k]), 1u);
    }
    if (outputs[0] != nullptr) outcome.count = mxGetPr(outputs[0])[0];
    if (outputs[1] != nullptr) outcome.angle = mxGetPr(outputs[1])[0];
  }
  for (mxArray*& out : outputs) {
    if (!outcome.ok) {
      EXPECT_EQ(out, nullptr) << "an output set on an error";
    }
    mxDestroyArray(out);
  }
  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(mxGetPr(inputs[i]), data[i]) << "input " << i + 1 << " moved";
    EXPECT_TRUE(snapshot(inputs[i]) == before[i]) << "input " << i + 1 << " changed";
  }
  return outcome;
}

Outcome call(const Inputs& in) { return call(2, in.first(6)); }

void expect_error(const Outcome& outcome, const char* message) {
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.message, message);
}

// The search entries called directly on the same values.
struct Direct {
  int count;
  double angle;
};

Direct direct(bool plain, const std::vector<double>& x, const std::vector<double>& y, double th,
              int lwbnd, int gap) {
  reg::Matrix3X X(reg::host_alloc<double>(x.size()), static_cast<std::int64_t>(x.size() / 3));
  reg::Matrix3X Y(reg::host_alloc<double>(y.size()), static_cast<std::int64_t>(y.size() / 3));
  std::copy(x.begin(), x.end(), X.data);
  std::copy(y.begin(), y.end(), Y.data);
  Direct d{0, 0.0};
  d.count = plain ? reg::search::surnel(X, Y, th, lwbnd, gap, d.angle)
                  : reg::search::surnel_ml(X, Y, th, lwbnd, gap, d.angle);
  return d;
}

// Three points of X at different heights, each matched near its own angle.
const std::vector<double> kThreeX = {1, 0, 0, 0, 2, 1, -3, 0, 2};
const std::vector<double> kThreeY = {0, 1, 0, 2, 0, 1, 3, 0, 2};

// ---- The order of the checks -------------------------------------------

TEST(GatewayChecks, FirstFailedCheckDecidesTheMessage) {
  const struct Case {
    const char* what;
    int nlhs;
    std::size_t nrhs;
    void (*change)(Inputs&);
    const char* message;
  } cases[] = {
      {"one output, five inputs", 1, 5, [](Inputs&) {}, kOutputs},
      {"no output", 0, 6, [](Inputs&) {}, kOutputs},
      {"three outputs", 3, 6, [](Inputs&) {}, kOutputs},
      {"one output, bad first set", 1, 6, [](Inputs& in) { in.set(1, make(2, 4)); }, kOutputs},
      {"five inputs", 2, 5, [](Inputs&) {}, kParameters},
      {"seven inputs", 2, 7, [](Inputs&) {}, kParameters},
      {"no input", 2, 0, [](Inputs&) {}, kParameters},
      {"five inputs, bad first set", 2, 5, [](Inputs& in) { in.set(1, make(2, 4)); }, kParameters},
      {"2 x n singles first", 2, 6, [](Inputs& in) { in.set(1, make(2, 4, ClassId::Single)); },
       kRows},
      {"4 x n first", 2, 6, [](Inputs& in) { in.set(1, make(4, 4)); }, kRows},
      {"3 x 4 x 2 first", 2, 6,
       [](Inputs& in) {
         in.set(1, make_nd({3, 4, 2}));
       },
       kRows},
      {"3 x 1 x 2 second", 2, 6,
       [](Inputs& in) {
         in.set(2, make_nd({3, 1, 2}));
       },
       kRows},
      {"3 x 0 x 2 second", 2, 6,
       [](Inputs& in) {
         in.set(2, make_nd({3, 0, 2}));
       },
       kRows},
      {"3 x 2 x 1 x 2 first", 2, 6,
       [](Inputs& in) {
         in.set(1, make_nd({3, 2, 1, 2}));
       },
       kRows},
      {"3 x 4 x 2 singles first", 2, 6,
       [](Inputs& in) {
         in.set(1, make_nd({3, 4, 2}, ClassId::Single));
       },
       kRows},
      {"2 x n sparse first", 2, 6, [](Inputs& in) { in.set(1, make(2, 4, ClassId::Double, true)); },
       kRows},
      {"single first, 2 x n second", 2, 6,
       [](Inputs& in) {
         in.set(1, make(3, 4, ClassId::Single));
         in.set(2, make(2, 4));
       },
       kRows},
      {"3 x n singles second", 2, 6, [](Inputs& in) { in.set(2, make(3, 4, ClassId::Single)); },
       kType},
      {"3 x n other class first", 2, 6, [](Inputs& in) { in.set(1, make(3, 4, ClassId::Other)); },
       kType},
      {"3 x 0 singles first", 2, 6, [](Inputs& in) { in.set(1, make(3, 0, ClassId::Single)); },
       kType},
      {"single sparse first", 2, 6,
       [](Inputs& in) { in.set(1, make(3, 4, ClassId::Single, true)); }, kType},
      {"single first, empty th", 2, 6,
       [](Inputs& in) {
         in.set(1, make(3, 4, ClassId::Single));
         in.set(3, make(0, 0));
       },
       kType},
      {"sparse first", 2, 6, [](Inputs& in) { in.set(1, make(3, 4, ClassId::Double, true)); },
       kSparse},
      {"complex second", 2, 6,
       [](Inputs& in) { in.set(2, make(3, 4, ClassId::Double, false, true)); }, kSparse},
      {"sparse 3 x 0 second", 2, 6,
       [](Inputs& in) { in.set(2, make(3, 0, ClassId::Double, true)); }, kSparse},
      {"sparse first, empty th", 2, 6,
       [](Inputs& in) {
         in.set(1, make(3, 4, ClassId::Double, true));
         in.set(3, make(0, 0));
       },
       kSparse},
      {"NaN coordinate, empty th", 2, 6,
       [](Inputs& in) {
         in.set(1, points({0, 0, kNaN}));
         in.set(3, make(0, 0));
       },
       kScalars},
      {"NaN coordinate, NaN th", 2, 6,
       [](Inputs& in) {
         in.set(2, points({kNaN, 0, 0}));
         in.set(3, scalar(kNaN));
       },
       kFinite},
      {"NaN th, NaN lwbnd", 2, 6,
       [](Inputs& in) {
         in.set(3, scalar(kNaN));
         in.set(4, scalar(kNaN));
       },
       kThNaN},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Inputs in;
    c.change(in);
    expect_error(call(c.nlhs, in.first(c.nrhs)), c.message);
  }
}

// Inputs 3 to 6 must each be a real, full, non-empty double array.
TEST(GatewayChecks, ScalarInputsOfTheWrongKindAreRejected) {
  const struct Kind {
    const char* what;
    Arg (*build)();
  } kinds[] = {
      {"0 x 0", [] { return make(0, 0); }},
      {"1 x 0", [] { return make(1, 0); }},
      {"0 x 1", [] { return make(0, 1); }},
      {"single", [] { return make(1, 1, ClassId::Single); }},
      {"other class", [] { return make(1, 1, ClassId::Other); }},
      {"sparse", [] { return make(1, 1, ClassId::Double, true); }},
      {"complex", [] { return make(1, 1, ClassId::Double, false, true); }},
      {"sparse complex", [] { return make(1, 1, ClassId::Double, true, true); }},
  };
  for (std::size_t position = 3; position <= 6; ++position) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE("input " + std::to_string(position) + ": " + kind.what);
      Inputs in;
      in.set(position, kind.build());
      expect_error(call(in), kScalars);
    }
  }
}

TEST(GatewayChecks, NonFiniteCoordinatesAreRejectedWherever) {
  const double bad_values[] = {kNaN, kInf, -kInf};
  for (std::size_t set = 1; set <= 2; ++set) {
    for (std::size_t place = 0; place < 3 * 30; place += 7) {
      for (double bad : bad_values) {
        SCOPED_TRACE("set " + std::to_string(set) + " value " + std::to_string(place) + " " +
                     std::to_string(bad));
        std::vector<double> xyz(3 * 30, 0.25);
        xyz[place] = bad;
        Inputs in;
        in.set(set, points(xyz));
        expect_error(call(in), kFinite);
      }
    }
  }
  // The last coordinate of the last point is read too.
  std::vector<double> xyz(3 * 30, 0.25);
  xyz.back() = kNaN;
  Inputs in;
  in.set(2, points(xyz));
  expect_error(call(in), kFinite);
}

TEST(GatewayChecks, NaNThresholdAndBoundsAreRejected) {
  for (std::size_t position = 3; position <= 5; ++position) {
    for (double nan : {kNaN, -kNaN}) {
      SCOPED_TRACE("input " + std::to_string(position));
      Inputs in;
      in.set(position, scalar(nan));
      expect_error(call(in), position == 3 ? kThNaN : kBoundNaN);
    }
  }
}

// ---- Reading the inputs -------------------------------------------------

TEST(GatewayInputs, ResultsAreThoseOfTheEntryOnRandomScenes) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int n = static_cast<int>(unit(rng) * 25);
    const int m = static_cast<int>(unit(rng) * 25);
    std::vector<double> x, y;
    for (int i = 0; i < 3 * n; ++i) x.push_back(4.0 * unit(rng) - 2.0);
    for (int i = 0; i < 3 * m; ++i) y.push_back(4.0 * unit(rng) - 2.0);
    const double th = 0.1 + unit(rng);
    const int lwbnd = static_cast<int>(unit(rng) * 3);
    const int gap = static_cast<int>(unit(rng) * 2);
    for (bool plain : {true, false}) {
      const Outcome got = call(Inputs(x, y, th, lwbnd, gap, plain ? 0.0 : 1.0));
      const Direct want = direct(plain, x, y, th, lwbnd, gap);
      ASSERT_TRUE(got.ok) << got.message;
      EXPECT_EQ(got.count, want.count);
      EXPECT_EQ(got.angle, want.angle);
    }
  }
}

TEST(GatewayInputs, BoundsAreTruncatedTowardZero) {
  // The three points of kThreeX match one each, at different angles: the
  // best is 1 and the first upper bound is 3.
  {
    // lwbnd 2.9 arrives as 2 (rounding would give 3).
    const Outcome o = call(Inputs(kThreeX, kThreeY, 0.5, 2.9, 0, 0));
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.count, 2.0);
    EXPECT_EQ(o.angle, kPi);
  }
  {
    // lwbnd -2.9 arrives as -2: with nothing to match and gap 2 the search
    // ends at once with it (-3 would search and give 0).
    const Outcome o = call(Inputs({}, {}, 0.5, -2.9, 2, 0));
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.count, -2.0);
    EXPECT_EQ(o.angle, kPi);
  }
  {
    // gap 2.9 arrives as 2: 3 - 0 > 2, so the search runs (3 would stop it
    // at once with the count 0).
    const Outcome o = call(Inputs(kThreeX, kThreeY, 0.5, 0, 2.9, 0));
    ASSERT_TRUE(o.ok) << o.message;
    const Direct want = direct(true, kThreeX, kThreeY, 0.5, 0, 2);
    EXPECT_EQ(want.count, 1);
    EXPECT_EQ(o.count, 1.0);
    EXPECT_EQ(o.angle, want.angle);
  }
  {
    // gap 1.9 arrives as 1: the empty scene's bound 0 is 2 above -2.
    const Outcome o = call(Inputs({}, {}, 0.5, -2.9, 1.9, 1));
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.count, 0.0);
    EXPECT_EQ(o.angle, kPi);
  }
}

TEST(GatewayInputs, BoundsOutsideTheIntRangeSaturate) {
  const double int_max = 2147483647.0;
  const double int_min = -2147483648.0;
  const struct Case {
    double lwbnd;
    double gap;
    bool empty;  // nothing to match, else kThreeX against kThreeY
    double count;
  } cases[] = {
      // Too high a lower bound comes back, saturated.
      {kInf, 0, false, int_max},
      {1e300, 0, false, int_max},
      {2147483648.0, 0, false, int_max},
      {int_max, 0, false, int_max},
      {2147483646.9, 0, false, 2147483646.0},
      // With nothing to match, the bound 0 lies 2^31 above INT_MIN: more
      // than the saturated gap, so the search runs and finds 0. One above
      // INT_MIN is within the gap and comes back at once.
      {-kInf, kInf, true, 0.0},
      {-1e300, 1e300, true, 0.0},
      {int_min, int_max, true, 0.0},
      {-2147483648.5, 2147483648.0, true, 0.0},
      {-2147483647.5, kInf, true, -2147483647.0},
      // A huge gap stops the search at once with the initial bound.
      {0, kInf, false, 0.0},
      {5, 1e300, false, 5.0},
      // A hugely negative gap searches until no region is left.
      {0, -kInf, false, 1.0},
      {-kInf, -kInf, false, 1.0},
      {-kInf, -kInf, true, 0.0},
  };
  for (const Case& c : cases) {
    for (double flag : {0.0, 1.0}) {
      SCOPED_TRACE("lwbnd " + std::to_string(c.lwbnd) + " gap " + std::to_string(c.gap) + " flag " +
                   std::to_string(flag));
      const std::vector<double> none;
      const Outcome o = call(
          Inputs(c.empty ? none : kThreeX, c.empty ? none : kThreeY, 0.5, c.lwbnd, c.gap, flag));
      ASSERT_TRUE(o.ok) << o.message;
      EXPECT_EQ(o.count, c.count);
      EXPECT_EQ(o.angle, kPi);
    }
  }
}

TEST(GatewayInputs, ThresholdIsTheFirstDoubleUnchecked) {
  // Infinite: every point of X matches at every angle.
  Outcome o = call(Inputs(kThreeX, kThreeY, kInf, 0, 0, 0));
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(o.count, 3.0);
  // Negative or minus infinity: nothing matches.
  for (double th : {-0.5, -kInf}) {
    o = call(Inputs(kThreeX, kThreeY, th, 0, 0, 1));
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.count, 0.0);
    EXPECT_EQ(o.angle, kPi);
  }
  // Of a longer array only the first element counts, for every scalar input.
  Inputs in(kThreeX, kThreeY, 0.5, 0, 0, 0);
  const Outcome reference = call(in);
  const double firsts[] = {0.5, 0.0, 0.0, 0.0};
  for (std::size_t position = 3; position <= 6; ++position) {
    Arg longer = make(1, 3);
    mxGetPr(longer.get())[0] = firsts[position - 3];
    mxGetPr(longer.get())[1] = 100.0;
    mxGetPr(longer.get())[2] = kNaN;
    in.set(position, std::move(longer));
    const Outcome got = call(in);
    ASSERT_TRUE(got.ok) << "input " << position << ": " << got.message;
    EXPECT_EQ(got.count, reference.count);
    EXPECT_EQ(got.angle, reference.angle);
    in = Inputs(kThreeX, kThreeY, 0.5, 0, 0, 0);
  }
}

// Trailing dimensions of 1 are no dimensions: a 3 x n x 1 array is 3 x n.
TEST(GatewayInputs, TrailingSingletonDimensionsAreAccepted) {
  const Outcome reference = call(Inputs(kThreeX, kThreeY, 0.5, 0, 0, 1));
  ASSERT_TRUE(reference.ok) << reference.message;
  Inputs in(kThreeX, kThreeY, 0.5, 0, 0, 1);
  Arg x = make_nd({3, 3, 1, 1});
  std::copy(kThreeX.begin(), kThreeX.end(), mxGetPr(x.get()));
  in.set(1, std::move(x));
  const Outcome got = call(in);
  ASSERT_TRUE(got.ok) << got.message;
  EXPECT_EQ(got.count, reference.count);
  EXPECT_EQ(got.angle, reference.angle);
}

TEST(GatewayInputs, EmptySetsPassEveryCheck) {
  const std::vector<double> some = {1, 0, 0, 0, 1, 0};
  const std::vector<double> none;
  const struct {
    const std::vector<double>& x;
    const std::vector<double>& y;
  } scenes[] = {{none, some}, {some, none}, {none, none}};
  for (const auto& scene : scenes) {
    for (double flag : {0.0, 1.0}) {
      for (double lwbnd : {0.0, 4.0}) {
        const Outcome o = call(Inputs(scene.x, scene.y, 0.5, lwbnd, 0, flag));
        ASSERT_TRUE(o.ok) << o.message;
        EXPECT_EQ(o.count, lwbnd);
        EXPECT_EQ(o.angle, kPi);
      }
    }
  }
}

// Two points of X at different heights, each reached by half of the points
// of Y on the unit circle in narrow, interleaved, disjoint arcs: 131,072
// iterations either way, so the match-list loop writes its progress line
// (every 100,000 iterations) and the plain one writes nothing (every
// 1,000,000).
TEST(GatewayFlag, ZeroSelectsThePlainSearchAnythingElseTheMatchLists) {
  const int m = 65536;
  std::vector<int> order(m);
  for (int k = 0; k < m; ++k) order[k] = k;
  std::mt19937 rng(7);  // keeps the interval trees from growing as chains
  std::shuffle(order.begin(), order.end(), rng);
  std::vector<double> y;
  for (int k : order) {
    const double phi = kTwoPi * (k + 0.25) / m;
    y.insert(y.end(), {std::cos(phi), std::sin(phi), static_cast<double>(k % 2)});
  }
  const std::vector<double> x = {1, 0, 0, 1, 0, 1};

  const struct {
    double flag;
    bool plain;
  } cases[] = {{0.0, true}, {-0.0, true}, {1.0, false}, {-1.0, false}, {0.5, false}, {kNaN, false}};
  double first_count = -1.0;
  double first_angle = -1.0;
  for (const auto& c : cases) {
    SCOPED_TRACE("flag " + std::to_string(c.flag) + (std::signbit(c.flag) ? " (negative)" : ""));
    testing::internal::CaptureStdout();
    const Outcome o = call(Inputs(x, y, 1e-5, 0, 0, c.flag));
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(o.ok) << o.message;
    EXPECT_EQ(o.count, 1.0);
    if (first_count < 0) {
      first_count = o.count;
      first_angle = o.angle;
    }
    EXPECT_EQ(o.angle, first_angle);
    EXPECT_EQ(out.find("bnb: "), std::string::npos) << out;
    if (c.plain) {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind("bnb ml: 100000 lwbnd ", 0), 0u) << out;
    }
  }
}

// ---- Ownership -----------------------------------------------------------

// The stand-in host aborts when mxFree meets a pointer it did not hand out,
// which the host's own arrays are: a wrapper releasing one would end the
// test program, also on the way out of a failed allocation.
TEST(GatewayOwnership, FailedHostAllocationsEndTheCallCleanly) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-2.0, 2.0);
  std::vector<double> x, y;
  for (int i = 0; i < 3 * 40; ++i) x.push_back(unit(rng));
  for (int i = 0; i < 3 * 40; ++i) y.push_back(unit(rng));
  for (double flag : {0.0, 1.0}) {
    SCOPED_TRACE("flag " + std::to_string(flag));
    const Inputs in(x, y, 0.8, 0, 0, flag);
    const std::size_t before = standin::malloc_calls();
    const Outcome reference = call(in);
    ASSERT_TRUE(reference.ok) << reference.message;
    const std::size_t calls = standin::malloc_calls() - before;
    ASSERT_GE(calls, 2u);
    for (std::size_t k = 1; k <= calls; ++k) {
      SCOPED_TRACE("failing host allocation " + std::to_string(k));
      standin::fail_malloc_at(k);
      const Outcome o = call(in);
      standin::fail_malloc_at(0);
      expect_error(o, kOutOfMemory);
    }
    const Outcome again = call(in);
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_EQ(again.count, reference.count);
    EXPECT_EQ(again.angle, reference.angle);
  }
}

}  // namespace
