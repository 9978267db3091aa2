/*
 * Turns posted statuses and levels into the numbers a frame is drawn from. Setters record what is
 * wanted, and `step` then moves the clocks, mixes, level, size and opacity a little closer to it
 * each frame. The dynamics run first within a step, because the window opacity depends on the wave
 * energy and breath phase they update. Clocks and alien values scale with elapsed time, while
 * level, wave energy, size and opacity ease by a fixed share per call, so their speed follows the
 * frame rate.
 */
#include "overlay/capsule_model.h"

#include <algorithm>
#include <cmath>

#include "overlay/glow.h"

namespace sonavel {
namespace {

// Keeps the fractional part, so a clock stays within one cycle: 1.25 gives 0.25 and -0.25 gives
// 0.75.
double wrap(double value) {
  return value - std::floor(value);
}

// Advance by elapsed over a full period of twice the half-period (at least 0.1 s each).
double breath_step(double elapsed, double half_seconds) {
  return elapsed / (2.0 * std::max(0.1, half_seconds));
}

// Easing by a share of the gap never quite arrives, so `snap` ends it. A factor above 1 would
// overshoot, which is why time-scaled callers cap it at 1.
void approach(double& value, double target, double factor, double snap) {
  value += (target - value) * factor;
  if (std::abs(target - value) < snap) value = target;
}

}  // namespace

bool CapsuleModel::set_status(std::string_view word, std::string_view new_message) {
  return set_status(displayed_state(word), new_message);
}

bool CapsuleModel::set_status(StatusState new_state, std::string_view new_message) {
  StatusState previous = state;
  StatusState next = new_state;
  // Restart the clock only on entry to processing; moving from one processing state to another
  // keeps the animation running without a jump.
  if (is_processing_state(next) && !is_processing_state(previous)) {
    if (listening_style == ListeningLook::anamorphic) phase = 0;
    if (listening_style == ListeningLook::alien) breath_phase = 0;
  }
  state = next;
  message = state == StatusState::connecting ? std::string(CONNECTING_TEXT)
                                             : collapse_whitespace(new_message);
  // `level` is left alone here and fades out over the next frames, since its target is now 0.
  if (state == StatusState::ready) {
    target_level = 0;
    wave_energy = 0;
  }
  return is_transient_state(state);
}

void CapsuleModel::set_target_level(double value) {
  // NaN is caught first because clamp would pass it through, and once mixed into `level` it would
  // never leave.
  target_level = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
}

void CapsuleModel::step(double elapsed) {
  advance_dynamics(elapsed);
  ease_size();
  ease_window_alpha();
}

void CapsuleModel::advance_dynamics(double elapsed) {
  const bool alien = listening_style == ListeningLook::alien;
  const bool listening = state == StatusState::listening;
  const bool processing = is_processing_state(state);

  // 1. Alien mixes; the red breath keeps fading out after processing ends.
  double listen_target = alien && listening ? 1.0 : 0.0;
  double process_target = alien && processing ? 1.0 : 0.0;
  approach(alien_listen, listen_target, std::min(1.0, elapsed * 3.5), 0.002);
  approach(alien_process, process_target, std::min(1.0, elapsed * 2.8), 0.002);
  // The `!processing` test keeps the breath from advancing twice in a frame, as the processing
  // branch below moves it too.
  if (alien && alien_process > 0.02 && !processing)
    breath_phase = wrap(breath_phase + breath_step(elapsed, ALIEN_BREATH_HALF_SECONDS));

  // 2. Clocks.
  if (listening) {
    if (listening_style == ListeningLook::glow) {
      phase += elapsed * 0.12;
      breath_phase = wrap(breath_phase + breath_step(elapsed, BREATH_HALF_SECONDS));
    } else if (listening_style == ListeningLook::anamorphic) {
      // Undoes the 0.12 to 1 mapping of wave energy. The power of 0.35 lifts quiet input: s = 0.1
      // gives about 0.45, so the beads turn at about 0.3 cycles a second, against 0.05 in silence
      // and 0.6 at full level.
      double e = std::clamp((wave_energy - 0.12) / 0.88, 0.0, 1.0);
      double s = std::clamp(std::max(level, e), 0.0, 1.0);
      double d = std::pow(s, 0.35);
      phase = wrap(phase + elapsed * (0.05 + 0.55 * d));
    } else if (alien) {
      phase = wrap(phase + elapsed * 0.1 * (1.0 - alien_listen));
    } else {
      // Not wrapped: the wave uses this phase directly as radians, so cutting it at 1 would make
      // the curve jump.
      phase += elapsed * 5.2;
    }
  } else if (processing) {
    if (alien) {
      phase = wrap(phase + elapsed * 0.1 * (1.0 - alien_listen));
      breath_phase = wrap(breath_phase + breath_step(elapsed, ALIEN_BREATH_HALF_SECONDS));
    } else if (listening_style == ListeningLook::anamorphic) {
      phase = wrap(phase + elapsed * 0.28);
    } else {
      phase = wrap(phase + elapsed * 0.55);
    }
  } else if (is_alert_state(state)) {
    phase = wrap(phase + elapsed * 0.22);
    breath_phase = wrap(breath_phase + breath_step(elapsed, ALERT_BREATH_HALF_SECONDS));
  } else {  // ready
    if (listening_style == ListeningLook::anamorphic)
      phase = wrap(phase + elapsed * 0.08);
    else if (alien)
      phase = wrap(phase + elapsed * 0.1);
    else
      phase += elapsed * 0.04;
    idle_pulse_phase = wrap(idle_pulse_phase + breath_step(elapsed, IDLE_DOT_PULSE_HALF_SECONDS));
  }

  // 3. Level: per frame, not scaled by time; a single report rises and fades by itself.
  level += (target_level - level) * 0.22;
  // Decays after `level` has used it, so a report counts in full once. A report of 1 from silence
  // gives levels 0.22, then about 0.37.
  target_level *= 0.88;

  // 4. Wave energy.
  if (listening)
    wave_energy += (0.12 + 0.88 * level - wave_energy) * 0.12;
  else if (state == StatusState::ready)
    wave_energy += (0.0 - wave_energy) * 0.35;
  else
    wave_energy += (0.0 - wave_energy) * 0.28;

  // 5. Alien voice: fast attack, slower release.
  double voice_target = 0.0;
  double rate = 4.2;
  if (alien && listening) {
    voice_target = std::max(level, wave_energy);
    rate = voice_target > alien_voice ? 18.0 : 5.2;
  }
  // The cap matters on slow frames: 0.1 s at rate 18 would be a factor of 1.8.
  alien_voice += (voice_target - alien_voice) * std::min(1.0, elapsed * rate);
  alien_voice = std::clamp(alien_voice, 0.0, 1.0);
}

void CapsuleModel::ease_size() {
  CapsuleSize target = content_size(state, listening_style, message);
  approach(width, target.width, 0.3, 0.5);
  approach(height, target.height, 0.3, 0.5);
}

double CapsuleModel::target_window_alpha() const {
  if (listening_style == ListeningLook::glow && state == StatusState::listening)
    return cool_breath_window_alpha(wave_energy, breath_triangle(breath_phase));
  return 1.0;
}

void CapsuleModel::ease_window_alpha() {
  window_alpha += (target_window_alpha() - window_alpha) * 0.22;
}

double CapsuleModel::idle_dot_opacity() const {
  // A triangle over the phase: 0.2 at phase 0, 0.45 at 0.25, a peak of 0.7 at 0.5, then back down.
  return 0.2 + 0.5 * (1.0 - std::abs(2.0 * idle_pulse_phase - 1.0));
}

}  // namespace sonavel
