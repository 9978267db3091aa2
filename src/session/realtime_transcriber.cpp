/*
 * Keeps a WebSocket session to a speech transcription provider open and runs dictations over it,
 * one turn at a time. Audio flows from the device callback through the resampler and a bounded
 * queue to a sender thread, which posts it as base64 JSON; provider events come back on the
 * connection thread and end in the partial and final text callbacks. start_turn claims the turn
 * and opens the microphone, stop_turn hands the commit and the wait for the transcript to a helper
 * thread, and the endings meet in end_turn, where the first one wins. Turn data is guarded by
 * turn_mutex_, readiness and errors by state_mutex_, whose condition variable wakes the waiting
 * threads. start() comes before any turn, and shutdown() stops and joins the threads.
 */
#include "session/realtime_transcriber.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "common/errors.h"
#include "common/escaped_errors.h"
#include "common/json_file.h"
#include "common/log.h"
#include "common/openai_api.h"
#include "common/strings.h"
#include "common/threads.h"

namespace sonavel {

namespace {

using json = nlohmann::json;
using std::chrono::milliseconds;

constexpr const char* kCannotConnect = "Cannot connect to the transcription provider.";
constexpr const char* kNotReadyInTime = "The transcription provider did not become ready in time.";
constexpr const char* kTemporarilyUnavailable =
    "The transcription provider is temporarily unavailable.";
// 100 ms of 24 kHz PCM16: anything shorter is dropped as an empty turn.
constexpr std::size_t kMinimumCommitBytes = 4800;

// The search is case-sensitive, so callers lower the haystack first and write the needles in lower
// case.
bool contains_any(const std::string& haystack, std::initializer_list<const char*> needles) {
  for (const char* needle : needles)
    if (haystack.find(needle) != std::string::npos) return true;
  return false;
}

// A member as text: strings as they are, absent or null as empty, anything else as JSON.
std::string text_of(const json& object, const char* key) {
  // Provider fields can be missing or of another type. {"code": 429} gives "429" and {"code":
  // null} gives "", so callers only have to test for empty.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

std::string base64(std::span<const std::int16_t> samples) {
  // PCM16 little-endian: the in-memory layout on every platform we build for.
  const auto* bytes = reinterpret_cast<const unsigned char*>(samples.data());
  int length = static_cast<int>(samples.size_bytes());
  // Base64 writes four characters for every started group of three bytes: 4800 bytes become 6400
  // characters, and 4 bytes become 8. EVP_EncodeBlock also writes a NUL after them, which lands on
  // the string's own terminator.
  std::string out(static_cast<std::size_t>(4 * ((length + 2) / 3)), '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes, length);
  out.resize(static_cast<std::size_t>(std::max(written, 0)));
  return out;
}

// Root mean square of the block against full scale, multiplied by 6 and capped at 1.0 so that
// ordinary speech moves a meter. A steady amplitude of 1000 gives 1000 / 32768 * 6, about 0.18;
// from about 5462 upwards the result is 1.0. An empty block is 0, which avoids dividing by zero.
double block_level(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (std::int16_t sample : samples) sum += static_cast<double>(sample) * sample;
  double rms = std::sqrt(sum / static_cast<double>(samples.size()));
  return std::min(1.0, rms / 32768.0 * 6.0);
}

}  // namespace

namespace detail {

// The order of the tests decides the message. Quota is looked for before status 429, because a
// refusal can carry both: 429 with "insufficient_quota" in the text reports the usage limit, while
// a bare 429 reports rate limiting. Without a status the number is 0 and only the text counts.
std::string transcription_connection_error_message(const std::string& detail,
                                                   std::optional<int> http_status) {
  std::string text = to_lower_ascii(detail);
  int status = http_status.value_or(0);
  if (status == 401 || status == 403 ||
      contains_any(text, {"401 unauthorized", "403 forbidden", "status 401", "status 403",
                          "invalid api key", "incorrect api key"}))
    return "Cannot authenticate with the transcription provider. Check your provider "
           "credentials.";
  if (contains_any(text, {"insufficient_quota", "quota exceeded"}))
    return "The transcription provider's usage limit has been reached.";
  if (status == 429 || contains_any(text, {"status 429", "429 too many requests", "rate limit"}))
    return "The transcription provider is temporarily limiting requests.";
  if ((status >= 500 && status <= 599) ||
      contains_any(text, {"status 500", "status 502", "status 503", "status 504", "bad gateway",
                          "service unavailable", "gateway timeout"}))
    return kTemporarilyUnavailable;
  if (status == 400 || status == 404 || status == 405 || status == 409 || status == 422)
    return "The transcription provider rejected the connection request.";
  return kCannotConnect;
}

// Trailing full stops and spaces go first so the sentence can continue: "Cannot connect." becomes
// "Cannot connect; please dictate that again." Without an error the text starts with "The
// connection dropped".
std::string dictate_again_message(const std::optional<std::string>& error) {
  std::string text = error.value_or("The connection dropped");
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  return text + "; please dictate that again.";
}

// Empty qualifiers are skipped together with their comma: type "invalid_request_error", no code,
// param "session" and message "Bad value" give "[invalid_request_error, session] Bad value". With
// no qualifiers the brackets go too.
std::string format_provider_error(const std::string& type, const std::string& code,
                                  const std::string& param, const std::string& message) {
  std::string qualifiers;
  for (const std::string* part : {&type, &code, &param}) {
    if (part->empty()) continue;
    if (!qualifiers.empty()) qualifiers += ", ";
    qualifiers += *part;
  }
  std::string text = message.empty() ? "Unknown Realtime API error" : message;
  return qualifiers.empty() ? text : "[" + qualifiers + "] " + text;
}

// A ring of slots that is never resized: head_ is the oldest entry and count_ the number waiting.
// unfinished_ also includes entries already taken out but not yet reported through task_done().
AudioQueue::AudioQueue(std::size_t capacity) : slots_(capacity) {}

// Returns false at once when the ring is full, leaving the queue as it was; the audio thread
// relies on not waiting for space. With 4 slots, head_ 3 and count_ 2, the new entry goes to (3 +
// 2) % 4 = 1. assign() reuses the slot's buffer, so once the buffers have grown a block of the
// usual size needs no allocation.
bool AudioQueue::put_nowait(std::span<const std::int16_t> samples) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == slots_.size()) return false;
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.samples.assign(samples.begin(), samples.end());
    slot.stop = false;
    count_++;
    unfinished_++;
  }
  not_empty_.notify_one();
  return true;
}

// The marker takes a slot like a block does, so it is refused when the ring is full, and it counts
// as unfinished until the sender acknowledges it.
bool AudioQueue::put_stop_nowait() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (count_ == slots_.size()) return false;
    Slot& slot = slots_[(head_ + count_) % slots_.size()];
    slot.samples.clear();
    slot.stop = true;
    count_++;
    unfinished_++;
  }
  not_empty_.notify_one();
  return true;
}

