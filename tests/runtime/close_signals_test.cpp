/*
 * Raises each close signal against the installed handlers and checks that it sets a request flag,
 * cleared by a reset or a new installation.
 */
#include "runtime/close_signals.h"

#include <gtest/gtest.h>

#include <csignal>

namespace sonavel {
namespace {

TEST(CloseSignals, SignalsSetTheRequestUntilReset) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    install_close_signal_handlers();
    EXPECT_FALSE(close_requested_by_signal());
    std::raise(signal);
    EXPECT_TRUE(close_requested_by_signal());
    reset_close_request();
    EXPECT_FALSE(close_requested_by_signal());
    restore_close_signal_handlers();
  }
}

TEST(CloseSignals, InstallingClearsAnEarlierRequest) {
  install_close_signal_handlers();
  std::raise(SIGINT);
  restore_close_signal_handlers();
  // Restoring the handlers leaves the request set, so the next installation has something to
  // clear.
  ASSERT_TRUE(close_requested_by_signal());
  install_close_signal_handlers();
  EXPECT_FALSE(close_requested_by_signal());
  restore_close_signal_handlers();
}

}  // namespace
}  // namespace sonavel
