#pragma once
// Control-C, termination and hang-up signals as a close request the main loop's owner polls.
namespace sonavel {

// Installs SIGINT/SIGTERM/SIGHUP handlers that only set the request, clearing any earlier one;
// restore puts the previous handlers back. Main thread; one owner at a time.
void install_close_signal_handlers();
void restore_close_signal_handlers();

// Set by SIGINT/SIGTERM/SIGHUP while the handlers are installed.
bool close_requested_by_signal();
void reset_close_request();

}  // namespace sonavel
