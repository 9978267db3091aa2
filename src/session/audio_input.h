#pragma once
// Microphone port: a raw input stream of 16-bit signed mono samples with one callback per
// captured block. The realtime session opens a stream for each turn and closes it when the
// recording ends, so the system's recording indicator is off between turns.
//
// Contract for adapters:
// - `open_input_stream` and the stream's `start`/`stop`/`close` are called from session
//   threads (the turn starter, the turn finaliser, shutdown), never from inside the block
//   callback, and never concurrently for the same stream (the session holds its stream lock
//   around open, and takes the stream out of that lock before stop/close).
// - The block callback runs on the audio library's own real-time thread. It must not be
//   given blocks after `stop` or `close` has returned.
// - The adapter applies the platform's input settings itself (on macOS: never retune the
//   device's sample rate or buffer size).
// - Failures are thrown as std::exception with the library's own text; the session shows
//   that text to the user after "Could not start the microphone: ".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace sonavel {

// The microphone chosen at start-up: a device index, a device name, or the system default.
using InputDevice = std::variant<std::monostate, int, std::string>;

// Problems the audio library reports with a block.
struct AudioInputStatus {
  bool input_underflow = false;
  bool input_overflow = false;
  bool output_underflow = false;
  bool output_overflow = false;
  bool priming_output = false;

  bool any() const {
    return input_underflow || input_overflow || output_underflow || output_overflow ||
           priming_output;
  }
};

// The library's flags as words, e.g. "input overflow" or "input underflow, input overflow".
inline std::string describe_audio_input_status(const AudioInputStatus& status) {
  std::string text;
  auto add = [&text](bool set, const char* word) {
    if (!set) return;
    if (!text.empty()) text += ", ";
    text += word;
  };
  add(status.input_underflow, "input underflow");
  add(status.input_overflow, "input overflow");
  add(status.output_underflow, "output underflow");
  add(status.output_overflow, "output overflow");
  add(status.priming_output, "priming output");
  return text;
}

// One captured block: `samples` is valid only during the call. Runs on the audio thread:
// it must not block, wait, do I/O or allocate.
using AudioBlockCallback =
    std::function<void(std::span<const std::int16_t> samples, const AudioInputStatus& status)>;

struct AudioInputParams {
  InputDevice device;       // std::monostate: the system default input
  int sample_rate = 24000;  // frames per second of the captured samples
  int block_size = 960;     // frames per callback
  // Always one channel of 16-bit signed integer samples.
};

// An open stream. Destroying it closes it (errors ignored).
class AudioInputStream {
 public:
  virtual ~AudioInputStream() = default;
  virtual void start() = 0;
  // Returns after the last callback; the audio captured so far is delivered first.
  virtual void stop() = 0;
  // Ends the stream, a running one too, dropping what it has not delivered; no callback runs
  // after it returns.
  virtual void close() = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The device's default sample rate, or nothing when it cannot be queried.
  virtual std::optional<double> default_sample_rate(const InputDevice& device) = 0;

  // Opens (does not start) a raw input stream. May return nullptr when no stream results,
  // which the session reports as "Microphone is not available.".
  virtual std::unique_ptr<AudioInputStream> open_input_stream(const AudioInputParams& params,
                                                              AudioBlockCallback callback) = 0;
};

}  // namespace sonavel
