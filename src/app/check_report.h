#pragma once
// The two one-shot reports of the command line.

namespace sonavel {

// Prints the dependency, microphone and key report; returns the exit status.
int run_check();
// Prints the audio device table; returns the exit status.
int list_devices();

}  // namespace sonavel
