#pragma once
// The window system going away (logout, a killed X server) as a process-wide fact: whoever
// notices it first records it once; the program then closes normally and ends with an error
// status instead of being killed inside the window-system library.
#include <functional>
#include <string_view>

namespace sonavel {

// Logs "lost the X display (<who>); closing" the first time only. Any thread.
void note_display_lost(std::string_view who);
bool display_was_lost();

// The program's close steps, for the one case where the window-system library cannot be
// returned into (it would abort): run them once, then end the process with status 1.
// Set by whoever owns the close steps; empty clears it.
void set_display_loss_close(std::function<void()> close);
[[noreturn]] void close_after_display_loss();

// Tests only.
void reset_display_loss();

}  // namespace sonavel
