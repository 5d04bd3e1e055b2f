// The run context of the thread MATLAB or Octave called in: the host's
// allocator, print and Ctrl-C check (base/run_context.h).
#include <iostream>

#include "base/run_context.h"
#include "host/host.h"
#include "host/interrupt.h"

namespace reg {
namespace {

// A host that returns null instead of ending the call becomes
// std::bad_alloc here, so no caller writes through a null block.
void* host_allocate(std::size_t bytes) {
  void* block = mxMalloc(bytes);
  if (block == nullptr && bytes != 0) throw std::bad_alloc();
  return block;
}

void host_release(void* block) { mxFree(block); }

void host_print(const char* text) { mexPrintf("%s", text); }

void host_poll(const void*) { poll_host_interrupt(); }

// The progress lines go to the process's standard output, as ever.
const RunContext kHostContext{host_allocate, host_release, host_print,
                              host_poll,     nullptr,      &std::cout};

}  // namespace

const RunContext& host_calling_thread_context() { return kHostContext; }

}  // namespace reg
