/*
 * Drives the capsule's state model by hand, with no drawing and no real clock. Statuses enter
 * through set_status, which cleans up the text and resets the values that belong to the state
 * being left; advance_dynamics then moves the clocks, levels and blends by the seconds it is
 * given. Size and window opacity ease in separate calls that take no time step, so they move once
 * per call. Expected values are mostly one step's rate multiplied by its duration.
 */
#include "overlay/capsule_model.h"

#include <cmath>

#include <gtest/gtest.h>

namespace sonavel {
namespace {

// Enters the state through set_status, so its entry resets have already run; a test that needs
// particular clock values must set them afterwards. An unknown look name makes value() throw.
CapsuleModel model_in(const char* look, const char* state) {
  CapsuleModel m;
  m.listening_style = parse_listening_look(look).value();
  m.set_status(state, "");
  return m;
}

// Connecting replaces the posted message with a fixed one, other messages are trimmed and their
// runs of whitespace become one space, and an unknown state becomes error but keeps its message.
// The return value is true for the warning and error results.
TEST(CapsuleModel, SetStatusNormalisesStateAndMessage) {
  struct Case {
    const char* state;
    const char* message;
    const char* shown_state;
    const char* shown_message;
    bool clears_itself;
  } cases[] = {
      {"connecting", "whatever was posted", "connecting", "Preparing transcription…", false},
      {"warning", "  Polish   failed;\n using the raw text ", "warning",
       "Polish failed; using the raw text", true},
      {"error", "", "error", "", true},
      {"meltdown", "Odd state", "error", "Odd state", true},
      {"listening", " Listening ", "listening", "Listening", false},
  };
  for (const auto& c : cases) {
    CapsuleModel m;
    EXPECT_EQ(m.set_status(c.state, c.message), c.clears_itself) << c.state;
    EXPECT_EQ(status_word(m.state), c.shown_state);
    EXPECT_EQ(m.message, c.shown_message);
  }
}

TEST(CapsuleModel, EnteringReadyStopsTheVoice) {
  CapsuleModel m = model_in("classic", "listening");
  m.target_level = 0.9;
  m.wave_energy = 0.5;
  m.set_status("ready", "Ready");
  EXPECT_EQ(m.target_level, 0);
  EXPECT_EQ(m.wave_energy, 0);
}

// Only the step into processing from outside restarts a clock: phase for anamorphic, breath for
// alien. Going between finishing and busy lets the motion run on, and classic resets neither.
TEST(CapsuleModel, ProcessingRestartsTheLookClock) {
  struct Case {
    const char* look;
    const char* from;
    const char* to;
    bool phase_reset, breath_reset;
  } cases[] = {
      {"anamorphic", "listening", "finishing", true, false},
      {"anamorphic", "finishing", "busy", false, false},
      {"alien", "ready", "busy", false, true},
      {"alien", "busy", "finishing", false, false},
      {"classic", "listening", "finishing", false, false},
  };
  for (const auto& c : cases) {
    CapsuleModel m = model_in(c.look, c.from);
    // Both clocks start away from zero, so reading zero afterwards can only mean a reset.
    m.phase = 0.4;
    m.breath_phase = 0.3;
    m.set_status(c.to, "");
    EXPECT_EQ(m.phase == 0, c.phase_reset) << c.look << " " << c.from << "->" << c.to;
    EXPECT_EQ(m.breath_phase == 0, c.breath_reset) << c.look << " " << c.from << "->" << c.to;
  }
}

TEST(CapsuleModel, ClocksByStateAndLook) {
  // One 0.1 s frame from all clocks at zero (level and energy silent).
  struct Case {
    const char* look;
    const char* state;
    double phase, breath, idle;
  } cases[] = {
      {"glow", "listening", 0.012, 0.1 / 3.2, 0},
      {"anamorphic", "listening", 0.005, 0, 0},
      {"alien", "listening", 0.1 * 0.1 * (1 - 0.35), 0, 0},
      {"classic", "listening", 0.52, 0, 0},
      {"alien", "finishing", 0.01, 0.1 / 3.6, 0},
      {"anamorphic", "busy", 0.028, 0, 0},
      {"classic", "busy", 0.055, 0, 0},
      {"glow", "finishing", 0.055, 0, 0},
      {"alien", "warning", 0.022, 0.1 / 2.7, 0},
      {"anamorphic", "ready", 0.008, 0, 0.02},
      {"alien", "ready", 0.01, 0, 0.02},
      {"classic", "ready", 0.004, 0, 0.02},
  };
  for (const auto& c : cases) {
    CapsuleModel m = model_in(c.look, c.state);
    // Cleared after the status change, so that each clock's value after the step is exactly its
    // increment.
    m.phase = m.breath_phase = m.idle_pulse_phase = 0;
    m.advance_dynamics(0.1);
    SCOPED_TRACE(std::string(c.look) + " " + c.state);
    EXPECT_NEAR(m.phase, c.phase, 1e-12);
    EXPECT_NEAR(m.breath_phase, c.breath, 1e-12);
    EXPECT_NEAR(m.idle_pulse_phase, c.idle, 1e-12);
  }
}

TEST(CapsuleModel, WrappingClocksStayBelowOne) {
  CapsuleModel m = model_in("classic", "busy");
  m.phase = 0.99;
  m.advance_dynamics(0.1);
  // Classic busy adds 0.055 in 0.1 s, so 0.99 becomes 1.045 and wraps to 0.045.
  EXPECT_NEAR(m.phase, 0.045, 1e-12);
  CapsuleModel listening = model_in("classic", "listening");
  listening.phase = 0.99;
  listening.advance_dynamics(0.1);
  EXPECT_NEAR(listening.phase, 1.51, 1e-12);  // radians, not wrapped
}

TEST(CapsuleModel, AnamorphicBeadsSpeedUpWithSpeech) {
  CapsuleModel m = model_in("anamorphic", "listening");
  m.level = 1.0;
  m.advance_dynamics(0.1);
  // At full level the phase gains 0.06 in 0.1 s, twelve times the 0.005 it gains in silence.
  EXPECT_NEAR(m.phase, 0.1 * 0.6, 1e-12);
}

// Energy climbs towards a resting 0.12 while listening even with no sound. The painter draws no
// classic wave below 0.03, so the wave first shows on the third frame of 0.033 s.
TEST(CapsuleModel, WaveEnergyInSilenceFirstReachesTheDrawingThresholdOnTheThirdFrame) {
  CapsuleModel m = model_in("classic", "listening");
  std::vector<double> energies;
  for (int i = 0; i < 3; ++i) {
    m.advance_dynamics(0.033);
    energies.push_back(m.wave_energy);
  }
  EXPECT_LT(energies[1], 0.03);
  EXPECT_GE(energies[2], 0.03);
  for (int i = 0; i < 200; ++i) m.advance_dynamics(0.033);
  EXPECT_NEAR(m.wave_energy, 0.12, 1e-6);
}

TEST(CapsuleModel, SingleLevelReportRisesThenFades) {
  CapsuleModel m = model_in("classic", "listening");
  m.set_target_level(1.0);
  for (int i = 0; i < 6; ++i) m.advance_dynamics(0.033);
  // The level climbs gradually and is only about halfway to the reported 1.0 after six frames,
  // roughly 0.2 s.
  EXPECT_NEAR(m.level, 0.526, 0.001);
  double peak_energy = 0;
  // No further report arrives in these 300 frames, about 9.9 s, so the level falls back to silence
  // by itself. Energy passes 0.2 on the way and then settles at its resting 0.12, not at zero.
  for (int i = 0; i < 300; ++i) {
    m.advance_dynamics(0.033);
    peak_energy = std::max(peak_energy, m.wave_energy);
  }
  EXPECT_LT(m.level, 0.001);
  EXPECT_GT(peak_energy, 0.2);
  EXPECT_NEAR(m.wave_energy, 0.12, 1e-3);
}

TEST(CapsuleModel, SetTargetLevelClamps) {
  CapsuleModel m;
  struct Case {
    double in, out;
  } cases[] = {{-1, 0}, {2, 1}, {0.4, 0.4}, {NAN, 0}};
  // NaN has to become 0, since it would otherwise spread through every later step computed from
  // the level.
  for (const auto& c : cases) {
    m.set_target_level(c.in);
    EXPECT_DOUBLE_EQ(m.target_level, c.out);
  }
}

TEST(CapsuleModel, AlienRedBreathFadesOutAfterProcessing) {
  CapsuleModel m = model_in("alien", "finishing");
  for (int i = 0; i < 60; ++i) m.advance_dynamics(0.033);
  EXPECT_GT(m.alien_process, 0.9);
  m.set_status("ready", "Ready");
  int advancing_frames = 0;
  // The clock is compared across each step, and the blend is read before the step because the step
  // itself lowers it. Breathing may continue only while the red blend was still above 0.02.
  for (int i = 0; i < 200; ++i) {
    double before = m.breath_phase;
    bool mixing = m.alien_process > 0.02;
    m.advance_dynamics(0.033);
    if (m.breath_phase != before) {
      ++advancing_frames;
      EXPECT_TRUE(mixing);
    }
  }
  EXPECT_GT(advancing_frames, 10);
  // Exactly zero, not merely small: the fade has to finish, or the ready look would keep a trace
  // of red.
  EXPECT_EQ(m.alien_process, 0);
}

TEST(CapsuleModel, AlienVoiceAttacksFastAndReleasesSlowly) {
  CapsuleModel m = model_in("alien", "listening");
  m.level = 1.0;
  m.advance_dynamics(0.033);
  double attack = m.alien_voice;
  // The voice rises at 18 per second, so one frame covers about 0.59 of the way. The level read
  // here has already been eased by the step, hence the wide tolerance.
  EXPECT_NEAR(attack, std::max(m.level, m.wave_energy) * 0.033 * 18, 0.05);
  m.set_status("ready", "");
  m.advance_dynamics(0.033);
  // Release runs at 4.2 per second, so one frame keeps 1 - 0.1386, about 86% of the voice.
  EXPECT_NEAR(m.alien_voice, attack * (1 - 0.033 * 4.2), 1e-9);
}

TEST(CapsuleModel, SizeEasesAndSnaps) {
  CapsuleModel m;
  m.set_status("connecting", "");
  m.ease_size();
  EXPECT_DOUBLE_EQ(m.width, 36 + (230 - 36) * 0.3);
  EXPECT_DOUBLE_EQ(m.height, 36);
  int frames = 1;
  // Each call closes 30% of the gap, which alone would still leave about 0.22 of the original 194
  // after 19 calls. Reaching exactly 230 sooner needs the final snap. The limit of 100 ends the
  // loop if it never comes.
  while (m.width != 230 && frames < 100) {
    m.ease_size();
    ++frames;
  }
  EXPECT_EQ(m.width, 230);
  EXPECT_LT(frames, 20);
}

TEST(CapsuleModel, WindowAlphaBreathesOnlyForGlowWhileListening) {
  CapsuleModel glow = model_in("glow", "listening");
  glow.wave_energy = 0;
  glow.breath_phase = 0.5;
  // Half way through the breath, with no wave energy, the target is 0.64. One easing step covers
  // 22% of the distance from 1, giving 0.9208.
  EXPECT_DOUBLE_EQ(glow.target_window_alpha(), 0.64);
  glow.ease_window_alpha();
  EXPECT_DOUBLE_EQ(glow.window_alpha, 1 + (0.64 - 1) * 0.22);
  for (const char* look : {"classic", "anamorphic", "alien"})
    EXPECT_DOUBLE_EQ(model_in(look, "listening").target_window_alpha(), 1.0);
  EXPECT_DOUBLE_EQ(model_in("glow", "ready").target_window_alpha(), 1.0);
}

TEST(CapsuleModel, IdleDotOpacityPulses) {
  CapsuleModel m;
  struct Case {
    double phase, opacity;
  } cases[] = {{0, 0.2}, {0.5, 0.7}, {0.25, 0.45}};
  // Opacity runs from 0.2 at the start of the pulse to 0.7 at its middle, and a quarter of the way
  // in it is exactly between them.
  for (const auto& c : cases) {
    m.idle_pulse_phase = c.phase;
    EXPECT_DOUBLE_EQ(m.idle_dot_opacity(), c.opacity);
  }
}

}  // namespace
}  // namespace sonavel
