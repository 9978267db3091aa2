#pragma once
// PortAudio adapter of the device-discovery port.
#include <memory>

#include "session/audio_devices.h"

namespace sonavel {

std::unique_ptr<AudioDevices> make_portaudio_devices();

}  // namespace sonavel