// Swapping hands the caller's old buffer to the slot, so buffers circulate instead of being freed
// and allocated again. On timeout and stop, out is left alone. Each block or stop taken here must
// be followed by one task_done(), otherwise unfinished() never returns to zero and a commit waits
// until its deadline.
AudioQueue::Got AudioQueue::get(std::vector<std::int16_t>& out, std::chrono::milliseconds wait) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!not_empty_.wait_for(lock, wait, [this] { return count_ > 0; })) return Got::timeout;
  Slot& slot = slots_[head_];
  head_ = (head_ + 1) % slots_.size();
  count_--;
  if (slot.stop) return Got::stop;
  out.swap(slot.samples);
  return Got::block;
}

void AudioQueue::task_done() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (unfinished_ > 0) unfinished_--;
}

std::size_t AudioQueue::unfinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unfinished_;
}

// Drops blocks from the oldest on and takes each off unfinished_ as well, so nobody waits for
// audio that will not be sent. A block the sender already holds is not touched and stays
// unfinished until its task_done().
void AudioQueue::discard() {
  std::lock_guard<std::mutex> lock(mutex_);
  while (count_ > 0) {
    Slot& slot = slots_[head_];
    if (slot.stop) return;  // stays at the head for the sender
    head_ = (head_ + 1) % slots_.size();
    count_--;
    if (unfinished_ > 0) unfinished_--;
  }
}

}  // namespace detail

RealtimeTranscriber::RealtimeTranscriber(SessionRequest request, RealtimeTranscriberPorts ports)
    : params_(std::move(request)),
      ports_(std::move(ports)),
      capture_rate_(params_.config.sample_rate),
      api_rate_(params_.config.sample_rate) {
  // Ports left empty get the real implementations. The audio input has no such default: opening
  // the microphone throws when it is missing.
  if (!ports_.realtime_url) ports_.realtime_url = build_realtime_url;
  if (!ports_.websocket_factory) ports_.websocket_factory = make_beast_websocket_client;
}

RealtimeTranscriber::~RealtimeTranscriber() {
  shutdown();
}

// ---- state helpers ----

void RealtimeTranscriber::status(StatusState state, const std::string& message,
                                 FailureReason reason) const {
  // While a start waits for the connection, the connection's troubles are part of that wait:
  // the capsule keeps saying transcription is being prepared, and the start reports the last
  // of them if the wait runs out.
  if (state == StatusState::error && waiting_starts_.load() > 0 && !turn_active_.load())
    state = StatusState::connecting;
  // The callback runs on whichever thread reports, be it the connection, sender, audio events or a
  // helper thread, or the caller's own. Callers in this class hold none of its mutexes here, so
  // the callback may call back in.
  if (params_.callbacks.on_status) params_.callbacks.on_status(state, message, reason);
}

// The flag changes under the mutex the waiters test it with; otherwise a waiter could check it,
// miss the notification and sleep on.
void RealtimeTranscriber::set_ready(bool ready) {
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    ready_ = ready;
  }
  state_cv_.notify_all();
}

bool RealtimeTranscriber::is_ready() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return ready_;
}

// The origin is kept with the text because clear_provider_error() drops only what the provider
// said and leaves connection failures standing.
void RealtimeTranscriber::set_last_error(std::optional<std::string> message, bool from_provider) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  last_error_ = std::move(message);
  last_error_from_provider_ = last_error_ && from_provider;
}

void RealtimeTranscriber::clear_provider_error() {
  std::lock_guard<std::mutex> lock(state_mutex_);
  if (!last_error_from_provider_) return;
  last_error_.reset();
  last_error_from_provider_ = false;
}

std::optional<std::string> RealtimeTranscriber::last_error() const {
  std::lock_guard<std::mutex> lock(state_mutex_);
  return last_error_;
}

