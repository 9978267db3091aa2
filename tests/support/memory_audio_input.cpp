/*
 * Streams opened here feed on blocks the test hands to play(), which runs the callback on the
 * calling thread. Stream start and stop write their state into the owning MemoryAudioInput, so
 * play() needs no stream pointer. Two mutexes divide the work: one guards the fields, the other is
 * held for a whole callback.
 */
#include "support/memory_audio_input.h"

#include <stdexcept>

namespace sonavel::testing {

// Holds a reference to the owner, which must outlive the stream since even destruction reaches
// back through close().
class MemoryAudioInput::Stream : public AudioInputStream {
 public:
  Stream(MemoryAudioInput& owner, AudioBlockCallback callback)
      : owner_(owner), callback_(std::move(callback)) {}
  ~Stream() override { close(); }

  void start() override {
    // Taken before mutex_, the same order as in play(), so the two cannot deadlock. A callback
    // must not start, stop or close the stream itself: its thread already holds play_mutex_.
    std::lock_guard<std::mutex> play(owner_.play_mutex_);
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.callback_ = callback_;
    owner_.started_ = true;
  }
  void stop() override {
    std::lock_guard<std::mutex> play(owner_.play_mutex_);
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.started_ = false;
    owner_.callback_ = nullptr;
  }
  void close() override {
    // Counts each stream once, though the destructor calls close() again after an explicit one.
    if (closed_) return;
    closed_ = true;
    stop();
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    owner_.closes_++;
  }

 private:
  MemoryAudioInput& owner_;
  AudioBlockCallback callback_;
  bool closed_ = false;
};

void MemoryAudioInput::set_open_error(std::optional<std::string> error) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_error_ = std::move(error);
}

void MemoryAudioInput::set_open_returns_nothing(bool nothing) {
  std::lock_guard<std::mutex> lock(mutex_);
  open_returns_nothing_ = nothing;
}

bool MemoryAudioInput::play(const std::vector<std::int16_t>& samples,
                            const AudioInputStatus& status) {
  std::lock_guard<std::mutex> play(play_mutex_);
  AudioBlockCallback callback;
  {
    // Copied under the lock and called outside it, so the callback may use streaming() or the
    // counters.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_) return false;
    callback = callback_;
  }
  callback(samples, status);
  return true;
}

int MemoryAudioInput::play_blocks(int count, int frames, std::int16_t value) {
  std::vector<std::int16_t> block(static_cast<size_t>(frames), value);
  int played = 0;
  for (int i = 0; i < count; ++i) played += play(block) ? 1 : 0;
  return played;
}

bool MemoryAudioInput::streaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return started_;
}

int MemoryAudioInput::open_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return opens_;
}

int MemoryAudioInput::close_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closes_;
}

std::optional<AudioInputParams> MemoryAudioInput::last_params() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_params_;
}

std::optional<double> MemoryAudioInput::default_sample_rate(const InputDevice&) {
  std::lock_guard<std::mutex> lock(mutex_);
  return default_rate_;
}

std::unique_ptr<AudioInputStream> MemoryAudioInput::open_input_stream(
    const AudioInputParams& params, AudioBlockCallback callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted and recorded before the failure checks, so refused opens show up too.
  opens_++;
  last_params_ = params;
  if (open_error_) throw std::runtime_error(*open_error_);
  if (open_returns_nothing_) return nullptr;
  return std::make_unique<Stream>(*this, std::move(callback));
}

}  // namespace sonavel::testing
