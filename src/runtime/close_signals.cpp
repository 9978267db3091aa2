#include "runtime/close_signals.h"

#include <csignal>
#include <iterator>

namespace sonavel {
namespace {

volatile std::sig_atomic_t g_close_requested = 0;

extern "C" void handle_close_signal(int) {
  g_close_requested = 1;
}

// A closed terminal (HUP) asks to close like Control-C and TERM do: the transcript in flight
// is delivered and the clipboard given back before the program ends.
constexpr int CLOSE_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};

struct SignalHandlers {
  struct sigaction previous[std::size(CLOSE_SIGNALS)]{};
  bool installed = false;

  void install() {
    struct sigaction action {};
    action.sa_handler = handle_close_signal;
    sigemptyset(&action.sa_mask);
    installed = true;
    for (std::size_t i = 0; i < std::size(CLOSE_SIGNALS); ++i)
      installed = sigaction(CLOSE_SIGNALS[i], &action, &previous[i]) == 0 && installed;
  }
  void restore() {
    if (!installed) return;
    for (std::size_t i = 0; i < std::size(CLOSE_SIGNALS); ++i)
      sigaction(CLOSE_SIGNALS[i], &previous[i], nullptr);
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
