// The run context: the core on a worker thread, in the C++ context, finds
// what it finds on the calling thread and takes no host block; a raised
// cancel flag ends it cleanly; the calling thread's default is the host.
#include "base/run_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <random>
#include <thread>
#include <vector>

#include "base/points.h"
#include "host/host.h"
#include "imp_surnel.h"
#include "structures/binarytree.h"
#include "structures/util_sort.h"

namespace {

// Y random in a box, X its first n points turned by 0.7 rad and jittered.
struct Scene {
  // Coordinates lie flat, three doubles per point: point i starts at index 3 * i, and size() / 3
  // is the number of points.
  std::vector<double> x, y;
};

// Needs n <= m, since each X point is made from the Y point of the same index. The same seed, n
// and m give the same scene.
Scene turned_scene(unsigned seed, int n, int m) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0), jitter(-0.01, 0.01);
  Scene s;
  for (int j = 0; j < m; ++j) {
    for (int c = 0; c < 3; ++c) s.y.push_back(coordinate(rng));
  }
  const double c = std::cos(0.7), sn = std::sin(0.7);
  for (int i = 0; i < n; ++i) {
    const double* p = &s.y[3 * static_cast<std::size_t>(i)];
    // The turn is clockwise about the z axis: without jitter, (1, 0, z) goes to about (0.765,
    // -0.644, z). Each coordinate then moves by at most 0.01.
    s.x.push_back(c * p[0] + sn * p[1] + jitter(rng));
    s.x.push_back(-sn * p[0] + c * p[1] + jitter(rng));
    s.x.push_back(p[2] + jitter(rng));
  }
  return s;
}

struct Result {
  // Starts at -1 so that a search that never returned cannot pass for one that found a count.
  int count = -1;
  double angle = 0.0;
};

Result run(const Scene& s, bool match_lists) {
  // X and Y are built on the scene's own arrays, so s must stay alive and unchanged until the
  // search returns.
  const reg::Matrix3X X(reg::Matrix3X::Borrowed{}, s.x.data(),
                        static_cast<std::int64_t>(s.x.size() / 3));
  const reg::Matrix3X Y(reg::Matrix3X::Borrowed{}, s.y.data(),
                        static_cast<std::int64_t>(s.y.size() / 3));
  Result r;
  r.count = match_lists ? reg::search::surnel_ml(X, Y, 0.05, 0, 0, r.angle)
                        : reg::search::surnel(X, Y, 0.05, 0, 0, r.angle);
  return r;
}

// Runs body on a new thread in the worker context of cancel; returns the
// exception it left by, if any.
template <class Body>
std::exception_ptr on_worker(const std::atomic<bool>& cancel, Body body) {
  std::exception_ptr failure;
  std::thread worker([&] {
    // Declared before the scope, so it is destroyed after it: the installed context outlives its
    // installation.
    const reg::RunContext context = reg::worker_context(cancel);
    const reg::RunContextScope scope(context);
    // The catch has to sit inside the thread function, because an exception that leaves it ends
    // the process through std::terminate.
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
    }
  });
  // The join makes the worker's writes, to failure and to whatever body captured by reference,
  // visible here before they are read.
  worker.join();
  return failure;
}

TEST(RunContext, TheSearchOnAWorkerFindsWhatTheCallingThreadFindsWithoutAHostBlock) {
  for (unsigned seed : {1u, 2u, 3u}) {
    const Scene s = turned_scene(seed, 700, 900);
    for (bool match_lists : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " match lists " << match_lists);
      const std::size_t before = standin::malloc_calls();
      const Result here = run(s, match_lists);
      // Guards the check below: if the counter did not move for this search here, an unchanged
      // count on the worker would prove nothing.
      ASSERT_GT(standin::malloc_calls(), before) << "the calling thread works in host blocks";
      ASSERT_GT(here.count, 0);

      const std::size_t calls = standin::malloc_calls();
      const std::size_t blocks = standin::live_blocks();
      const std::atomic<bool> cancel{false};
      Result there;
      const std::exception_ptr failure = on_worker(cancel, [&] { there = run(s, match_lists); });
      EXPECT_FALSE(failure);
      // The call count also catches a block taken and freed again within the search, which the
      // live block count would miss.
      EXPECT_EQ(standin::malloc_calls(), calls) << "a worker must never call the host allocator";
      EXPECT_EQ(standin::live_blocks(), blocks);
      EXPECT_EQ(there.count, here.count);
      // Compared exactly, with no tolerance: the thread must not change even the last bit of the
      // angle.
      EXPECT_EQ(there.angle, here.angle);
    }
  }
}