// The flag must be one that state_mutex_ guards. The result is the flag itself, so a wait cut
// short by shutdown returns false unless the flag was set too. A limit of zero just checks it.
bool RealtimeTranscriber::wait_flag(const bool& flag, milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  state_cv_.wait_for(lock, limit, [&] { return flag || shutdown_flag_; });
  return flag;
}

void RealtimeTranscriber::sleep_unless_shutdown(milliseconds limit) {
  std::unique_lock<std::mutex> lock(state_mutex_);
  state_cv_.wait_for(lock, limit, [&] { return shutdown_flag_; });
}

// The running connection keeps the key it was opened with; connection_loop reads the new one when
// it next connects.
void RealtimeTranscriber::set_api_key(const std::string& api_key) {
  std::lock_guard<std::mutex> lock(config_mutex_);
  params_.api_key = api_key;
}

std::string RealtimeTranscriber::api_key() const {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return params_.api_key;
}

// Returns a copy, so a caller works from one consistent set of values while update_config() may
// replace the original.
DictationConfig RealtimeTranscriber::config() const {
  std::lock_guard<std::mutex> lock(config_mutex_);
  return params_.config;
}

// ---- lifecycle ----

void RealtimeTranscriber::start() {
  status(StatusState::connecting, "Connecting to the transcription provider\u2026");
  // Set before the threads exist and cleared when the connection loop ends. start_turn() reads it
  // to fail at once instead of waiting for a connection that nobody will make.
  connection_alive_ = true;
  // These assignments need empty thread objects: assigning to a std::thread that is still joinable
  // terminates the process, so start() must not be called again while the threads run.
  sender_thread_ = std::thread([this] {
    set_current_thread_name("dictation-audio-sender");
    sender_loop();
  });
  audio_events_thread_ = std::thread([this] {
    set_current_thread_name("dictation-audio-events");
    audio_events_loop();
  });
  connection_thread_ = std::thread([this] {
    set_current_thread_name("dictation-realtime-connection");
    // Recorded before the loop starts, so send_json() recognises calls made from the client's
    // handlers on this thread.
    connection_thread_id_ = std::this_thread::get_id();
    connection_loop();
    connection_alive_ = false;
  });
}

void RealtimeTranscriber::shutdown() {
  // The exchange lets one caller do the teardown, while later callers still go on to
  // join_threads(). The flags are set before anything is closed, so threads woken by the closing
  // see the shutdown and do not reconnect or reopen the microphone.
  if (!shutdown_.exchange(true)) {
    {
      std::lock_guard<std::mutex> lock(state_mutex_);
      // A second copy of shutdown_, changed under state_mutex_ so the condition variable's
      // predicates cannot miss it.
      shutdown_flag_ = true;
      ready_ = false;
    }
    state_cv_.notify_all();
    {
      std::lock_guard<std::mutex> lock(turn_mutex_);
      recording_ = false;
      turn_active_ = false;
    }
    close_microphone(false);
    // Discarding first makes room for the stop marker even when the ring was full. The marker
    // wakes a sender blocked in get() at once rather than at the end of its poll.
    queue_.discard();
    queue_.put_stop_nowait();
    std::shared_ptr<WebSocketClient> connection;
    {
      std::lock_guard<std::mutex> lock(connection_mutex_);
      connection = connection_;
    }
    // Closed through a copy and outside the lock, because connection_loop needs connection_mutex_
    // to drop its own reference.
    if (connection) connection->close();
  }
  join_threads();
}

void RealtimeTranscriber::join_threads() {
  std::lock_guard<std::mutex> joining(join_mutex_);  // two shutdowns must not join twice
  auto join = [](std::thread& thread) {
    if (!thread.joinable()) return;
    // Shutdown from inside one of our own callbacks: that thread ends by itself.
    if (thread.get_id() == std::this_thread::get_id())
      thread.detach();
    else
      thread.join();
  };
  // Helpers are joined last: on_open, on the connection thread, can still start one until that
  // thread has ended.
  join(connection_thread_);
  join(sender_thread_);
  join(audio_events_thread_);
  helper_threads_.join_all();
}

// ---- connection ----

void RealtimeTranscriber::connection_loop() {
  while (!shutdown_) {
    // Cleared for each attempt, so an error found after run() belongs to this connection and not
    // to an earlier one.
    set_last_error(std::nullopt);
    set_ready(false);
    WebSocketOptions options;
    // Address, key and configuration are read anew on every pass; this is how update_config() and
    // set_api_key() take effect, through a reconnect.
    options.url = ports_.realtime_url(config());
    options.headers = {{"Authorization", bearer_authorization(api_key())}};
    options.ping_interval = ports_.timings.ping_interval;
    options.pong_timeout = ports_.timings.pong_timeout;
    options.close_timeout = ports_.timings.close_wait;
    WebSocketHandlers handlers;
    handlers.on_open = [this] { on_open(); };
    handlers.on_message = [this](const std::string& text) { on_message(text); };
    handlers.on_error = [this](const WebSocketError& error) { on_transport_error(error); };
    handlers.on_close = [this](std::optional<int> code, const std::string& reason) {
      on_close(code, reason);
    };
    try {
      std::shared_ptr<WebSocketClient> client =
          ports_.websocket_factory(options, std::move(handlers));
      {
        // Checked under the same lock shutdown closes through, so no client escapes it.
        std::lock_guard<std::mutex> lock(connection_mutex_);
        if (shutdown_) break;
        connection_ = client;
      }
      client->run();
    } catch (const std::exception& error) {
      std::string detail = friendly_exception(error);
      log_stage("transcription connection error: " + detail);
      std::string message = detail::transcription_connection_error_message(detail, std::nullopt);
      set_last_error(message);
      status(StatusState::error, message);
    }
    {
      std::lock_guard<std::mutex> lock(connection_mutex_);
      connection_.reset();
    }
    set_ready(false);
    if (shutdown_) break;
    // Copied before abort_turn(), which can carry out a postponed refresh and so clear a provider
    // error. The copy still decides the message and the delay below.
    std::optional<std::string> error = last_error();
    // A turn cannot move to the next connection, since the audio already sent belongs to the lost
    // session. It is ended here unless a handler has done so already.
    if (turn_active_) abort_turn(detail::dictate_again_message(error));
    // With an error recorded the loop waits retry_after_error; after a close that left none, such
    // as a refresh, it waits reconnect_after_close. Shutdown cuts either wait short.
    if (error) {
      status(StatusState::error, *error + " \u2014 retrying in 5 seconds");
      sleep_unless_shutdown(ports_.timings.retry_after_error);
    } else {
      status(StatusState::connecting, "Disconnected; reconnecting\u2026");
      sleep_unless_shutdown(ports_.timings.reconnect_after_close);
    }
  }
}

