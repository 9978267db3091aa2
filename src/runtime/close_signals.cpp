#include "runtime/close_signals.h"

#include <csignal>

namespace sonavel {
namespace {

volatile std::sig_atomic_t g_close_requested = 0;

extern "C" void handle_close_signal(int) {
  g_close_requested = 1;
}

struct SignalHandlers {
  struct sigaction previous_int {};
  struct sigaction previous_term {};
  bool installed = false;

  void install() {
    struct sigaction action {};
    action.sa_handler = handle_close_signal;
    sigemptyset(&action.sa_mask);
    installed = sigaction(SIGINT, &action, &previous_int) == 0 &&
                sigaction(SIGTERM, &action, &previous_term) == 0;
  }
  void restore() {
    if (!installed) return;
    sigaction(SIGINT, &previous_int, nullptr);
    sigaction(SIGTERM, &previous_term, nullptr);
    installed = false;
  }
};

SignalHandlers& signal_handlers() {
  static SignalHandlers handlers;
  return handlers;
}

}  // namespace

void install_close_signal_handlers() {
  reset_close_request();
  signal_handlers().install();
}

void restore_close_signal_handlers() {
  signal_handlers().restore();
}

bool close_requested_by_signal() {
  return g_close_requested != 0;
}

void reset_close_request() {
  g_close_requested = 0;
}

}  // namespace sonavel
