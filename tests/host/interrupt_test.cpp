// The Ctrl-C poll on the stand-in host: it finds the host's check at run
// time (MATLAB's function, Octave's state variable, both exported by this
// program) and throws exactly while a Ctrl-C is pending.
#include "host/interrupt.h"

#include <gtest/gtest.h>

#include <csignal>

#include "host/host.h"

// Octave's name: > 0 while a Ctrl-C waits, < 0 while Octave handles one.
// Exported from this program, the poll finds it as it finds Octave's.
extern "C" volatile std::sig_atomic_t octave_interrupt_state;
volatile std::sig_atomic_t octave_interrupt_state = 0;

namespace {

bool poll_throws() {
  try {
    reg::poll_interrupt();
  } catch (const reg::Interrupted&) {
    return true;
  }
  return false;
}

TEST(InterruptPoll, ThrowsWhileTheStandinReportsAPendingCtrlC) {
  standin::reset_counters();
  EXPECT_FALSE(poll_throws());
  EXPECT_EQ(standin::interrupt_checks(), 1u) << "the poll did not find utIsInterruptPending";
  standin::interrupt_at_check(3);
  EXPECT_FALSE(poll_throws());
  EXPECT_FALSE(poll_throws());
  EXPECT_TRUE(poll_throws());
  EXPECT_TRUE(poll_throws()) << "a Ctrl-C stays pending until withdrawn";
  standin::interrupt_at_check(0);
  EXPECT_FALSE(poll_throws());
  EXPECT_EQ(standin::interrupt_checks(), 6u);
}

TEST(InterruptPoll, ReadsOctavesStateAsPendingOnlyWhenPositive) {
  standin::reset_counters();
  const struct Case {
    std::sig_atomic_t state;
    bool pending;
  } cases[] = {{0, false}, {1, true}, {2, true}, {-1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "octave_interrupt_state " << c.state);
    octave_interrupt_state = c.state;
    EXPECT_EQ(poll_throws(), c.pending);
  }
  octave_interrupt_state = 0;
}

}  // namespace
