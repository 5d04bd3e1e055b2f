// Ctrl-C through the gateway on the stand-in host: a Ctrl-C pending in the
// sweep, the index build or either search ends the call with the interrupt
// message and leaves no host block or array behind (the sanitizer build's
// leak check sees the heap), and the next call answers as if nothing had
// happened.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "arc/surnel_evaluator.h"
#include "base/points.h"
#include "host/host.h"

namespace {

const char kInterrupted[] = "Interrupted by Ctrl-C.";

using Arg = std::unique_ptr<mxArray, void (*)(mxArray*)>;

Arg points(const std::vector<double>& xyz) {
  Arg a(standin::create_array(3, xyz.size() / 3), mxDestroyArray);
  std::copy(xyz.begin(), xyz.end(), mxGetPr(a.get()));
  return a;
}

Arg scalar(double value) { return Arg(mxCreateDoubleScalar(value), mxDestroyArray); }

// A scan pair: Y fills a 5 x 5 x 0.5 box, X is Y turned by -0.7 about z
// with noise well inside the threshold, every fifth point replaced. Dense
// enough that either search polls several times.
struct Scene {
  std::vector<double> x, y;
  double th = 0.05;
};

Scene scan_pair(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Scene s;
  const double c = std::cos(0.7), sn = std::sin(0.7);
  for (int i = 0; i < n; ++i) {
    const double px = 5 * unit(rng) - 2.5, py = 5 * unit(rng) - 2.5, pz = 0.5 * unit(rng);
    s.y.insert(s.y.end(), {px, py, pz});
    if (i % 5 == 4) {
      s.x.insert(s.x.end(), {5 * unit(rng) - 2.5, 5 * unit(rng) - 2.5, 0.5 * unit(rng)});
    } else {
      s.x.insert(s.x.end(),
                 {c * px + sn * py + 0.01 * (unit(rng) - 0.5),
                  -sn * px + c * py + 0.01 * (unit(rng) - 0.5), pz + 0.01 * (unit(rng) - 0.5)});
    }
  }
  return s;
}

struct CallResult {
  bool ok = false;
  std::string message;
  double count = 0.0;
  double angle = 0.0;
  std::size_t checks = 0;  // Ctrl-C checks made during the call
};

// One gateway call with a Ctrl-C pending from check `interrupt_at` on (0:
// none); checks that it leaves no host block, no array and its inputs as
// they were.
CallResult call(const Scene& s, double flag, std::size_t interrupt_at) {
  std::vector<Arg> args;
  args.push_back(points(s.x));
  args.push_back(points(s.y));
  args.push_back(scalar(s.th));
  args.push_back(scalar(0));
  args.push_back(scalar(0));
  args.push_back(scalar(flag));
  const mxArray* inputs[6];
  for (int i = 0; i < 6; ++i) inputs[i] = args[i].get();
  const std::size_t blocks = standin::live_blocks();
  const std::size_t arrays = standin::live_arrays();

  standin::reset_counters();
  standin::interrupt_at_check(interrupt_at);
  CallResult r;
  mxArray* outputs[2] = {nullptr, nullptr};
  try {
    mexFunction(2, outputs, 6, inputs);
    r.ok = true;
    r.count = mxGetPr(outputs[0])[0];
    r.angle = mxGetPr(outputs[1])[0];
  } catch (const standin::HostError& error) {
    r.message = error.what();
    EXPECT_EQ(outputs[0], nullptr);
    EXPECT_EQ(outputs[1], nullptr);
  }
  r.checks = standin::interrupt_checks();
  standin::reset_counters();
  mxDestroyArray(outputs[0]);
  mxDestroyArray(outputs[1]);

  EXPECT_EQ(standin::live_blocks(), blocks) << "host blocks left by the call";
  EXPECT_EQ(standin::live_arrays(), arrays) << "arrays left by the call";
  EXPECT_TRUE(std::equal(s.x.begin(), s.x.end(), mxGetPr(inputs[0])));
  EXPECT_TRUE(std::equal(s.y.begin(), s.y.end(), mxGetPr(inputs[1])));
  return r;
}

// Checks made by the sweep of the scene alone, and (index_checks not null)
// by the build of the index that follows.
std::size_t sweep_checks(const Scene& s, std::size_t* index_checks = nullptr) {
  reg::Matrix3X X(reg::host_alloc<double>(s.x.size()), static_cast<std::int64_t>(s.x.size() / 3));
  reg::Matrix3X Y(reg::host_alloc<double>(s.y.size()), static_cast<std::int64_t>(s.y.size() / 3));
  std::copy(s.x.begin(), s.x.end(), X.data);
  std::copy(s.y.begin(), s.y.end(), Y.data);
  reg::Vector th(X.n);
  for (std::int64_t i = 0; i < th.n; ++i) th.data[i] = s.th;
  standin::reset_counters();
  reg::arc::ArcEvaluator evaluator(X, Y, th);
  evaluator.sweep();
  const std::size_t checks = standin::interrupt_checks();
  if (index_checks != nullptr) {
    evaluator.plainBoundsIndexed();
    *index_checks = standin::interrupt_checks() - checks;
  }
  standin::reset_counters();
  return checks;
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GatewayInterrupt, CtrlCInTheSweepOrEitherSearchEndsTheCall) {
  const unsigned seed = 11;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  const Scene scene = scan_pair(4000, seed);
  std::size_t in_index = 0;
  const std::size_t in_sweep = sweep_checks(scene, &in_index);
  ASSERT_GE(in_sweep, 2u) << "the sweep polls more than once";
  ASSERT_GE(in_index, 1u) << "the index build polls";
  for (double flag : {0.0, 1.0}) {
    SCOPED_TRACE(testing::Message() << "flag " << flag);
    const CallResult whole = call(scene, flag, 0);
    ASSERT_TRUE(whole.ok) << whole.message;
    ASSERT_GE(whole.checks, in_sweep + 2) << "the search polls more than once";
    const struct Case {
      const char* where;
      std::size_t check;
    } cases[] = {
        {"first check of the sweep", 1},
        {"mid-sweep", (in_sweep + 1) / 2},
        {"first check of the index build", in_sweep + 1},
        {"last check of the index build", in_sweep + in_index},
        {"first check of the search", in_sweep + in_index + 1},
        {"last check of the search", whole.checks},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.where);
      const CallResult cut = call(scene, flag, c.check);
      EXPECT_FALSE(cut.ok);
      EXPECT_EQ(cut.message, kInterrupted);
      EXPECT_EQ(cut.checks, c.check) << "a check after the Ctrl-C";
    }
    // Nothing of the interrupted calls stays behind to change the next.
    const CallResult again = call(scene, flag, 0);
    ASSERT_TRUE(again.ok) << again.message;
    EXPECT_TRUE(same_bits(again.count, whole.count));
    EXPECT_TRUE(same_bits(again.angle, whole.angle));
    EXPECT_EQ(again.checks, whole.checks);
  }
}

}  // namespace
