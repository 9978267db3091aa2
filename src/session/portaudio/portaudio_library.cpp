#include "session/portaudio/portaudio_library.h"

#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <mutex>

namespace sonavel {

namespace {

std::mutex& init_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::atomic<int> pinned_input{paNoDevice};

void ignore_alsa(const char*, int, const char*, int, const char*, ...) {}
void ignore_jack(const char*) {}

void silence_audio_backends() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(&ignore_alsa);
    jack_set_error_function(&ignore_jack);
    jack_set_info_function(&ignore_jack);
  });
}

}  // namespace

void check_portaudio(int error_code) {
  if (error_code >= paNoError) return;
  std::string text = Pa_GetErrorText(error_code);
  if (error_code == paUnanticipatedHostError) {
    const PaHostErrorInfo* host = Pa_GetLastHostErrorInfo();
    if (host && host->errorText && *host->errorText) text += std::string(": ") + host->errorText;
  }
  throw PortAudioError(text);
}

std::shared_ptr<PortAudioLibrary> PortAudioLibrary::acquire() {
  std::lock_guard lock(init_mutex());
  silence_audio_backends();
  PaError error = Pa_Initialize();
  if (error != paNoError) {
    // A failed initialisation leaves nothing to terminate.
    check_portaudio(error);
  }
  // Listing the devices opened every ALSA plugin once (the a52 and rate plugins bring in a
  // video codec library and its dependencies, some 8 MB). None is in use now: dropping the
  // cached configuration unloads them, and the next stream loads only what it needs.
  snd_config_update_free_global();
  return std::shared_ptr<PortAudioLibrary>(new PortAudioLibrary());
}

PortAudioLibrary::~PortAudioLibrary() {
  std::lock_guard lock(init_mutex());
  Pa_Terminate();
}

std::string PortAudioLibrary::version_text() {
  const PaVersionInfo* info = Pa_GetVersionInfo();
  if (info && info->versionText) return info->versionText;
  return Pa_GetVersionText();
}

std::mutex& PortAudioLibrary::stream_list_mutex() {
  static std::mutex mutex;
  return mutex;
}

void PortAudioLibrary::pin_default_input(int index) {
  pinned_input.store(index);
}

std::optional<int> PortAudioLibrary::pinned_default_input() {
  int index = pinned_input.load();
  if (index == paNoDevice) return std::nullopt;
  return index;
}

std::string portaudio_version() {
  const PaVersionInfo* info = Pa_GetVersionInfo();
  if (!info) return "";
  return std::to_string(info->versionMajor) + "." + std::to_string(info->versionMinor) + "." +
         std::to_string(info->versionSubMinor);
}

}  // namespace sonavel