void RealtimeTranscriber::on_open() {
  status(StatusState::connecting, "Connected; configuring transcription\u2026");
  try {
    // Sent without requiring readiness, because readiness only comes with the provider's answer to
    // this very message. A failure is only reported here; the watcher started below closes the
    // connection if no confirmation follows.
    send_json(session_update_text(config()), /*require_ready=*/false);
  } catch (const std::exception& error) {
    status(StatusState::error, "Could not configure transcription: " + friendly_exception(error));
  }
  // A weak reference lets the watcher recognise this connection later without keeping it alive
  // after the loop has dropped it.
  std::weak_ptr<WebSocketClient> opened;
  {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    opened = connection_;
  }
  helper_threads_.start("dictation-configure-watch",
                        [this, opened] { close_unless_configured(opened); });
}

// A provider that never answers session.update would otherwise keep us "configuring" for
// good: past the deadline the connection is closed as failed, and the loop connects again
// after its usual wait.
void RealtimeTranscriber::close_unless_configured(std::weak_ptr<WebSocketClient> opened) {
  auto deadline = Clock::now() + ports_.timings.configure_wait;
  while (Clock::now() < deadline) {
    if (shutdown_ || opened.expired()) return;
    // Waits in short slices so that a dropped connection is noticed soon, not only at the
    // deadline.
    if (wait_flag(ready_, ports_.timings.still_held_poll)) return;
  }
  std::shared_ptr<WebSocketClient> connection;
  {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    connection = connection_;
  }
  // By the deadline the loop may be on a newer connection, which has its own watcher. Comparing
  // the pointers keeps this one from closing its successor.
  if (shutdown_ || is_ready() || !connection || connection != opened.lock()) return;
  log_stage("transcription provider did not confirm the session; reconnecting");
  // Recorded before closing and not as the provider's error, so a close with code 1000 does not
  // clear it in on_close() and the loop takes its retry path.
  set_last_error(std::string(kNotReadyInTime));
  connection->close();
}

// Called by the client for each text message; anything that is not a JSON object, or has a type
// not listed here, is ignored.
void RealtimeTranscriber::on_message(const std::string& text) {
  if (shutdown_) return;
  std::optional<json> parsed = parse_json_message(text);
  if (!parsed || !parsed->is_object()) return;
  const json& event = *parsed;
  std::string type = text_of(event, "type");
  if (type == "session.updated") {
    // Wakes whoever waits for the session: a pending start_turn(), the sender holding a block, or
    // a finaliser about to commit.
    set_ready(true);
    if (recording_)
      status(StatusState::listening, listening_message());
    else
      status(StatusState::ready, "Ready");
  } else if (type == "conversation.item.input_audio_transcription.delta") {
    auto delta = event.find("delta");
    if (!turn_active_ || delta == event.end() || !delta->is_string() ||
        delta->get<std::string>().empty())
      return;
    std::string partial;
    {
      std::lock_guard<std::mutex> lock(turn_mutex_);
      const std::string& more = delta->get_ref<const std::string&>();
      // Live text is for watching; past the cap a delta is dropped whole (never cut inside a
      // character), and the final transcript still arrives on its own.
      if (partial_.size() + more.size() > MAX_PARTIAL_BYTES) return;
      partial_ += more;
      // Copied under the lock so the callback gets the whole text so far, not just the new piece,
      // and runs without turn_mutex_ held.
      partial = partial_;
    }
    if (params_.callbacks.on_partial) params_.callbacks.on_partial(partial);
  } else if (type == "input_audio_buffer.committed") {
    std::string item = text_of(event, "item_id");
    if (item.empty()) return;
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // Only this turn's commit can be acknowledged; an earlier turn's late answer is not ours.
    if (turn_active_ && commit_sent_ && !acknowledged_item_) acknowledged_item_ = item;
  } else if (type == "conversation.item.input_audio_transcription.completed") {
    if (!turn_active_) return;
    std::string item = text_of(event, "item_id");
    bool ours;
    {
      std::lock_guard<std::mutex> lock(turn_mutex_);
      // Once the commit is acknowledged the item must match; before that, having sent a commit is
      // enough. The list of earlier items covers the gap: if turn A with item "a" timed out and
      // turn B has committed but is not yet acknowledged, a late transcript for "a" would pass the
      // first test and is refused by the second.
      ours = acknowledged_item_ ? item == *acknowledged_item_ : commit_sent_;
      if (std::find(earlier_items_.begin(), earlier_items_.end(), item) != earlier_items_.end())
        ours = false;
    }
    if (!ours) {
      log_stage("dropped a transcript for an earlier dictation (item " + item + ")");
      return;
    }
    auto transcript = event.find("transcript");
    // A completion without a text transcript leaves the turn open; the finaliser's deadline then
    // ends it.
    if (transcript == event.end() || !transcript->is_string()) return;
    complete_turn(transcript->get<std::string>());
  } else if (type == "error") {
    on_provider_error(event);
  }
}