TEST(RunContext, ARaisedCancelFlagEndsAWorkersSearchWithCancelled) {
  const Scene s = turned_scene(5, 400, 500);
  // Raised before the worker starts, so the outcome does not depend on timing between the two
  // threads.
  const std::atomic<bool> cancel{true};
  const std::size_t calls = standin::malloc_calls();
  const std::exception_ptr failure = on_worker(cancel, [&] { run(s, false); });
  // Must stop the test on failure, as rethrowing a null exception_ptr is undefined.
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), reg::Cancelled);
  EXPECT_EQ(standin::malloc_calls(), calls);
}

TEST(RunContext, StructuresTakeTheirBlocksFromTheInstalledContextAndGiveThemBack) {
  // The radius tree and the index sort on a worker: no host block, and the
  // same answers as on the calling thread.
  std::vector<double> values = {3.0, 1.0, 2.0, 2.0};
  std::vector<unsigned int> perm_here;
  {
    std::vector<double> copy = values;
    const std::size_t before = standin::malloc_calls();
    unsigned int* perm = reg::util::sort_index(copy.data(), 4);
    EXPECT_EQ(standin::malloc_calls(), before + 2) << "records and permutation: host blocks";
    perm_here.assign(perm, perm + 4);
    mxFree(perm);
  }
  const std::size_t calls = standin::malloc_calls();
  const std::atomic<bool> cancel{false};
  std::vector<unsigned int> perm_there;
  int lower = -2, upper = -2;
  const std::exception_ptr failure = on_worker(cancel, [&] {
    std::vector<double> copy = values;
    // Block owns the permutation and releases it when the body ends, while the worker context is
    // still installed; the values are copied out before that.
    reg::Block<unsigned int> perm(reg::util::sort_index(copy.data(), 4));
    perm_there.assign(perm.get(), perm.get() + 4);
    reg::binarytree::treeNode* root = reg::binarytree::build_balanced(copy.data(), 4);
    lower = reg::binarytree::queryLower(root, 2.0, nullptr);
    upper = reg::binarytree::queryUpper(root, 2.0, nullptr);
    reg::binarytree::free_Binarytree(root);
  });
  EXPECT_FALSE(failure);
  EXPECT_EQ(standin::malloc_calls(), calls);
  EXPECT_EQ(perm_there, perm_here);
  // In ascending order the values are 1, 2, 2, 3, so the two equal to 2.0 hold positions 1 and 2,
  // the expected lower and upper answers.
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 2);
}

TEST(RunContext, AScopePutsTheContextBeforeItBack) {
  // The raised flag lets poll_interrupt tell the contexts apart: it throws under the worker's and
  // not under the host's, though the flag stays up throughout.
  const std::atomic<bool> cancel{true};
  const reg::RunContext worker = reg::worker_context(cancel);
  EXPECT_EQ(&reg::run_context(), &reg::host_calling_thread_context());
  {
    const reg::RunContextScope outer(worker);
    EXPECT_THROW(reg::poll_interrupt(), reg::Cancelled);
    {
      const reg::RunContextScope inner(reg::host_calling_thread_context());
      EXPECT_NO_THROW(reg::poll_interrupt());
    }
    // Addresses are compared, so the inner scope must bring back this very object and not an equal
    // one.
    EXPECT_EQ(&reg::run_context(), &worker);
  }
  EXPECT_EQ(&reg::run_context(), &reg::host_calling_thread_context());
}

}  // namespace
