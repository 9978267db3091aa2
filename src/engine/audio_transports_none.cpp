/*
 * Supplies a transport reader that reports an empty map, so callers get an object, never null.
 */
#include "engine/audio_devices.h"

namespace sonavel {

namespace {
class NoTransports : public AudioTransports {
 public:
  TransportMap device_transports() override { return {}; }
};
}  // namespace

std::unique_ptr<AudioTransports> make_audio_transports() {
  return std::make_unique<NoTransports>();
}

}  // namespace sonavel
