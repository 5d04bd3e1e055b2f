// The worker pool on its own: every job of a batch run once, on the
// workers only; a batch of none; a job's exception cancelling the rest and
// coming back to the caller; the calling thread's look ending a batch;
// the pool usable again after each; jobs in the worker's run context, whose
// polls end a cancelled job quietly.
#include "registration/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/run_context.h"

namespace {

using reg::registration::WorkerPool;

constexpr double kStep = 0.005;

TEST(WorkerPool, RunsEveryJobOnceOnTheWorkersAndNoJobAtAll) {
  for (int threads : {1, 3, 8}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{200}}) {
      std::vector<std::atomic<int>> runs(count);
      std::vector<int> worker(count, -1);
      const auto caller = std::this_thread::get_id();
      std::atomic<bool> on_caller{false};
      const bool finished = pool.run(
          count,
          [&](std::size_t j, int self) {
            ++runs[j];
            worker[j] = self;
            if (std::this_thread::get_id() == caller) on_caller = true;
          },
          [] { return true; }, kStep);
      SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " jobs");
      EXPECT_TRUE(finished);
      EXPECT_FALSE(on_caller);
      for (std::size_t j = 0; j < count; ++j) {
        EXPECT_EQ(runs[j].load(), 1);
        EXPECT_GE(worker[j], 0);
        EXPECT_LT(worker[j], threads);
      }
    }
  }
}

TEST(WorkerPool, AJobsExceptionCancelsTheBatchAndComesBack) {
  WorkerPool pool(4);
  std::atomic<int> started{0};
  std::atomic<bool> saw_cancel{false};
  const auto job = [&](std::size_t j, int) {
    ++started;
    if (j == 3) throw std::runtime_error("job 3 failed");
    // The others wait for the flag (or a while), as long loops do.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pool.cancel_flag().load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
    if (pool.cancel_flag().load()) saw_cancel = true;
  };
  EXPECT_THROW(
      {
        try {
          pool.run(
              1000, job, [] { return true; }, kStep);
        } catch (const std::runtime_error& error) {
          EXPECT_STREQ(error.what(), "job 3 failed");
          throw;
        }
      },
      std::runtime_error);
  EXPECT_TRUE(saw_cancel);
  EXPECT_LT(started.load(), 1000) << "jobs went on after the failure";
  // The pool runs the next batch whole.
  std::atomic<int> done{0};
  EXPECT_TRUE(pool.run(
      50, [&](std::size_t, int) { ++done; }, [] { return true; }, kStep));
  EXPECT_EQ(done.load(), 50);
}

TEST(WorkerPool, ALookThatSaysStopCancelsAndOneThatThrowsComesBack) {
  WorkerPool pool(2);
  std::atomic<int> started{0};
  const auto slow = [&](std::size_t, int) {
    ++started;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pool.cancel_flag().load() && std::chrono::steady_clock::now() < until) {
      std::this_thread::yield();
    }
  };
  int looks = 0;
  EXPECT_FALSE(pool.run(
      100, slow, [&] { return ++looks < 3; }, kStep));
  EXPECT_GE(looks, 3);
  EXPECT_LT(started.load(), 100);
  started = 0;
  EXPECT_THROW(pool.run(
                   100, slow, []() -> bool { throw std::logic_error("look failed"); }, kStep),
               std::logic_error);
  EXPECT_LT(started.load(), 100);
  std::atomic<int> done{0};
  EXPECT_TRUE(pool.run(
      10, [&](std::size_t, int) { ++done; }, [] { return true; }, kStep));
  EXPECT_EQ(done.load(), 10);
}

// Core code in a job allocates with the C++ allocator, writes no progress
// lines, and its poll throws Cancelled once the batch is cancelled: the job
// ends there, and the batch reports a cancel, not a failure.
TEST(WorkerPool, JobsRunInTheWorkersContextAndItsPollEndsThemOnceCancelled) {
  WorkerPool pool(3);
  std::atomic<int> started{0};
  std::atomic<int> in_worker_context{0};
  std::atomic<int> ended_by_poll{0};
  const auto job = [&](std::size_t, int) {
    ++started;
    const reg::RunContext& context = reg::run_context();
    if (&context != &reg::host_calling_thread_context() && context.progress == nullptr) {
      ++in_worker_context;
    }
    reg::Block<double> block(1000);  // from the worker's allocator, given back to it
    block[999] = 1.0;
    // Yielding, so that the calling thread gets to look under valgrind too,
    // which runs one thread at a time.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    try {
      while (std::chrono::steady_clock::now() < until) {
        reg::poll_interrupt();
        std::this_thread::yield();
      }
    } catch (const reg::Cancelled&) {
      ++ended_by_poll;
      throw;
    }
  };
  int looks = 0;
  EXPECT_FALSE(pool.run(
      6, job, [&] { return ++looks < 3; }, kStep));
  EXPECT_GE(started.load(), 1);
  EXPECT_EQ(in_worker_context.load(), started.load());
  EXPECT_EQ(ended_by_poll.load(), started.load());
  std::atomic<int> done{0};
  EXPECT_TRUE(pool.run(
      10, [&](std::size_t, int) { ++done; }, [] { return true; }, kStep));
  EXPECT_EQ(done.load(), 10);
}

}  // namespace