void RealtimeTranscriber::on_provider_error(const nlohmann::json& event) {
  json error =
      event.contains("error") && event["error"].is_object() ? event["error"] : json::object();
  std::string code = text_of(error, "code");
  // The provider found no audio to commit. That is treated like a key tapped too briefly: the turn
  // ends quietly as ready, not as an error.
  if (code == "input_audio_buffer_commit_empty") {
    if (turn_active_) cancel_turn_as_empty();
    return;
  }
  std::string message = detail::format_provider_error(
      text_of(error, "type"), code, text_of(error, "param"), text_of(error, "message"));
  // Kept only to explain a failing close that follows; a clean close, a refresh or the next
  // turn clears it.
  set_last_error(message, /*from_provider=*/true);
  if (turn_active_)
    abort_turn(message);
  else
    status(StatusState::error, message);
}

void RealtimeTranscriber::on_transport_error(const WebSocketError& error) {
  if (shutdown_) return;
  std::string detail = trim(error.message);
  if (detail.empty()) detail = "WebSocketError";
  if (!error.http_body.empty()) {
    // A refused upgrade's body names the reason as an OpenAI error code ("insufficient_quota").
    json body = parse_json_message(error.http_body).value_or(json());
    json object = body.is_object() && body.contains("error") ? body["error"] : json();
    std::string code = text_of(object, "code");
    std::string message = text_of(object, "message");
    if (!code.empty() || !message.empty())
      detail += ": " + (code.empty() ? message : message.empty() ? code : code + ": " + message);
  }
  log_stage("transcription connection error: " + detail);
  std::string message = detail::transcription_connection_error_message(detail, error.http_status);
  set_last_error(message);
  // Ending the turn here reports the failure once: connection_loop later finds no active turn and
  // only announces the retry.
  if (turn_active_)
    abort_turn(message);
  else
    status(StatusState::error, message);
}

void RealtimeTranscriber::on_close(std::optional<int> code, const std::string& reason) {
  set_ready(false);
  // 1001: the provider ends sessions that reach its duration limit; that is not a failure,
  // whatever the provider said earlier on this connection.
  if (code && (*code == 1000 || *code == 1001)) clear_provider_error();
  // An error already recorded says more than a close code, so it is kept. Without a code nothing
  // is recorded, and the loop reconnects as after a clean close.
  if (shutdown_ || last_error() || !code) return;
  if (*code == 1000 || *code == 1001) return;
  std::string detail = "WebSocket closed with code " + std::to_string(*code);
  if (!reason.empty()) detail += ": " + reason;
  log_stage("transcription connection error: " + detail);
  // For example, 1011 and 1013 report the provider as temporarily unavailable, while 1006 and 1008
  // report that it cannot be reached.
  set_last_error(*code >= 1011 && *code <= 1014 ? kTemporarilyUnavailable : kCannotConnect);
}

// Throws when the session is not ready or the socket is not open, and callers turn that into a
// status or an aborted turn. The local shared_ptr keeps the client alive through the send even if
// connection_loop drops its reference meanwhile.
void RealtimeTranscriber::send_json(const std::string& text, bool require_ready) {
  if (require_ready && !is_ready()) throw Error("The Realtime session is not ready.");
  std::shared_ptr<WebSocketClient> connection;
  {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    connection = connection_;
  }
  if (!connection || !connection->is_open()) throw Error("The WebSocket is not connected.");
  if (std::this_thread::get_id() == connection_thread_id_.load()) {
    // The client queues frames from its own thread in order; taking the send lock here could
    // wait on a sender that is itself waiting for this thread.
    connection->send_text(text);
    return;
  }
  std::lock_guard<std::mutex> lock(send_mutex_);
  connection->send_text(text);
}

bool RealtimeTranscriber::refresh_connection() {
  if (shutdown_) return false;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // Closing now would lose the dictation, so the refresh is only noted, and the turn's ending
    // carries it out through perform_pending_refresh(). False tells the caller that nothing was
    // closed yet.
    if (turn_active_) {
      pending_refresh_ = true;
      return false;
    }
    pending_refresh_ = false;
  }
  clear_provider_error();  // our own close is no failure
  // Withdrawn before closing, so a start arriving now waits for the new session instead of using
  // the one about to end.
  set_ready(false);
  std::shared_ptr<WebSocketClient> connection;
  {
    std::lock_guard<std::mutex> lock(connection_mutex_);
    connection = connection_;
  }
  if (connection) {
    try {
      connection->close();
    } catch (const std::exception&) {
      log_escaped_error("closing the connection for a refresh");
    }
  }
  return true;
}

