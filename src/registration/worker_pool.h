// Worker threads for one call: the calling thread hands out a batch of
// independent jobs and waits, looking up now and then (to print, to poll
// for Ctrl-C, to watch the clock) while the workers run them. Workers
// never touch the host; the calling thread never runs a job.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "registration/cancel_flag.h"

namespace reg {
namespace registration {

class WorkerPool {
 public:
  // Starts threads workers (at least one). Throws std::system_error when
  // the system refuses a thread, after joining those already started.
  explicit WorkerPool(int threads);
  // Cancels what runs and joins every worker.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs job(0), ..., job(count - 1) on the workers, each with its worker's
  // number. Every wait_step seconds while they run it calls look() on the
  // calling thread; when look returns false the rest of the
  // batch is cancelled (the cancel flag is raised for the running jobs).
  // Returns true when every job ran to its end, false when cancelled. A
  // job's exception (std::bad_alloc, say) cancels the batch and is
  // rethrown here once every worker has let go of it; so is one of look.
  // Jobs run in worker_context(cancel_flag()) (base/run_context.h): core
  // code in them allocates with the C++ allocator, and its polls throw
  // Cancelled once the batch is cancelled, which ends the job quietly.
  bool run(std::size_t count, const std::function<void(std::size_t, int)>& job,
           const std::function<bool()>& look, double wait_step);

  const CancelFlag& cancel_flag() const { return cancel_; }
  int size() const { return static_cast<int>(threads_.size()); }

 private:
  void work(int self);

  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  const std::function<void(std::size_t, int)>* job_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  std::size_t running_ = 0;
  std::size_t generation_ = 0;
  bool stop_ = false;
  CancelFlag cancel_{false};
  std::exception_ptr failure_;
};

}  // namespace registration
}  // namespace reg
