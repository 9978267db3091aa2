#include "session/portaudio/portaudio_input.h"

#include <portaudio.h>

#include <mutex>
#include <vector>

#include "common/text_case.h"
#include "common/threads.h"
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

// The library kept initialised for as long as the input lives, so a turn start does not pay
// for initialising it (tens of milliseconds). PortAudio reads the device list when it
// initialises, so the list is refreshed by initialising afresh, on a thread of its own, after
// each stream closes; and at once when a chosen device is not found.
class LibraryHolder : public std::enable_shared_from_this<LibraryHolder> {
 public:
  ~LibraryHolder() { workers_.join_all(); }

  // The held library, initialised now if it is not yet.
  std::shared_ptr<PortAudioLibrary> library() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!library_) library_ = PortAudioLibrary::acquire();
    return library_;
  }

  // Initialises afresh when no stream holds the library; false when one does.
  bool refresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (library_ && library_.use_count() > 1) return false;
    library_.reset();  // the last reference terminates the library
    library_ = PortAudioLibrary::acquire();
    return true;
  }

  void refresh_later() {
    std::weak_ptr<LibraryHolder> weak = weak_from_this();
    workers_.start("dictation-audio-device-refresh", [weak] {
      try {
        if (auto self = weak.lock()) self->refresh();
      } catch (const std::exception&) {
        // The next start initialises again and reports any failure.
      }
    });
  }

 private:
  std::mutex mutex_;
  std::shared_ptr<PortAudioLibrary> library_;
  WorkerThreads workers_;
};

class PortAudioStream : public AudioInputStream {
 public:
  PortAudioStream(std::shared_ptr<LibraryHolder> holder, AudioBlockCallback callback)
      : holder_(std::move(holder)), library_(holder_->library()), callback_(std::move(callback)) {}
  ~PortAudioStream() override {
    try {
      close();
    } catch (...) {
      // Destructor: nothing may escape, and the stream is gone either way.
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
    std::lock_guard lock(PortAudioLibrary::stream_list_mutex());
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
    PaError error = paNoError;
    {
      std::lock_guard lock(PortAudioLibrary::stream_list_mutex());
      error = Pa_CloseStream(stream);
    }
    library_.reset();
    holder_->refresh_later();  // off the start path: a microphone plugged in meanwhile is found
    check_portaudio(error);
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

  std::shared_ptr<LibraryHolder> holder_;
  std::shared_ptr<PortAudioLibrary> library_;
  AudioBlockCallback callback_;
  PaStream* stream_ = nullptr;
};

class PortAudioInput : public AudioInput {
 public:
  PortAudioInput() { holder_->refresh_later(); }  // initialised before the first turn

  std::optional<double> default_sample_rate(const InputDevice& device) override {
    try {
      auto library = holder_->library();
      PaDeviceIndex index;
      try {
        index = device_index(device);
      } catch (const PortAudioError&) {
        // Perhaps plugged in since the list was read.
        library.reset();
        holder_->refresh();
        library = holder_->library();
        index = device_index(device);
      }
      const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
      if (!info) return std::nullopt;
      return info->defaultSampleRate;
    } catch (const std::exception&) {
      // Unknown is an answer the port allows: the caller captures at the API rate.
      return std::nullopt;
    }
  }

  std::unique_ptr<AudioInputStream> open_input_stream(const AudioInputParams& params,
                                                      AudioBlockCallback callback) override {
    auto stream = std::make_unique<PortAudioStream>(holder_, std::move(callback));
    stream->open(params);
    return stream;
  }

 private:
  std::shared_ptr<LibraryHolder> holder_ = std::make_shared<LibraryHolder>();
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() {
  return std::make_shared<PortAudioInput>();
}

}  // namespace sonavel
