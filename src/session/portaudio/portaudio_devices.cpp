/*
 * Copies PortAudio's device list into the port's own table, so nothing returned points into
 * library memory. The pinned input lives in PortAudioLibrary rather than in the adapter, and a
 * later query reports it as the default input.
 */
#include "session/portaudio/portaudio_devices.h"

#include <portaudio.h>

#include "session/portaudio/portaudio_library.h"

namespace sonavel {

namespace {

class PortAudioDevices : public AudioDevices {
 public:
  AudioDeviceTable query_devices() override {
    // Held until return, because the info pointers read below belong to the initialised library.
    auto library = PortAudioLibrary::acquire();
    PaDeviceIndex count = Pa_GetDeviceCount();
    // A negative count is a PortAudio error code.
    check_portaudio(count);
    AudioDeviceTable table;
    for (PaDeviceIndex index = 0; index < count; ++index) {
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (!info) continue;
      AudioDeviceInfo device;
      device.index = index;
      // Building a std::string from a null pointer is undefined, so a missing name becomes empty.
      device.name = info->name ? info->name : "";
      const PaHostApiInfo* host = Pa_GetHostApiInfo(info->hostApi);
      device.host_api = host && host->name ? host->name : "";
      device.max_input_channels = info->maxInputChannels;
      device.max_output_channels = info->maxOutputChannels;
      device.default_sample_rate = info->defaultSampleRate;
      table.devices.push_back(std::move(device));
    }
    std::optional<int> pinned = PortAudioLibrary::pinned_default_input();
    PaDeviceIndex input = pinned ? *pinned : Pa_GetDefaultInputDevice();
    PaDeviceIndex output = Pa_GetDefaultOutputDevice();
    // paNoDevice is -1, so this check leaves the default absent, as it does for a pinned index
    // beyond the current list.
    if (input >= 0 && input < count) table.default_input = input;
    if (output >= 0 && output < count) table.default_output = output;
    return table;
  }

  void pin_default_input(int index) override { PortAudioLibrary::pin_default_input(index); }
};

}  // namespace

std::unique_ptr<AudioDevices> make_portaudio_devices() {
  return std::make_unique<PortAudioDevices>();
}

}  // namespace sonavel
