#include "host/interrupt.h"

namespace reg {

// No host interrupt check is wired in yet.
void poll_interrupt() {}

}  // namespace reg
