// Ctrl-C from MATLAB or Octave during a long call.
//
// The host only records a Ctrl-C while an extension runs; the extension
// has to ask. The sweep and both searches ask every few milliseconds of
// work and leave by throwing Interrupted, which unwinds every block and
// object they hold; the gateway turns it into an error of the call.
#pragma once

#include <cstdint>
#include <exception>

namespace reg {

// Thrown out of a sweep or a search when the user pressed Ctrl-C.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "surnel: interrupted by Ctrl-C."; }
};

// Units of work (set queries of a search) between two polls: a few
// milliseconds, so a poll costs nothing measurable and Ctrl-C still takes
// effect at once.
constexpr std::int64_t kInterruptPollWork = std::int64_t{1} << 16;

#ifdef SURNEL_NO_INTERRUPT_POLL
// Built without polling, only to measure what the polls cost.
inline void poll_interrupt() {}
#else
// Throws Interrupted when the host reports a pending Ctrl-C. Where the host
// offers no way to ask (or none is found), it never throws. The check is
// found once per process, then a poll is a call, a load and a compare:
// cheap, but meant for every few thousand units of work, not for the
// innermost loops.
void poll_interrupt();
#endif

}  // namespace reg
