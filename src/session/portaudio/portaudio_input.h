#pragma once
// PortAudio adapter of the microphone port: 16-bit mono raw input streams.
#include <memory>

#include "session/audio_input.h"

namespace sonavel {

std::shared_ptr<AudioInput> make_portaudio_input();

}  // namespace sonavel
