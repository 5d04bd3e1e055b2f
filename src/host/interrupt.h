// Ctrl-C from MATLAB or Octave during a long call.
#pragma once

#include <exception>

namespace reg {

// Thrown out of a sweep or a search when the user pressed Ctrl-C; the
// gateway turns it into an error of the call.
struct Interrupted : std::exception {
  const char* what() const noexcept override { return "surnel: interrupted"; }
};

// Throws Interrupted when the host reports a pending Ctrl-C. Cheap enough
// to call every few thousand units of work, not in the innermost loops.
void poll_interrupt();

}  // namespace reg
