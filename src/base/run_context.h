// What the core (src/arc, src/search, src/structures) needs from whoever
// runs it: where its blocks of numbers come from and go back to, where the
// radius tree's print and the searches' progress lines go, and how it
// learns that it must stop. The core
// reaches its host through this alone; a gateway or a worker thread says
// which context a thread runs in, the way a caller hands a context down
// instead of leaving the code to reach for globals.
//
// Who provides what, on which thread:
//   - the thread MATLAB or Octave called in (a MEX call): the host's
//     allocator (mxMalloc/mxFree), its print (mexPrintf), its Ctrl-C
//     check and the process's standard output for the search's progress
//     lines; host_calling_thread_context() in src/host/host_context.cpp.
//     It is also the context of a thread that installed none, so that the
//     core called straight from a test or a benchmark behaves as in a
//     MEX call.
//   - a worker thread: worker_context(cancel), the C++ allocator
//     (operator new/delete), no print, no progress lines, and a cancel
//     flag that another thread raises. A worker must install it
//     (RunContextScope) before it runs any core code: the host's
//     operations are not thread-safe.
// Blocks of one context go back to that same context, never to another
// and never to the ordinary heap; Block<T> keeps them together.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <ostream>

namespace reg {

// Thrown out of a sweep or a search when the user pressed Ctrl-C.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "surnel: interrupted by Ctrl-C."; }
};

// Thrown out of core code on a worker thread once its cancel flag is
// raised; the thread that raised it knows why.
struct Cancelled : std::exception {
  const char* what() const noexcept override { return "surnel: cancelled."; }
};

// Units of work (set queries of a search) between two polls: a few
// milliseconds, so a poll costs nothing measurable and Ctrl-C still takes
// effect at once.
constexpr std::int64_t kInterruptPollWork = std::int64_t{1} << 16;

struct RunContext {
  // A block of at least bytes: throws std::bad_alloc when no memory is
  // left, never returns null but for zero bytes (a block that is released
  // like any other and never read).
  void* (*allocate)(std::size_t bytes);
  // Takes back a block from this context's allocate; null does nothing.
  void (*release)(void* block);
  // Writes text where the context's user reads it.
  void (*print)(const char* text);
  // Returns when the run may go on; throws Interrupted (or Cancelled) when
  // it must stop. Meant for every few thousand units of work.
  void (*poll)(const void* poll_state);
  const void* poll_state;
  // Where the search loops write their progress lines; null: nowhere.
  std::ostream* progress;
};

// The context of the thread MATLAB or Octave called in: defined by the
// host layer linked into the program (src/host/host_context.cpp).
const RunContext& host_calling_thread_context();

namespace run_context_detail {
inline const RunContext*& installed() {
  static thread_local const RunContext* context = nullptr;
  return context;
}
inline void* worker_allocate(std::size_t bytes) { return ::operator new(bytes); }
inline void worker_release(void* block) { ::operator delete(block); }
inline void worker_print(const char*) {}
inline void worker_poll(const void* cancel) {
  if (static_cast<const std::atomic<bool>*>(cancel)->load(std::memory_order_relaxed)) {
    throw Cancelled();
  }
}
}  // namespace run_context_detail

// The context this thread runs in: the one installed last, else the host's.
inline const RunContext& run_context() {
  const RunContext* context = run_context_detail::installed();
  return context != nullptr ? *context : host_calling_thread_context();
}

// Installs context on this thread for the scope's life and puts the one
// before back at its end. context must outlive the scope.
class RunContextScope {
 public:
  explicit RunContextScope(const RunContext& context) : previous_(run_context_detail::installed()) {
    run_context_detail::installed() = &context;
  }
  ~RunContextScope() { run_context_detail::installed() = previous_; }
  RunContextScope(const RunContextScope&) = delete;
  RunContextScope& operator=(const RunContextScope&) = delete;

 private:
  const RunContext* previous_;
};

// The context of a worker thread: the C++ allocator, no print, no
// progress lines, and a poll that throws Cancelled once cancel is true.
// cancel must outlive every use of the context.
inline RunContext worker_context(const std::atomic<bool>& cancel) {
  return RunContext{run_context_detail::worker_allocate,
                    run_context_detail::worker_release,
                    run_context_detail::worker_print,
                    run_context_detail::worker_poll,
                    &cancel,
                    nullptr};
}

// Count elements of T from context; given back to that same context.
template <class T>
T* allocate_block(std::size_t count, const RunContext& context) {
  if (count > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  void* block = context.allocate(count * sizeof(T));
  if (block == nullptr && count != 0) throw std::bad_alloc();
  return static_cast<T*>(block);
}

// Count elements of T from this thread's context; released with
// release_block on this thread.
template <class T>
T* allocate_block(std::size_t count) {
  return allocate_block<T>(count, run_context());
}

inline void release_block(void* block) { run_context().release(block); }

inline void print_text(const char* text) { run_context().print(text); }

#ifdef SURNEL_NO_INTERRUPT_POLL
// Built without polling, only to measure what the polls cost.
inline void poll_interrupt() {}
#else
// Throws when the thread's run must stop (Ctrl-C, or a raised cancel flag).
inline void poll_interrupt() {
  const RunContext& context = run_context();
  context.poll(context.poll_state);
}
#endif

// Owns one block of a context for the length of a scope: given back to the
// context it came from on every path, unwinding included.
template <class T>
class Block {
 public:
  explicit Block(std::size_t count)
      : context_(&run_context()), data_(allocate_block<T>(count, *context_)) {}
  // Takes over a block that came from this thread's context.
  explicit Block(T* block) : context_(&run_context()), data_(block) {}
  ~Block() { context_->release(data_); }
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  T* get() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  const RunContext* context_;
  T* data_;
};

}  // namespace reg
