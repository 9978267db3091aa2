#pragma once
// Microphone fake: the test plays PCM blocks from memory into the open stream's callback,
// on the test's own thread, standing in for the audio library's thread.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "session/audio_input.h"

namespace sonavel::testing {

class MemoryAudioInput : public AudioInput {
 public:
  explicit MemoryAudioInput(std::optional<double> default_rate = 24000.0)
      : default_rate_(default_rate) {}

  // The next opens throw this text (none: they succeed).
  void set_open_error(std::optional<std::string> error);
  // The next opens return no stream.
  void set_open_returns_nothing(bool nothing);

  // Calls the started stream's callback with `samples`; false when no stream is started.
  bool play(const std::vector<std::int16_t>& samples, const AudioInputStatus& status = {});
  // `count` blocks of `frames` samples with a constant value.
  int play_blocks(int count, int frames, std::int16_t value = 1000);

  bool streaming() const;
  int open_count() const;
  int close_count() const;
  std::optional<AudioInputParams> last_params() const;

  std::optional<double> default_sample_rate(const InputDevice& device) override;
  std::unique_ptr<AudioInputStream> open_input_stream(const AudioInputParams& params,
                                                      AudioBlockCallback callback) override;

 private:
  class Stream;
  friend class Stream;

  mutable std::mutex mutex_;
  std::optional<double> default_rate_;
  std::optional<std::string> open_error_;
  bool open_returns_nothing_ = false;
  AudioBlockCallback callback_;  // of the started stream
  bool started_ = false;
  int opens_ = 0;
  int closes_ = 0;
  std::optional<AudioInputParams> last_params_;
  std::mutex play_mutex_;  // held while a block is in the callback, so stop waits for it
};

}  // namespace sonavel::testing
