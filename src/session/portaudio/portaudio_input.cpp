#include "session/portaudio/portaudio_input.h"

#include <portaudio.h>

#include <vector>

#include "common/text_case.h"
#include "session/portaudio/portaudio_library.h"

namespace sonavel {

namespace {

// The device index for a choice: the pinned or system default, an index, or the one input
// device whose name matches (exactly, else as a case-insensitive part).
PaDeviceIndex device_index(const InputDevice& device) {
  if (std::holds_alternative<std::monostate>(device)) {
    std::optional<int> pinned = PortAudioLibrary::pinned_default_input();
    PaDeviceIndex index = pinned ? *pinned : Pa_GetDefaultInputDevice();
    if (index == paNoDevice) throw PortAudioError("No default input device available");
    return index;
  }
  PaDeviceIndex count = Pa_GetDeviceCount();
  check_portaudio(count);
  if (const int* index = std::get_if<int>(&device)) {
    if (*index < 0 || *index >= count) {
      throw PortAudioError("Error querying device " + std::to_string(*index));
    }
    return *index;
  }
  const std::string& wanted = std::get<std::string>(device);
  const std::string wanted_lower = lower_case(wanted);
  std::vector<PaDeviceIndex> exact, partial;
  for (PaDeviceIndex index = 0; index < count; ++index) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    if (!info || info->maxInputChannels <= 0 || !info->name) continue;
    if (wanted == info->name) exact.push_back(index);
    if (lower_case(info->name).find(wanted_lower) != std::string::npos) partial.push_back(index);
  }
  const std::vector<PaDeviceIndex>& found = exact.empty() ? partial : exact;
  if (found.empty()) throw PortAudioError("No input device matching '" + wanted + "'");
  if (found.size() > 1) throw PortAudioError("Multiple input devices found for '" + wanted + "'");
  return found.front();
}

class PortAudioStream : public AudioInputStream {
 public:
  PortAudioStream(std::shared_ptr<PortAudioLibrary> library, AudioBlockCallback callback)
      : library_(std::move(library)), callback_(std::move(callback)) {}
  ~PortAudioStream() override {
    try {
      close();
    } catch (...) {
    }
  }

  void open(const AudioInputParams& params) {
    PaStreamParameters input{};
    input.device = device_index(params.device);
    const PaDeviceInfo* info = Pa_GetDeviceInfo(input.device);
    if (!info) throw PortAudioError("Error querying device " + std::to_string(input.device));
    input.channelCount = 1;
    input.sampleFormat = paInt16;
    input.suggestedLatency = info->defaultHighInputLatency;
    check_portaudio(Pa_OpenStream(&stream_, &input, nullptr, params.sample_rate,
                                  static_cast<unsigned long>(params.block_size), paNoFlag,
                                  &PortAudioStream::on_block, this));
  }

  void start() override {
    if (stream_) check_portaudio(Pa_StartStream(stream_));
  }

  // Returns after the last callback has finished.
  void stop() override {
    if (stream_ && Pa_IsStreamStopped(stream_) == 0) check_portaudio(Pa_StopStream(stream_));
  }

  void close() override {
    if (!stream_) return;
    PaStream* stream = stream_;
    stream_ = nullptr;
    check_portaudio(Pa_CloseStream(stream));
  }

 private:
  static int on_block(const void* input, void*, unsigned long frames,
                      const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags flags, void* self) {
    auto* stream = static_cast<PortAudioStream*>(self);
    if (!input) return paContinue;
    AudioInputStatus status;
    status.input_underflow = flags & paInputUnderflow;
    status.input_overflow = flags & paInputOverflow;
    status.output_underflow = flags & paOutputUnderflow;
    status.output_overflow = flags & paOutputOverflow;
    status.priming_output = flags & paPrimingOutput;
    try {
      stream->callback_(std::span(static_cast<const std::int16_t*>(input), frames), status);
    } catch (...) {
      // Never let an exception unwind through the audio library's thread.
    }
    return paContinue;
  }

  std::shared_ptr<PortAudioLibrary> library_;
  AudioBlockCallback callback_;
  PaStream* stream_ = nullptr;
};

class PortAudioInput : public AudioInput {
 public:
  std::optional<double> default_sample_rate(const InputDevice& device) override {
    try {
      auto library = PortAudioLibrary::acquire();
      const PaDeviceInfo* info = Pa_GetDeviceInfo(device_index(device));
      if (!info) return std::nullopt;
      return info->defaultSampleRate;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  std::unique_ptr<AudioInputStream> open_input_stream(const AudioInputParams& params,
                                                      AudioBlockCallback callback) override {
    auto stream =
        std::make_unique<PortAudioStream>(PortAudioLibrary::acquire(), std::move(callback));
    stream->open(params);
    return stream;
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() {
  return std::make_shared<PortAudioInput>();
}

}  // namespace sonavel
