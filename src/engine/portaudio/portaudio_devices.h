#pragma once
// PortAudio adapter of the device-discovery port.
#include <memory>

#include "engine/audio_devices.h"
#include "engine/microphone.h"

namespace sonavel {

std::unique_ptr<AudioDevices> make_portaudio_devices();

// The running system for `resolve_input_device`: PortAudio's devices and this platform's
// transport reader, alive for the whole process.
MicrophoneEnvironment system_microphone_environment();

}  // namespace sonavel
