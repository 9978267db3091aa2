#pragma once
// Audio device discovery ports. The PortAudio adapter lives in portaudio/; the CoreAudio
// transport map exists on macOS only (elsewhere there is no reader at all).
//
// Contract: called at start-up and by the one-shot reports on the main thread, never from
// the audio callback. `query_devices` throws std::exception with the library's own text when
// the library cannot be loaded or initialised.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonavel {

struct AudioDeviceInfo {
  int index = 0;
  std::string name;
  std::string host_api;  // name of the host audio interface, e.g. "ALSA"
  int max_input_channels = 0;
  int max_output_channels = 0;
  double default_sample_rate = 0;
};

struct AudioDeviceTable {
  std::vector<AudioDeviceInfo> devices;
  std::optional<int> default_input;  // absent when there is none
  std::optional<int> default_output;
};

class AudioDevices {
 public:
  virtual ~AudioDevices() = default;
  virtual AudioDeviceTable query_devices() = 0;
  // Makes `index` the default input of this process (the default output stays); streams
  // opened for "the system default" then capture from it. May throw; callers ignore errors.
  virtual void pin_default_input(int index) = 0;
};

// How a device is attached, as far as choosing a microphone cares. The macOS adapter reads
// it from the system's transport types (built-in, Bluetooth, Bluetooth LE, anything else).
enum class AudioTransport { builtin, bluetooth, other };

// Device name lower-cased -> how it is attached.
using TransportMap = std::map<std::string, AudioTransport>;

class AudioTransports {
 public:
  virtual ~AudioTransports() = default;
  // Empty on any failure.
  virtual TransportMap device_transports() = 0;
};

}  // namespace sonavel
