// Ctrl-C from MATLAB or Octave during a long call.
//
// The host only records a Ctrl-C while an extension runs; the extension
// has to ask. The core asks through its run context (base/run_context.h:
// poll_interrupt, Interrupted, kInterruptPollWork), whose calling-thread
// form asks the host here; the sweep and both searches ask every few
// milliseconds of work and leave by throwing Interrupted, which unwinds
// every block and object they hold; the gateway turns it into an error of
// the call.
#pragma once

#include "base/run_context.h"

namespace reg {

// Throws Interrupted when the host reports a pending Ctrl-C. Where the host
// offers no way to ask (or none is found), it never throws. The check is
// found once per process, then a poll is a call, a load and a compare.
// Only on the thread MATLAB or Octave called in.
void poll_host_interrupt();

}  // namespace reg
