/*
 * Hands out a batch of indexed jobs to a fixed set of threads while the calling thread waits. run
 * publishes the batch under mutex_ and wakes the workers, which claim indices one by one through
 * next_ and run them unlocked. The batch is over once no index is left and running_ is back to 0.
 * One batch is held at a time, so calls of run must not overlap.
 */
#include "registration/worker_pool.h"

#include <chrono>

#include "base/run_context.h"

namespace reg {
namespace registration {

WorkerPool::WorkerPool(int threads) {
  const int wanted = threads < 1 ? 1 : threads;
  threads_.reserve(static_cast<std::size_t>(wanted));
  try {
    for (int k = 0; k < wanted; ++k) threads_.emplace_back([this, k] { work(k); });
  } catch (...) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    // The destructor does not run when a constructor throws, and destroying a joinable std::thread
    // terminates the program.
    for (auto& thread : threads_) thread.join();
    throw;
  }
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    cancel_.store(true);
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::work(int self) {
  // The core code a job runs (the sweep) allocates and polls through this.
  const RunContext context = worker_context(cancel_);
  const RunContextScope scope(context);
  std::unique_lock<std::mutex> lock(mutex_);
  std::size_t seen = 0;
  for (;;) {
    // The generation keeps a worker from re-entering a batch it has finished with; the index test
    // lets a late waker skip one already drained.
    wake_.wait(lock, [&] { return stop_ || (generation_ != seen && next_ < count_); });
    if (stop_) return;
    while (next_ < count_) {
      if (cancel_.load()) {
        next_ = count_;
        break;
      }
      // Claiming and counting under one lock keeps run from seeing the last index taken with
      // running_ still 0.
      const std::size_t index = next_++;
      ++running_;
      lock.unlock();
      std::exception_ptr failed;
      try {
        (*job_)(index, self);
      } catch (const Cancelled&) {
        // Given up at the cancel flag, which whoever raised it knows of.
      } catch (...) {
        failed = std::current_exception();
      }
      lock.lock();
      --running_;
      if (failed && !failure_) failure_ = failed;
      if (failed) cancel_.store(true);
    }
    seen = generation_;
    if (running_ == 0) done_.notify_all();
  }
}

bool WorkerPool::run(std::size_t count, const std::function<void(std::size_t, int)>& job,
                     const std::function<bool()>& look, double wait_step) {
  std::unique_lock<std::mutex> lock(mutex_);
  job_ = &job;
  count_ = count;
  next_ = 0;
  running_ = 0;
  failure_ = nullptr;
  cancel_.store(false);
  ++generation_;
  wake_.notify_all();
  const auto step = std::chrono::duration<double>(wait_step);
  std::exception_ptr look_failure;
  for (;;) {
    // A count of 0 finishes at once, without a look.
    const bool finished =
        done_.wait_for(lock, step, [&] { return next_ >= count_ && running_ == 0; });
    if (finished) break;
    if (cancel_.load() || look_failure) continue;
    lock.unlock();
    bool go_on = true;
    try {
      go_on = look();
    } catch (...) {
      look_failure = std::current_exception();
      go_on = false;
    }
    lock.lock();
    if (!go_on) {
      cancel_.store(true);
      // Drops the unclaimed indices; the loop still waits for running jobs, which use the caller's
      // job.
      next_ = count_;
    }
  }
  const bool cancelled = cancel_.load();
  job_ = nullptr;
  count_ = 0;
  next_ = 0;
  std::exception_ptr failed = failure_;
  failure_ = nullptr;
  lock.unlock();
  // An exception of look takes precedence over a job's.
  if (look_failure) std::rethrow_exception(look_failure);
  if (failed) std::rethrow_exception(failed);
  return !cancelled;
}

}  // namespace registration
}  // namespace reg
