#pragma once
// The parsed command line of one launch. The controller keeps a reference to it for its
// whole life and reads `hotkey`, `input_device`, `listening_style` and `no_paste`.
#include <optional>
#include <string>
#include <vector>

#include "common/dictation_config.h"
#include "overlay/glow.h"
#include "session/audio_input.h"

namespace sonavel {

struct CommandLineOptions {
  std::string hotkey = "fn";
  std::string model = "gpt-transcribe";
  std::string delay = "minimal";
  // std::monostate when --input-device is absent; a whole decimal number is an index.
  InputDevice input_device;
  std::vector<std::string> language;  // every --language value as typed, in order
  std::vector<std::string> keyword;   // every --keyword value as typed, in order
  std::string prompt;                 // the configuration's default prompt unless given
  bool no_polish = false;
  std::optional<PolishMode> polish_mode;  // when --polish-mode is given
  std::optional<bool> clean_language;     // --clean-language: true, --no-clean-language: false
  std::string polish_model = "gpt-5.6-luna";
  std::string polish_reasoning_effort = "low";
  std::string polish_prompt;  // the configuration's default instructions unless given
  double polish_timeout = 20.0;
  std::optional<ListeningLook> listening_style;  // when --listening-style is given
  bool no_paste = false;
  std::string listen_cue_on = "chess_move";
  std::string listen_cue_off = "none";
  double listen_cue_volume = 0.5;
  bool no_listen_cue = false;
  bool list_listen_cues = false;
  bool preview_listen_cues = false;
  bool check = false;
  bool list_devices = false;
};

// The --input-device text as a device choice: nothing stays the default, a whole decimal
// number is an index, any other text is a device name.
InputDevice parse_device(const std::optional<std::string>& text);

}  // namespace sonavel