bool RealtimeTranscriber::update_config(const DictationConfig& config) {
  {
    std::lock_guard<std::mutex> lock(config_mutex_);
    params_.config = config;
  }
  // The configuration is stored either way; false means that the reconnect which applies it has
  // been postponed or that shutdown has begun.
  return refresh_connection();
}

// ---- turns ----

std::string RealtimeTranscriber::listening_message() const {
  bool locked;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    locked = locked_;
  }
  bool live = config().model == LIVE_TRANSCRIBE_MODEL;
  if (locked)
    return live ? "Listening live\u2026 press " + params_.hotkey_label + " to paste"
                : "Listening\u2026 press " + params_.hotkey_label + " to transcribe and paste";
  return live ? "Listening live\u2026 release the key to paste"
              : "Listening\u2026 release the key to transcribe and paste";
}

// Blocks the caller for up to ready_wait while the session is not ready. still_held is asked again
// after each step that can take time, because the key may be released meanwhile; without a
// still_held the key counts as held throughout.
void RealtimeTranscriber::start_turn(std::function<bool()> still_held, bool locked) {
  auto held = [&still_held] { return !still_held || still_held(); };
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    locked_ = locked;
  }
  if (shutdown_) return;
  if (!is_ready()) {
    auto report = [this] { status(StatusState::error, last_error().value_or(kCannotConnect)); };
    if (!connection_alive_) return report();
    status(StatusState::connecting, "Reconnecting\u2026");
    auto deadline = Clock::now() + ports_.timings.ready_wait;
    enum class Wait { ready, given_up, timed_out } outcome;
    ++waiting_starts_;
    while (true) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
      // Waits one poll slice or the time left, whichever is shorter: with 30 ms left and a 50 ms
      // slice it waits 30 ms, and a deadline already passed gives 0 rather than a negative wait.
      if (wait_flag(ready_, std::clamp(left, milliseconds(0), ports_.timings.still_held_poll))) {
        outcome = Wait::ready;
        break;
      }
      if (shutdown_ || !held()) {
        outcome = Wait::given_up;
        break;
      }
      if (Clock::now() >= deadline) {
        outcome = Wait::timed_out;
        break;
      }
    }
    // Must come before report(): while this start still counts as waiting, status() would turn its
    // error into "connecting".
    --waiting_starts_;
    if (outcome == Wait::timed_out) return report();
    if (outcome == Wait::given_up) return;
  }
  if (!held()) return;
  bool busy = false;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // Testing and claiming under one lock keeps two simultaneous starts from both beginning a
    // turn.
    busy = turn_active_;
    if (!busy) begin_turn_locked();
  }
  if (busy) {
    status(StatusState::busy, "Still finishing the previous dictation\u2026");
    return;
  }
  try {
    // recording_ is still false, so blocks that arrive while the device opens are ignored by
    // audio_callback.
    open_microphone();
  } catch (const std::exception& error) {
    abort_turn("Could not start the microphone: " + friendly_exception(error), std::nullopt,
               FailureReason::microphone_unavailable);
    return;
  }
  if (!held()) {
    cancel_turn_as_empty();
    return;
  }
  bool aborted;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // The turn may have been aborted by a connection failure during the opening. Setting
    // recording_ regardless would record with no turn to belong to.
    aborted = !turn_active_;
    if (!aborted) recording_ = true;
  }
  if (aborted) {
    // Ended while the microphone was opening: its ending may have run before the stream existed.
    close_microphone();
    return;
  }
  if (is_ready())
    status(StatusState::listening, listening_message());
  else
    status(StatusState::connecting, "Listening while the connection finishes\u2026");
}

// The caller holds turn_mutex_, and state_mutex_ is taken inside it. Code that needs both must
// keep this order or risk a deadlock.
void RealtimeTranscriber::begin_turn_locked() {
  turn_active_ = true;
  recording_ = false;
  // A new number makes any finaliser left from the previous turn recognisable, so end_turn()
  // refuses it.
  turn_id_++;
  bytes_sent_ = 0;
  std::string().swap(partial_);  // a long turn's text gives its memory back
  if (acknowledged_item_) {
    // Remembers the last eight acknowledged items, so their late transcripts can be told from this
    // turn's; a ninth pushes out the oldest.
    earlier_items_.push_back(*acknowledged_item_);
    if (earlier_items_.size() > 8) earlier_items_.erase(earlier_items_.begin());
  }
  acknowledged_item_.reset();
  commit_sent_ = false;
  clear_provider_error();  // an earlier turn's provider error is not this turn's
  // Resampler state and an overflow left from the previous turn would otherwise leak into this
  // one, the latter aborting it.
  resampler_.reset();
  overflowed_ = false;
  {
    std::lock_guard<std::mutex> state(state_mutex_);
    final_received_ = false;
  }
  queue_.discard();
}

