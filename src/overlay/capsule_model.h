#pragma once
// The capsule's displayed status and its per-frame animation state. Interface thread only.
#include <string>
#include <string_view>

#include "overlay/capsule_status.h"
#include "overlay/glow.h"

namespace sonavel {

struct CapsuleModel {
  StatusState state = StatusState::ready;
  std::string message;
  ListeningLook listening_style = DEFAULT_LISTENING_STYLE;
  double level = 0;
  double target_level = 0;
  double phase = 0;
  double idle_pulse_phase = 0;
  double breath_phase = 0;
  double wave_energy = 0;
  double alien_listen = 0;
  double alien_process = 0;
  double alien_voice = 0;
  double width = COMPACT_WIDTH;
  double height = COMPACT_HEIGHT;
  double window_alpha = 1.0;

  // Applies a posted status; returns true when it entered a state that clears itself
  // (the caller arms the clear and raises the capsule).
  bool set_status(StatusState new_state, std::string_view new_message);
  // A status named by its word; an unknown word shows as an error.
  bool set_status(std::string_view word, std::string_view new_message);
  void set_target_level(double value);

  // One frame: look clocks, level smoothing, wave energy and alien mixes, then the size
  // and window-opacity easing. `elapsed` is in seconds, at most 0.1.
  void step(double elapsed);
  void advance_dynamics(double elapsed);
  void ease_size();
  void ease_window_alpha();

  double idle_dot_opacity() const;
  double target_window_alpha() const;
};

}  // namespace sonavel
