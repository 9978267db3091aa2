#pragma once
// The long-lived realtime transcription session: one WebSocket connection kept open between
// dictations (reconnecting after any drop), the microphone opened only while a turn records,
// and every turn ending in exactly one way: completed, cancelled as empty, or aborted.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/dictation_config.h"
#include "common/status.h"
#include "common/threads.h"
#include "session/audio_conversion.h"
#include "session/audio_input.h"
#include "session/transcription_session.h"
#include "session/websocket_client.h"

namespace sonavel {

// Time limits of the session; tests shorten them.
struct RealtimeTimings {
  std::chrono::milliseconds ready_wait{8000};      // start_turn waiting for the session
  std::chrono::milliseconds still_held_poll{100};  // ... asking still_held this often
  std::chrono::milliseconds retry_after_error{5000};
  std::chrono::milliseconds reconnect_after_close{1500};
  std::chrono::milliseconds ping_interval{40000};
  std::chrono::milliseconds pong_timeout{30000};
  std::chrono::milliseconds sender_poll{200};
  std::chrono::milliseconds drain_poll{20};
  std::chrono::milliseconds commit_ready_wait{5000};
  std::chrono::milliseconds configure_wait{15000};  // session.update until session.updated
  // A close frame is a courtesy: quitting waits this long for the provider's answer at most.
  std::chrono::milliseconds close_wait{250};
  // The wait for the final transcript is DictationConfig::final_timeout.
};

// What the session reaches the outside world through; defaults are the real ones.
struct RealtimeTranscriberPorts {
  std::shared_ptr<AudioInput> audio_input;  // e.g. make_portaudio_input(); none: no microphone
  WebSocketFactory websocket_factory = make_beast_websocket_client;
  std::function<std::string(const DictationConfig&)> realtime_url;  // default: build_realtime_url
  RealtimeTimings timings;
};

// The most live text one turn gathers from the provider's deltas: far beyond an hour of
// speech, far below what a hostile provider could make us hold.
inline constexpr std::size_t MAX_PARTIAL_BYTES = 256 * 1024;

namespace detail {

// The user-facing message for a transport failure, from its text and the HTTP status of a
// refused upgrade.
std::string transcription_connection_error_message(const std::string& detail,
                                                   std::optional<int> http_status);

// What a turn lost to a dropped connection says: the error's text, without its own full
// stop, then "; please dictate that again.".
std::string dictate_again_message(const std::optional<std::string>& error);

// The text of a provider "error" event's `error` object.
std::string format_provider_error(const std::string& type, const std::string& code,
                                  const std::string& param, const std::string& message);

// A bounded FIFO of audio blocks that counts entries taken but not yet marked done. Slots are
// reused, so a steady stream of blocks does not allocate.
class AudioQueue {
 public:
  explicit AudioQueue(std::size_t capacity);
  enum class Got { block, stop, timeout };

  // Never waits; false when full.
  bool put_nowait(std::span<const std::int16_t> samples);
  bool put_stop_nowait();
  // Swaps the next block into `out`.
  Got get(std::vector<std::int16_t>& out, std::chrono::milliseconds wait);
  void task_done();
  std::size_t unfinished() const;
  // Takes every entry without waiting and marks it done; a stop marker is put back.
  void discard();

 private:
  struct Slot {
    std::vector<std::int16_t> samples;
    bool stop = false;
  };
  mutable std::mutex mutex_;
  std::condition_variable not_empty_;
  std::vector<Slot> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
  std::size_t unfinished_ = 0;
};

}  // namespace detail

// Threads: start_turn and stop_turn come from the hotkey action thread or the main thread,
// refresh_connection and update_config from the main thread. Callbacks arrive on the
// connection thread ("dictation-realtime-connection"), the sender, the finalisers, the audio
// events thread and the audio library's thread (on_level only); on_final on the connection thread,
// so longer work belongs elsewhere. The session must not be destroyed from inside a callback. The
// request's callbacks must be safe from any thread; on_level may be empty.
class RealtimeTranscriber : public TranscriptionSession {
 public:
  RealtimeTranscriber(SessionRequest request, RealtimeTranscriberPorts ports);
  ~RealtimeTranscriber() override;  // shuts down and joins every thread
  RealtimeTranscriber(const RealtimeTranscriber&) = delete;
  RealtimeTranscriber& operator=(const RealtimeTranscriber&) = delete;

  void start() override;
  // May block for up to the ready wait (8 s) while the connection comes back.
  void start_turn(std::function<bool()> still_held = {}, bool locked = false) override;
  void stop_turn() override;
  // True when the connection was closed now; false when deferred to the end of the turn or
  // after shutdown.
  bool refresh_connection() override;
  bool update_config(const DictationConfig& config) override;
  void shutdown() override;