void RealtimeTranscriber::open_microphone() {
  std::lock_guard<std::mutex> lock(stream_mutex_);
  // shutdown() sets its flag before it takes stream_mutex_ to close the microphone. Checking under
  // the same mutex means a stream is either opened in time to be closed there or not opened at
  // all.
  if (stream_ || shutdown_) return;
  if (!ports_.audio_input) throw Error("Microphone is not available.");
  DictationConfig cfg = config();
  // Capture at the device's own rate and convert ourselves, so the device is never retuned.
  CaptureParams capture =
      input_capture_params(*ports_.audio_input, params_.device, cfg.sample_rate, cfg.block_ms);
  int rate = capture.sample_rate;
  AudioInputParams params;
  params.device = params_.device;
  params.sample_rate = rate;
  params.block_size = capture.block_size;
  // Both rates are set before the stream starts, because audio_callback reads them to decide
  // whether to convert.
  capture_rate_ = rate;
  api_rate_ = cfg.sample_rate;
  // Room for a converted block up front, so the audio thread does not allocate.
  converted_.reserve(
      max_converted_samples(static_cast<std::size_t>(capture.block_size), rate, cfg.sample_rate));
  auto stream = ports_.audio_input->open_input_stream(
      params, [this](std::span<const std::int16_t> samples, const AudioInputStatus& flags) {
        audio_callback(samples, flags);
      });
  if (!stream) throw Error("Microphone is not available.");
  // Stored only once started: if start() throws, stream_ stays empty and the local pointer
  // destroys the stream.
  stream->start();
  stream_ = std::move(stream);
  log_stage("microphone opened at " + std::to_string(rate) + " Hz");
}

void RealtimeTranscriber::close_microphone(bool keep_tail) {
  std::unique_ptr<AudioInputStream> stream;
  {
    std::lock_guard<std::mutex> lock(stream_mutex_);
    // Moving the stream out under the lock means one caller closes it, and others find nothing and
    // return. Stopping and closing happen outside the lock.
    stream = std::move(stream_);
  }
  if (!stream) return;
  try {
    if (keep_tail) stream->stop();
  } catch (const std::exception&) {
    log_escaped_error("microphone stop");
  }
  // Has its own try block so that a failing stop still leads to the close.
  try {
    stream->close();
  } catch (const std::exception&) {
    log_escaped_error("microphone close");
  }
}

void RealtimeTranscriber::audio_callback(std::span<const std::int16_t> samples,
                                         const AudioInputStatus& flags) {
  try {
    if (!recording_) return;
    // Only converts, measures and queues here; what the audio thread saw is reported by the
    // audio events thread.
    if (flags.any()) {
      // Flags are merged until the audio events thread collects them, so several warnings in quick
      // succession may become one message.
      warning_flags_.fetch_or(encode_flags(flags));
      state_cv_.notify_all();
    }
    std::span<const std::int16_t> block = samples;
    if (capture_rate_ != api_rate_) {
      resample_pcm16_mono(samples, capture_rate_, api_rate_, resampler_, converted_);
      if (converted_.empty()) return;
      block = converted_;
    }
    // Runs on the audio thread for every block, so the callback must return quickly.
    if (params_.callbacks.on_level) params_.callbacks.on_level(block_level(block));
    if (queue_.put_nowait(block)) return;
    // A full queue means the sender has fallen behind. Recording stops here, but ending the turn
    // closes the stream, which must not happen inside the stream's own callback, so the audio
    // events thread does it.
    recording_ = false;
    overflowed_ = true;
    state_cv_.notify_all();
  } catch (...) {
    // Nothing may escape into the audio library's thread.
  }
}

// Packs the flags into one number so a single atomic can carry them: input overflow with priming
// output is 2 + 16 = 18. audio_events_loop() unpacks the same bits, so both must change together.
unsigned RealtimeTranscriber::encode_flags(const AudioInputStatus& flags) {
  return (flags.input_underflow ? 1u : 0u) | (flags.input_overflow ? 2u : 0u) |
         (flags.output_underflow ? 4u : 0u) | (flags.output_overflow ? 8u : 0u) |
         (flags.priming_output ? 16u : 0u);
}

void RealtimeTranscriber::audio_events_loop() {
  while (true) {
    {
      // The audio thread notifies without the lock, so a wake-up can be missed: poll too.
      std::unique_lock<std::mutex> lock(state_mutex_);
      state_cv_.wait_for(lock, ports_.timings.sender_poll,
                         [&] { return shutdown_flag_ || overflowed_ || warning_flags_ != 0; });
      if (shutdown_flag_) return;
    }
    // The exchange reads and clears in one step, so a flag raised meanwhile is kept for the next
    // round.
    if (unsigned bits = warning_flags_.exchange(0)) {
      AudioInputStatus flags;
      flags.input_underflow = bits & 1u;
      flags.input_overflow = bits & 2u;
      flags.output_underflow = bits & 4u;
      flags.output_overflow = bits & 8u;
      flags.priming_output = bits & 16u;
      status(StatusState::warning, "Microphone warning: " + describe_audio_input_status(flags));
    }
    if (overflowed_.exchange(false))
      abort_turn("Audio buffering fell behind; please dictate that again.");
  }
}

void RealtimeTranscriber::sender_loop() {
  std::vector<std::int16_t> block;
  while (!shutdown_) {
    auto got = queue_.get(block, ports_.timings.sender_poll);
    if (got == detail::AudioQueue::Got::timeout) continue;
    if (got == detail::AudioQueue::Got::stop) {
      queue_.task_done();
      return;
    }
    // While the session is not ready the sender holds this block and the queue fills behind it. If
    // the turn ends first, the block is dropped instead of sent.
    while (turn_active_ && !shutdown_) {
      if (wait_flag(ready_, ports_.timings.sender_poll)) break;
    }
    if (turn_active_ && !shutdown_) {
      try {
        // Base64 contains no character that JSON would escape, so the message can be joined
        // directly.
        send_json("{\"type\":\"input_audio_buffer.append\",\"audio\":\"" + base64(block) + "\"}");
        std::lock_guard<std::mutex> lock(turn_mutex_);
        // Counted only after a successful send; commit_and_wait() compares this total with the
        // minimum for a commit.
        bytes_sent_ += block.size() * sizeof(std::int16_t);
      } catch (const std::exception& error) {
        abort_turn("Could not send audio: " + friendly_exception(error));
      }
    }
    // Reported after the send rather than after get(), so a commit cannot overtake the last block.
    queue_.task_done();
  }
}

