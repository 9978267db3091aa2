#pragma once
// One reference to an initialised PortAudio. Holding it keeps the library up (PortAudio
// counts nested initialisations); the first one silences ALSA's and JACK's own diagnostics
// so probing for devices prints nothing on the terminal.
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace sonavel {

class PortAudioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PortAudioLibrary {
 public:
  // Throws PortAudioError with the library's text when initialisation fails.
  static std::shared_ptr<PortAudioLibrary> acquire();
  ~PortAudioLibrary();
  PortAudioLibrary(const PortAudioLibrary&) = delete;
  PortAudioLibrary& operator=(const PortAudioLibrary&) = delete;

  // The library's version text, e.g. "PortAudio V19.7.0-devel, revision unknown".
  static std::string version_text();

  // The process's own default input, set by the microphone choice; overrides the system's
  // default for streams opened without a device.
  static void pin_default_input(int index);
  static std::optional<int> pinned_default_input();

  // PortAudio keeps its open streams in one unguarded list: whoever opens or closes a stream
  // while another thread may do the same (microphone, listen cues) holds this meanwhile.
  static std::mutex& stream_list_mutex();

 private:
  PortAudioLibrary() = default;
};

// Throws PortAudioError with Pa_GetErrorText (plus the host's text when it has one).
void check_portaudio(int error_code);

// The linked PortAudio's version ("19.7.0"), or "".
std::string portaudio_version();

}  // namespace sonavel