  // Read afresh for every connection attempt.
  void set_api_key(const std::string& api_key) override;
  std::string api_key() const;
  DictationConfig config() const;
  bool is_ready() const;

 private:
  using Clock = std::chrono::steady_clock;

  // Connection thread.
  void connection_loop();
  void on_open();
  void close_unless_configured(std::weak_ptr<WebSocketClient> opened);
  void on_message(const std::string& text);
  void on_provider_error(const nlohmann::json& event);
  void on_transport_error(const WebSocketError& error);
  void on_close(std::optional<int> code, const std::string& reason);

  void sender_loop();
  // Reports what the audio thread noted (device warnings, a full queue) off that thread.
  void audio_events_loop();
  static unsigned encode_flags(const AudioInputStatus& flags);
  void audio_callback(std::span<const std::int16_t> samples, const AudioInputStatus& status);
  void commit_and_wait(std::uint64_t turn);

  void send_json(const std::string& text, bool require_ready = true);
  // Under the turn lock: a fresh turn in Opening, with no audio left from the last one.
  void begin_turn_locked();
  void open_microphone();
  // `keep_tail`: stop first, so the audio already captured still arrives (a turn's end);
  // without it the stream is closed at once, its last buffers dropped (quitting).
  void close_microphone(bool keep_tail = true);
  std::string listening_message() const;

  // Turn endings; `turn` (when given) must still be the current turn.
  void complete_turn(const std::string& transcript);
  void cancel_turn_as_empty(std::optional<std::uint64_t> turn = std::nullopt);
  void abort_turn(const std::string& message, std::optional<std::uint64_t> turn = std::nullopt,
                  FailureReason reason = FailureReason::none);
  // Clears the turn flags and sets final received; returns whether a turn was active.
  bool end_turn(std::optional<std::uint64_t> turn, bool& ended);
  void perform_pending_refresh();

  void status(StatusState state, const std::string& message,
              FailureReason reason = FailureReason::none) const;
  void set_ready(bool ready);
  void set_last_error(std::optional<std::string> message, bool from_provider = false);
  // Forgets the last error when it came from a provider error event.
  void clear_provider_error();
  std::optional<std::string> last_error() const;
  // Waits until `flag` is set, shutdown, or `limit` passes; returns the flag.
  bool wait_flag(const bool& flag, std::chrono::milliseconds limit);
  void sleep_unless_shutdown(std::chrono::milliseconds limit);
  void join_threads();

  SessionRequest params_;
  RealtimeTranscriberPorts ports_;
  mutable std::mutex config_mutex_;  // api key and configuration

  // Flags threads wait on, under state_mutex_.
  mutable std::mutex state_mutex_;
  std::condition_variable state_cv_;
  bool ready_ = false;
  bool final_received_ = false;
  bool shutdown_flag_ = false;
  std::optional<std::string> last_error_;
  bool last_error_from_provider_ = false;
  std::atomic<bool> shutdown_{false};

  // Turn lock and the turn flags (the flags are also read without it).
  mutable std::mutex turn_mutex_;
  std::atomic<bool> turn_active_{false};
  std::atomic<int> waiting_starts_{0};  // starts waiting for the connection to be ready
  std::atomic<bool> recording_{false};
  bool locked_ = false;
  bool pending_refresh_ = false;
  std::uint64_t turn_id_ = 0;
  std::size_t bytes_sent_ = 0;
  std::string partial_;
  std::optional<std::string> acknowledged_item_;
  bool commit_sent_ = false;                // this turn's commit went out
  std::vector<std::string> earlier_items_;  // acknowledged items of recent earlier turns

  std::mutex send_mutex_;
  std::mutex connection_mutex_;  // guards connection_
  std::shared_ptr<WebSocketClient> connection_;

  std::mutex stream_mutex_;
  std::unique_ptr<AudioInputStream> stream_;
  std::atomic<int> capture_rate_;
  std::atomic<int> api_rate_;
  // Audio-thread state, reset at the start of each turn while no stream is open.
  std::optional<ResamplerState> resampler_;
  std::vector<std::int16_t> converted_;
  std::atomic<unsigned> warning_flags_{0};  // encode_flags bits not yet reported
  std::atomic<bool> overflowed_{false};     // the queue was full; the turn is to be aborted

  detail::AudioQueue queue_{250};
  std::atomic<bool> connection_alive_{false};
  std::atomic<std::thread::id> connection_thread_id_{};
  std::thread connection_thread_;
  std::thread sender_thread_;
  std::thread audio_events_thread_;
  std::mutex join_mutex_;
  WorkerThreads helper_threads_;  // finalisers
};

}  // namespace sonavel