void RealtimeTranscriber::stop_turn() {
  std::uint64_t turn;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // A second stop finds recording_ already false and returns, so a turn gets one finaliser.
    if (!turn_active_ || !recording_) return;
    recording_ = false;
    turn = turn_id_;
  }
  close_microphone();
  status(StatusState::finishing, "Finishing transcript\u2026");
  helper_threads_.start("dictation-turn-finalizer", [this, turn] { commit_and_wait(turn); });
}

void RealtimeTranscriber::commit_and_wait(std::uint64_t turn) {
  // One deadline covers draining, readiness and the transcript. With a final_timeout of 2.5 s and
  // 1 s spent on draining, 1.5 s are left for the rest.
  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(config().final_timeout));
  auto left = [&] {
    return std::max(milliseconds(0),
                    std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
  };
  while (queue_.unfinished() > 0 && Clock::now() < deadline && !shutdown_)
    sleep_unless_shutdown(ports_.timings.drain_poll);
  if (queue_.unfinished() > 0) {
    abort_turn("Timed out while sending microphone audio.", turn);
    return;
  }
  if (!wait_flag(ready_, std::min(ports_.timings.commit_ready_wait, left()))) {
    abort_turn(kNotReadyInTime, turn);
    return;
  }
  std::size_t sent;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    if (turn_id_ != turn) return;
    sent = bytes_sent_;
    // Set before sending: the answer may come back before send_json returns.
    if (sent >= kMinimumCommitBytes) commit_sent_ = true;
  }
  // At 24 kHz, 80 ms is 1920 samples or 3840 bytes, so the turn is cancelled quietly; exactly 4800
  // bytes is committed.
  if (sent < kMinimumCommitBytes) {
    cancel_turn_as_empty(turn);
    return;
  }
  try {
    send_json("{\"type\":\"input_audio_buffer.commit\"}");
  } catch (const std::exception& error) {
    abort_turn("Could not finalize audio: " + friendly_exception(error), turn);
    return;
  }
  bool final = false;
  {
    std::unique_lock<std::mutex> lock(state_mutex_);
    // end_turn() sets final_received_ for every kind of ending, so an abort or a cancel also wakes
    // this wait.
    state_cv_.wait_for(lock, left(), [&] { return final_received_ || shutdown_flag_; });
    final = final_received_;
  }
  if (!final && turn_active_) abort_turn("Timed out waiting for the final transcript.", turn);
}

// Decides which ending counts. ended says whether the turn number matched, with no number matching
// any turn; the result says whether this call found the turn active. Only the call that gets true
// reports to the user.
bool RealtimeTranscriber::end_turn(std::optional<std::uint64_t> turn, bool& ended) {
  bool was_active;
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    // A finaliser that outlived its turn must not end the next one.
    ended = !turn || *turn == turn_id_;
    if (!ended) return false;
    was_active = turn_active_;
    turn_active_ = false;
    recording_ = false;
    bytes_sent_ = 0;
  }
  {
    std::lock_guard<std::mutex> lock(state_mutex_);
    final_received_ = true;
  }
  state_cv_.notify_all();
  return was_active;
}

void RealtimeTranscriber::perform_pending_refresh() {
  {
    std::lock_guard<std::mutex> lock(turn_mutex_);
    if (!pending_refresh_) return;
  }
  // This clears pending_refresh_ itself; if a new turn has begun since the check, it stays set for
  // that turn's ending.
  refresh_connection();
}

void RealtimeTranscriber::complete_turn(const std::string& transcript) {
  if (!turn_active_) return;
  bool ended;
  // Another ending (a time-out) may have won the race since the check above.
  if (!end_turn(std::nullopt, ended)) return;
  // Every ending leaves the microphone closed and no audio queued.
  queue_.discard();
  close_microphone();
  // Handed over as the provider wrote it: the controller's pipeline formats it.
  if (!trim(transcript).empty()) {
    if (params_.callbacks.on_final) params_.callbacks.on_final(transcript);
  } else {
    status(StatusState::warning, "No speech was detected.");
  }
  // Comes after on_final, so the transcript is delivered before the connection is closed.
  perform_pending_refresh();
}

void RealtimeTranscriber::cancel_turn_as_empty(std::optional<std::uint64_t> turn) {
  bool ended;
  bool was_active = end_turn(turn, ended);
  // Only a stale turn number returns here. When the number matches but the turn had already ended,
  // the queue and microphone are still cleaned up, without a second status.
  if (!ended) return;
  queue_.discard();
  close_microphone();
  if (was_active) status(StatusState::ready, "Ready");
  perform_pending_refresh();
}

void RealtimeTranscriber::abort_turn(const std::string& message, std::optional<std::uint64_t> turn,
                                     FailureReason reason) {
  bool ended;
  bool was_active = end_turn(turn, ended);
  if (!ended) return;
  queue_.discard();
  close_microphone();
  // Reported after the microphone is closed, and only by the ending that found the turn active, so
  // racing failures give one message.
  if (was_active) status(StatusState::error, message, reason);
  perform_pending_refresh();
}

}  // namespace sonavel
