#pragma once
// The realtime transcription session as the controller drives it.
//
// Contract: the controller creates one session at start-up, calls `start` once on the main
// thread, `start_turn`/`stop_turn` from the hotkey action thread or the main thread (never
// both at once), the refresh calls from the main thread, and `shutdown` once from `close`.
// The callbacks may arrive on any session thread; after `shutdown` returns only work
// already under way may still call them.
#include <functional>
#include <memory>
#include <string>

#include "common/dictation_config.h"
#include "common/status.h"
#include "session/audio_input.h"

namespace sonavel {

struct SessionCallbacks {
  // The message is for the log and the capsule; decisions go by the state and the reason.
  std::function<void(StatusState state, const std::string& message, FailureReason reason)>
      on_status;
  std::function<void(const std::string& text)> on_partial;
  // A turn's transcript as the provider wrote it (never blank); the controller formats it.
  std::function<void(const std::string& text)> on_final;
  std::function<void(double level)> on_level;
};

class TranscriptionSession {
 public:
  virtual ~TranscriptionSession() = default;
  virtual void start() = 0;
  // `still_held` answers whether the user still wants to record; may block up to 8 s while
  // the connection comes up.
  virtual void start_turn(std::function<bool()> still_held, bool locked) = 0;
  virtual void stop_turn() = 0;
  // True when the connection was closed now; false when deferred until the turn ends.
  virtual bool refresh_connection() = 0;
  virtual bool update_config(const DictationConfig& config) = 0;
  // Used from the next connection on.
  virtual void set_api_key(const std::string& api_key) = 0;
  virtual void shutdown() = 0;
};

struct SessionRequest {
  std::string api_key;
  DictationConfig config;
  InputDevice device;
  SessionCallbacks callbacks;
  std::string hotkey_label = "Fn";
};

using SessionFactory = std::function<std::unique_ptr<TranscriptionSession>(SessionRequest request)>;

}  // namespace sonavel
