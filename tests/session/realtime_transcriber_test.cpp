// The realtime session against the fake provider over TLS, with a microphone played from
// memory and every time limit shortened.
#include "session/realtime_transcriber.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/openai_api.h"
#include "support/fake_provider.h"
#include "support/memory_audio_input.h"
#include "support/stalled_lookup.h"

namespace sonavel {
namespace {

using namespace std::chrono_literals;
using testing::FakeProvider;
using testing::FakeProviderScript;
using testing::MemoryAudioInput;
using Status = std::pair<std::string, std::string>;

constexpr int kBlock = 960;  // 40 ms at 24 kHz: 1920 bytes
const Status kReady{"ready", "Ready"};
const Status kListening{"listening", "Listening\u2026 release the key to transcribe and paste"};
const Status kFinishing{"finishing", "Finishing transcript\u2026"};

bool contains(const std::vector<Status>& statuses, const Status& wanted) {
  return std::find(statuses.begin(), statuses.end(), wanted) != statuses.end();
}

// Collects what the session reports. Callbacks may come from several threads while the test reads,
// so each access locks and the getters hand out copies. `statuses_` and `threads_` grow together
// under one lock, so the same index in both belongs to the same report.
class Recorder {
 public:
  void status(StatusState state, const std::string& message, FailureReason reason) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.emplace_back(std::string(status_word(state)), message);
    threads_.push_back(std::this_thread::get_id());
    last_reason_ = reason;
  }
  // The thread that reported the first `wanted`.
  std::optional<std::thread::id> thread_of(const Status& wanted) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < statuses_.size(); ++i)
      if (statuses_[i] == wanted) return threads_[i];
    return std::nullopt;
  }
  FailureReason last_reason() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_reason_;
  }
  void final_text(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    finals_.push_back(text);
  }
  void partial(const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    partials_.push_back(text);
  }
  void level(double value) {
    std::lock_guard<std::mutex> lock(mutex_);
    levels_.push_back(value);
  }
  std::vector<Status> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> finals() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return finals_;
  }
  std::vector<std::string> partials() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return partials_;
  }
  std::vector<double> levels() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return levels_;
  }
  // Starts the counts for a new case at zero; `last_reason_` keeps its value. Call it only once
  // the old session is gone, or a late report would land in the next case.
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.clear();
    threads_.clear();
    finals_.clear();
    partials_.clear();
    levels_.clear();
  }
  std::size_t count(const Status& wanted) const {
    // Takes the lock through statuses(), so it must not be called with `mutex_` held: the mutex is
    // not recursive.
    auto all = statuses();
    return static_cast<std::size_t>(std::count(all.begin(), all.end(), wanted));
  }
  // Waits for the `nth` report of `wanted` (1 = the first).
  bool wait_for(const Status& wanted, std::size_t nth = 1,
                std::chrono::milliseconds limit = 5s) const {
    // Counts from the last clear(), not from the time of the call. Waiting for the second "ready"
    // therefore works even if it has already been reported.
    return FakeProvider::wait_until([&] { return count(wanted) >= nth; }, limit);
  }
  // Statuses reported after the `nth` report of `marker`.
  std::vector<Status> after(const Status& marker, std::size_t nth = 1) const {
    auto all = statuses();
    std::size_t seen = 0;
    // `seen` goes up only on a match, so the result starts right behind the nth one. The list is
    // also empty when the marker has not been reported that often.
    for (std::size_t i = 0; i < all.size(); ++i)
      if (all[i] == marker && ++seen == nth) return {all.begin() + i + 1, all.end()};
    return {};
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Status> statuses_;
  std::vector<std::thread::id> threads_;
  FailureReason last_reason_ = FailureReason::none;
  std::vector<std::string> finals_;
  std::vector<std::string> partials_;
  std::vector<double> levels_;
};

// Limits not set here keep their defaults. The error texts do not follow these values: they go on
// saying "retrying in 5 seconds" although the wait is 40 ms.
RealtimeTimings fast_timings() {
  RealtimeTimings t;
  t.ready_wait = 600ms;
  t.still_held_poll = 5ms;
  t.retry_after_error = 40ms;
  t.reconnect_after_close = 20ms;
  t.sender_poll = 5ms;
  t.drain_poll = 2ms;
  t.commit_ready_wait = 300ms;
  return t;
}

std::size_t decoded_size(const std::string& base64) {
  std::string out(base64.size(), '\0');
  // Three bytes come out for four characters, so a buffer as long as the text is large enough.
  // EVP_DecodeBlock counts padding as decoded zero bytes: "QQ==" yields 3, and taking off the two
  // signs leaves the true size of 1. The min() keeps the iterator in range for an empty string.
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(base64.data()),
                          static_cast<int>(base64.size()));
  std::size_t padding =
      std::count(base64.end() - std::min<std::size_t>(2, base64.size()), base64.end(), '=');
  return static_cast<std::size_t>(n) - padding;
}

class RealtimeTranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Bounds how long a turn waits for its transcript; tests that expect this timeout lower it
    // further.
    config_ = config_.with([](DictationConfig& c) { c.final_timeout = 3.0; });
  }

  // Builds and starts a session on the fixture's provider, microphone and recorder. The script
  // goes in first because start() begins connecting at once. `mic_` and `config_` are read here,
  // so a test that wants others must replace them before this call.
  void make(FakeProviderScript script = {}, RealtimeTimings timings = fast_timings()) {
    provider_.set_script(std::move(script));
    SessionRequest params;
    params.api_key = " sk-test-key\n";  // sent trimmed
    params.config = config_;
    params.callbacks.on_status = [this](StatusState s, const std::string& m, FailureReason r) {
      rec_.status(s, m, r);
    };
    params.callbacks.on_final = [this](const std::string& text) { rec_.final_text(text); };
    params.callbacks.on_partial = [this](const std::string& text) { rec_.partial(text); };
    params.callbacks.on_level = [this](double level) { rec_.level(level); };
    RealtimeTranscriberPorts ports;
    ports.audio_input = mic_;
    ports.realtime_url = [this](const DictationConfig&) { return provider_.url(); };
    ports.timings = timings;
    session_ = std::make_unique<RealtimeTranscriber>(std::move(params), std::move(ports));
    session_->start();
  }

  void start_ready(FakeProviderScript script = {}) {
    make(std::move(script));
    ASSERT_TRUE(rec_.wait_for(kReady));
  }

  // A held turn of `blocks` blocks, released.
  void dictate(int blocks) {
    // The predicate tells the session whether the key is still held while it waits for readiness.
    // When start_turn() returns on a ready session, the microphone is already open, so blocks can
    // be played without waiting.
    session_->start_turn([] { return true; });
    ASSERT_TRUE(mic_->streaming());
    EXPECT_EQ(mic_->play_blocks(blocks, kBlock), blocks);
    session_->stop_turn();
  }

  // Counts over all the frames the provider has kept, including those of earlier sessions in the
  // same test. Tests that loop over cases compare with a count taken before.
  std::size_t frames_of(const std::string& type) const {
    auto types = provider_.frame_types();
    return static_cast<std::size_t>(std::count(types.begin(), types.end(), type));
  }

  FakeProvider provider_{FakeProvider::Transport::tls};
  std::shared_ptr<MemoryAudioInput> mic_ = std::make_shared<MemoryAudioInput>();
  Recorder rec_;
  DictationConfig config_;
  // Declared last and so destroyed first: the callbacks and ports of the session refer to the
  // recorder, the microphone and the provider above.
  std::unique_ptr<RealtimeTranscriber> session_;
};

TEST_F(RealtimeTranscriberTest, TurnStreamsAudioCommitsAndDeliversTheTranscript) {
  FakeProviderScript script;
  script.deltas = {"number one", " milk"};
  script.transcript = "Number one milk number two eggs";
  start_ready(script);
  dictate(5);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));

  // As the provider wrote it: formatting the spoken list is the controller's part.
  EXPECT_EQ(rec_.finals(), std::vector<std::string>{*script.transcript});
  // Each partial is the whole live text so far, not the single delta.
  EXPECT_EQ(rec_.partials(), (std::vector<std::string>{"number one", "number one milk"}));
  EXPECT_EQ(provider_.authorization_headers(), std::vector<std::string>{"Bearer sk-test-key"});
  auto frames = provider_.frames();
  // One session.update, five appends and one commit.
  ASSERT_EQ(frames.size(), 7u);
  EXPECT_EQ(frames.front().text, session_update_text(config_));
  std::size_t audio_bytes = 0;
  for (std::size_t i = 1; i < 6; ++i) {
    ASSERT_EQ(frames[i].type(), "input_audio_buffer.append");
    audio_bytes += decoded_size(frames[i].json["audio"].get<std::string>());
  }
  // 5 blocks * 960 samples * 2 bytes = 9600 bytes, so nothing was lost or sent twice.
  EXPECT_EQ(audio_bytes, 5u * kBlock * 2);
  EXPECT_EQ(frames.back().text, R"({"type":"input_audio_buffer.commit"})");

  auto turn = rec_.after(kReady);
  // A delivered turn reports nothing after "finishing"; there is no second "ready" to wait for,
  // which is why the test waits for the final text.
  EXPECT_EQ(turn, (std::vector<Status>{kListening, kFinishing}));
  ASSERT_EQ(rec_.levels().size(), 5u);
  // The blocks have a level of 1000 out of 32768, which is multiplied by 6: about 0.183.
  EXPECT_NEAR(rec_.levels()[0], 1000.0 / 32768.0 * 6.0, 1e-9);
  EXPECT_FALSE(mic_->streaming());
  EXPECT_EQ(mic_->close_count(), 1);
}

TEST_F(RealtimeTranscriberTest, TurnsUnderAHundredMillisecondsEndEmptyWithoutCommit) {
  start_ready();
  dictate(2);  // 80 ms
  // The second "ready" marks the end of the turn. The audio itself has already been streamed by
  // then or soon will be; only the commit is held back.
  ASSERT_TRUE(rec_.wait_for(kReady, 2));
  EXPECT_TRUE(
      FakeProvider::wait_until([&] { return frames_of("input_audio_buffer.append") == 2; }));
  EXPECT_EQ(frames_of("input_audio_buffer.commit"), 0u);
  EXPECT_TRUE(rec_.finals().empty());
}

TEST_F(RealtimeTranscriberTest, EmptyCommitErrorEndsTheTurnQuietly) {
  FakeProviderScript script;
  // Four blocks are 160 ms, enough for the session to send its commit. The provider then calls the
  // buffer empty, and that one code is taken as a turn without speech, not as a failure.
  script.commit_error = {{"type", "invalid_request_error"},
                         {"code", "input_audio_buffer_commit_empty"},
                         {"message", "buffer too small"}};
  start_ready(script);
  dictate(4);
  ASSERT_TRUE(rec_.wait_for(kReady, 2));
  EXPECT_EQ(frames_of("input_audio_buffer.commit"), 1u);
  for (const auto& status : rec_.statuses()) EXPECT_NE(status.first, "error");
}

TEST_F(RealtimeTranscriberTest, CompletedEventsMatchTheAcknowledgedCommit) {
  struct Case {
    const char* name;
    bool acknowledge;
    std::optional<std::string> completed_item;
    bool delivered;
  };
  // Until the provider acknowledges a commit, the session does not know the item's id and accepts
  // any completed event. Afterwards only the acknowledged item counts, so the second case runs
  // into the time limit.
  const Case cases[] = {
      {"same item", true, std::nullopt, true},
      {"other item after acknowledgement", true, "item_elsewhere", false},
      {"any item before acknowledgement", false, "item_elsewhere", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One second keeps the case that must time out short.
    config_ = config_.with([](DictationConfig& cfg) { cfg.final_timeout = 1.0; });
    FakeProviderScript script;
    script.acknowledge_commits = c.acknowledge;
    script.completed_item_id = c.completed_item;
    start_ready(script);
    dictate(4);
    const Status timed_out{"error", "Timed out waiting for the final transcript."};
    // Waits for either outcome, so that a wrong one fails at the checks below and not by running
    // out of time here.
    ASSERT_TRUE(FakeProvider::wait_until(
        [&] { return !rec_.finals().empty() || rec_.count(timed_out) > 0; }));
    EXPECT_EQ(rec_.finals().size(), c.delivered ? 1u : 0u);
    EXPECT_EQ(rec_.count(timed_out), c.delivered ? 0u : 1u);
    // The session goes first so that none of its reports can reach the cleared recorder. The other
    // tests that loop over cases use the same order.
    session_.reset();
    rec_.clear();
  }
}

TEST_F(RealtimeTranscriberTest, LateTranscriptOfATimedOutTurnIsNotTheNextTurns) {
  config_ = config_.with([](DictationConfig& cfg) { cfg.final_timeout = 1.0; });
  FakeProviderScript silent;
  // Without a transcript the provider takes the commit but sends no completed event.
  silent.transcript = std::nullopt;
  start_ready(silent);
  dictate(4);
  ASSERT_TRUE(rec_.wait_for({"error", "Timed out waiting for the final transcript."}));

  // Swapped while the connection stays up; the second turn gets the default transcript, "hello
  // world".
  provider_.set_script({});
  session_->start_turn([] { return true; });
  ASSERT_TRUE(mic_->streaming());
  mic_->play_blocks(3, kBlock);
  // The first turn's answer arrives now; a delta after it shows it has been handled.
  provider_.send_event({{"type", "conversation.item.input_audio_transcription.completed"},
                        {"item_id", "item_1"},
                        {"transcript", "too late"}});
  provider_.send_event({{"type", "conversation.item.input_audio_transcription.delta"},
                        {"item_id", "item_2"},
                        {"delta", "still here"}});
  // Events of one connection are handled in order. Once the delta shows, the stale transcript has
  // been dealt with, and a missing final text means it was ignored, not that it is still under
  // way.
  ASSERT_TRUE(
      FakeProvider::wait_until([&] { return !rec_.partials().empty() || !rec_.finals().empty(); }));
  EXPECT_TRUE(rec_.finals().empty());
  EXPECT_TRUE(mic_->streaming());

  // Together with the three blocks before, the turn holds 200 ms, enough for a commit.
  mic_->play_blocks(2, kBlock);
  session_->stop_turn();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
  EXPECT_EQ(rec_.finals(), std::vector<std::string>{"hello world"});
  EXPECT_FALSE(mic_->streaming());
}

TEST_F(RealtimeTranscriberTest, ProviderErrorEventDoesNotOutliveItsMoment) {
  const Status quiet{"connecting", "Disconnected; reconnecting\u2026"};
  // The connection ends after the error in two ways: closed by the provider with an ordinary code,
  // or replaced at the session's own request. Neither may be blamed on the earlier error.
  for (bool by_refresh : {false, true}) {
    SCOPED_TRACE(by_refresh ? "refresh" : "close 1001");
    start_ready();
    provider_.send_event(
        {{"type", "error"}, {"error", {{"type", "server_error"}, {"message", "Hiccup."}}}});
    ASSERT_TRUE(rec_.wait_for({"error", "[server_error] Hiccup."}));
    if (by_refresh)
      EXPECT_TRUE(session_->refresh_connection());
    else
      provider_.close_connections(1001, "session limit");
    ASSERT_TRUE(rec_.wait_for(kReady, 2));
    // Exactly one quiet reconnect, and no message with "retrying", which would mean that the old
    // error had been taken as the reason for the new connection.
    EXPECT_EQ(rec_.count(quiet), 1u);
    for (const auto& status : rec_.statuses())
      EXPECT_EQ(status.second.find("retrying"), std::string::npos) << status.second;

    // The next turn delivers as usual.
    provider_.set_script({});
    dictate(4);
    ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
    session_.reset();
    rec_.clear();
  }
}

// Frames that are not events we know are passed over: not JSON, not an object, or nested so
// deep that walking them would exhaust the stack. The session goes on as before.
TEST_F(RealtimeTranscriberTest, HostileFramesArePassedOver) {
  start_ready();
  const std::string deep =
      R"({"type":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  const std::string deep_error =
      R"({"type":"error","error":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Broken JSON and a bare number come along with the two deep ones. All four reach the session
  // before the answer to the turn on the same connection, so a delivered transcript proves that it
  // got past them.
  for (const std::string& frame : {deep, deep_error, std::string("[1,2"), std::string("42")})
    provider_.send_text(frame);
  dictate(4);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
  EXPECT_EQ(rec_.finals(), std::vector<std::string>{"hello world"});
  for (const auto& status : rec_.statuses()) EXPECT_NE(status.first, "error") << status.second;
}

// A provider pouring out deltas cannot make a turn hold more live text than the cap; deltas
// past it are dropped whole and the final transcript still arrives.
TEST_F(RealtimeTranscriberTest, LiveTextStopsGrowingAtItsCap) {
  FakeProviderScript script;
  // A third of the cap plus one byte: two of these fit and a third would exceed it, whatever the
  // remainder of the division.
  const std::string big(MAX_PARTIAL_BYTES / 3 + 1, 'x');
  // The last delta is two bytes in UTF-8 and still fits after the third was dropped. Passing over
  // one delta therefore does not end the live text, and a dropped one is not cut to fill the
  // space.
  script.deltas = {big, big, big, "é"};
  script.transcript = "the final words";
  start_ready(script);
  dictate(4);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
  EXPECT_EQ(rec_.finals(), std::vector<std::string>{"the final words"});
  auto partials = rec_.partials();
  ASSERT_EQ(partials.size(), 3u);  // the third big delta would pass the cap
  EXPECT_EQ(partials.back().size(), 2 * big.size() + std::string("é").size());
  EXPECT_LE(partials.back().size(), MAX_PARTIAL_BYTES);
}

TEST_F(RealtimeTranscriberTest, ListeningMessagesFollowTheModelAndTheLock) {
  struct Case {
    bool live;
    bool locked;
    std::string message;
  };
  // The model decides between "Listening" and "Listening live". The lock decides how the turn
  // ends, by releasing the key or by pressing Fn.
  const Case cases[] = {
      {false, false, "Listening\u2026 release the key to transcribe and paste"},
      {true, false, "Listening live\u2026 release the key to paste"},
      {false, true, "Listening\u2026 press Fn to transcribe and paste"},
      {true, true, "Listening live\u2026 press Fn to paste"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    config_ = config_.with([&](DictationConfig& cfg) {
      cfg.model = std::string(c.live ? LIVE_TRANSCRIBE_MODEL : TRANSCRIBE_MODEL);
    });
    start_ready();
    session_->start_turn([] { return true; }, c.locked);
    EXPECT_TRUE(rec_.wait_for({"listening", c.message}));
    session_.reset();
    rec_.clear();
  }
}

TEST_F(RealtimeTranscriberTest, ProviderErrorAbortsTheActiveTurn) {
  start_ready();
  session_->start_turn([] { return true; });
  ASSERT_TRUE(mic_->streaming());
  mic_->play_blocks(2, kBlock);
  provider_.send_event(
      {{"type", "error"}, {"error", {{"type", "server_error"}, {"message", "Broken."}}}});
  // The abort has already closed the microphone, so stop_turn() finds no turn and must not report
  // "finishing".
  ASSERT_TRUE(rec_.wait_for({"error", "[server_error] Broken."}));
  EXPECT_FALSE(mic_->streaming());
  session_->stop_turn();  // nothing left to finish
  EXPECT_EQ(rec_.count(kFinishing), 0u);
  EXPECT_TRUE(rec_.finals().empty());
}

TEST_F(RealtimeTranscriberTest, EmptyTranscriptIsAWarning) {
  // A transcript of white space alone counts as empty: the user gets a warning and nothing is
  // passed on as final text.
  for (const char* transcript : {"", " \n\t "}) {
    SCOPED_TRACE(::testing::PrintToString(transcript));
    FakeProviderScript script;
    script.transcript = transcript;
    start_ready(script);
    dictate(4);
    ASSERT_TRUE(rec_.wait_for({"warning", "No speech was detected."}));
    EXPECT_TRUE(rec_.finals().empty());
    session_.reset();
    rec_.clear();
  }
}

TEST_F(RealtimeTranscriberTest, ProviderErrorEventsAreFormatted) {
  start_ready();
  provider_.send_event({{"type", "error"},
                        {"error",
                         {{"type", "invalid_request_error"},
                          {"code", "bad_value"},
                          {"message", "Audio format is wrong."}}}});
  EXPECT_TRUE(
      rec_.wait_for({"error", "[invalid_request_error, bad_value] Audio format is wrong."}));
}

TEST(ProviderErrorFormat, QualifiersInOrder) {
  struct Case {
    std::string type, code, param, message, expected;
  };
  // Type, code and parameter appear in that order and empty ones are left out; with none at all
  // the brackets go too. An empty message is replaced by a general one.
  const Case cases[] = {
      {"invalid_request_error", "bad", "", "Nope.", "[invalid_request_error, bad] Nope."},
      {"server_error", "oops", "session.audio", "Broken.",
       "[server_error, oops, session.audio] Broken."},
      {"", "", "", "Bare message.", "Bare message."},
      {"server_error", "", "", "", "[server_error] Unknown Realtime API error"},
      {"", "", "", "", "Unknown Realtime API error"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::format_provider_error(c.type, c.code, c.param, c.message), c.expected);
}

TEST(ConnectionErrorMessage, FirstMatchingRuleWins) {
  const std::string auth =
      "Cannot authenticate with the transcription provider. Check your provider credentials.";
  const std::string quota = "The transcription provider's usage limit has been reached.";
  const std::string limited = "The transcription provider is temporarily limiting requests.";
  const std::string down = "The transcription provider is temporarily unavailable.";
  const std::string rejected = "The transcription provider rejected the connection request.";
  const std::string other = "Cannot connect to the transcription provider.";
  struct Case {
    std::string detail;
    std::optional<int> status;
    std::string expected;
  };
  // The order of the rules shows where two could match: a wrong key beats a rate limit in the same
  // text, and an exceeded quota beats status 429. Text is compared without regard to case. Without
  // a status, "502" in the text is enough to count as unavailable, while an unlisted status such
  // as 418 gets the general message.
  const Case cases[] = {
      {"Handshake status 401 Unauthorized", 401, auth},
      {"", 403, auth},
      {"Error: INVALID API KEY given", std::nullopt, auth},
      {"incorrect api key provided; rate limit", std::nullopt, auth},
      {"Insufficient_Quota for this account", std::nullopt, quota},
      {"quota exceeded", 429, quota},
      {"", 429, limited},
      {"Rate limit reached", std::nullopt, limited},
      {"", 503, down},
      {"502 Bad Gateway", std::nullopt, down},
      {"", 599, down},
      {"", 404, rejected},
      {"", 422, rejected},
      {"", 418, other},
      {"Connection refused", std::nullopt, other},
  };
  for (const Case& c : cases)
    EXPECT_EQ(detail::transcription_connection_error_message(c.detail, c.status), c.expected)
        << c.detail << " / " << c.status.value_or(0);
}

TEST_F(RealtimeTranscriberTest, HandshakeRefusalsMapToMessagesAndRetry) {
  struct Case {
    int status;
    std::string message;
    std::optional<std::string> body = std::nullopt;
  };
  // Status 429 appears twice because only the body tells a temporary limit from a used-up quota.
  const Case cases[] = {
      {401,
       "Cannot authenticate with the transcription provider. Check your provider credentials."},
      {429, "The transcription provider is temporarily limiting requests."},
      {429, "The transcription provider's usage limit has been reached.",
       R"({"error":{"type":"insufficient_quota","code":"insufficient_quota",)"
       R"("message":"You exceeded your current quota."}})"},
      {503, "The transcription provider is temporarily unavailable."},
      {404, "The transcription provider rejected the connection request."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    FakeProviderScript script;
    script.refuse_status = c.status;
    if (c.body) script.refuse_body = *c.body;
    // The provider is shared by all cases, so its count goes on rising; two more than before means
    // the refused attempt and at least one retry.
    int before = provider_.handshake_count();
    make(script);
    ASSERT_TRUE(rec_.wait_for({"error", c.message + " \u2014 retrying in 5 seconds"}));
    // It keeps trying.
    EXPECT_TRUE(
        FakeProvider::wait_until([&] { return provider_.handshake_count() >= before + 2; }));
    session_.reset();
    rec_.clear();
  }
}

TEST_F(RealtimeTranscriberTest, ServerCloseCodesDecideBetweenErrorAndQuietReconnect) {
  const std::string down = "The transcription provider is temporarily unavailable.";
  const std::string other = "Cannot connect to the transcription provider.";
  const Status quiet{"connecting", "Disconnected; reconnecting\u2026"};
  struct Case {
    int code;
    std::optional<std::string> error;  // none: a quiet reconnect
    bool then_drop = false;            // the socket closes right after the close frame
  };
  // 1000 and 1001 are ordinary endings and lead to a quiet reconnect. 1011, 1012 and 1014 report a
  // provider in trouble, and the other codes get the general message. Dropping the socket right
  // after the close frame must not change the verdict.
  const Case cases[] = {
      {1000, std::nullopt},
      {1001, std::nullopt},
      {1011, down},
      {1012, down},
      {1014, down},
      {1008, other},
      {4000, other},
      {1001, std::nullopt, true},
      {1012, down, true},
      {4000, other, true},
      // Codes the WebSocket library refuses to read: unknown, so not "temporarily unavailable".
      {1005, other, true},
      {1015, other, true},
      {999, other, true},
      {2000, other, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.then_drop ? " then drop" : ""));
    start_ready();
    int connections = provider_.connection_count();
    if (c.then_drop)
      provider_.close_then_drop_connections(c.code, "bye");
    else
      provider_.close_connections(c.code, "bye");
    if (c.error) {
      ASSERT_TRUE(rec_.wait_for({"error", *c.error + " \u2014 retrying in 5 seconds"}));
      // An error takes the place of the quiet message; the two are not both reported for one
      // close.
      EXPECT_EQ(rec_.count(quiet), 0u);
    } else {
      ASSERT_TRUE(rec_.wait_for(quiet));
      for (const auto& status : rec_.statuses()) EXPECT_NE(status.first, "error");
    }
    // Either way a new connection is configured and the session is ready again.
    ASSERT_TRUE(rec_.wait_for(kReady, 2));
    // One close leads to one new connection, not to several competing attempts.
    EXPECT_EQ(provider_.connection_count(), connections + 1);
    session_.reset();
    rec_.clear();
  }
}

TEST_F(RealtimeTranscriberTest, ReleasingWhileReconnectingEndsTheStartSilently) {
  FakeProviderScript script;
  script.answer_session_update = false;  // never ready
  make(script);
  ASSERT_TRUE(rec_.wait_for({"connecting", "Connected; configuring transcription\u2026"}));
  int polls = 0;
  // Held for two polls and released on the third. The start must give up then, long before its 600
  // ms are over, and without an error, because the user has already let go.
  session_->start_turn([&] { return ++polls < 3; });
  auto after = rec_.after({"connecting", "Reconnecting\u2026"});
  // The size is printed if anything was reported after "Reconnecting".
  EXPECT_TRUE(after.empty()) << after.size();
  EXPECT_EQ(mic_->open_count(), 0);

  // Held for the whole wait: the error, and still no microphone.
  session_->start_turn([] { return true; });
  EXPECT_TRUE(
      contains(rec_.statuses(), {"error", "Cannot connect to the transcription provider."}));
  EXPECT_EQ(mic_->open_count(), 0);
}

// While a start waits for a connection that keeps failing, the failures are part of the
// wait ("connecting", so the capsule keeps preparing); the start's own error ends it.
TEST_F(RealtimeTranscriberTest, ConnectionFailuresDuringAStartsWaitKeepItConnecting) {
  FakeProviderScript script;
  script.refuse_status = 503;
  make(script);
  // Makes sure that the connection is already failing when the start begins to wait.
  ASSERT_TRUE(FakeProvider::wait_until([&] { return provider_.handshake_count() >= 1; }));
  session_->start_turn([] { return true; });
  auto during = rec_.after({"connecting", "Reconnecting\u2026"});
  // At least one failed attempt during the wait, plus the error that ends it. With retries every
  // 40 ms there is room for many within 600 ms.
  ASSERT_GE(during.size(), 2u);
  EXPECT_GE(provider_.handshake_count(), 2);  // it kept trying meanwhile
  // Stops one short of the end, since the last status is the start's own error.
  for (std::size_t i = 0; i + 1 < during.size(); ++i)
    EXPECT_EQ(during[i].first, "connecting") << during[i].second;
  EXPECT_EQ(during.back().first, "error");
  EXPECT_EQ(mic_->open_count(), 0);
  // Outside a start the same failures are errors again.
  const std::size_t seen = rec_.statuses().size();
  // Looks only at reports from index `seen` on, so that errors from before the start cannot
  // satisfy the check.
  EXPECT_TRUE(FakeProvider::wait_until([&] {
    auto all = rec_.statuses();
    for (std::size_t i = seen; i < all.size(); ++i)
      if (all[i].first == "error" && all[i].second.find("retrying") != std::string::npos)
        return true;
    return false;
  })) << ::testing::PrintToString(rec_.statuses());
}

// A provider that takes the session.update and never confirms it: past the deadline the
// session gives up on that connection and tries again after the usual wait.
TEST_F(RealtimeTranscriberTest, AnUnconfirmedSessionIsClosedAndTriedAgain) {
  FakeProviderScript script;
  script.answer_session_update = false;
  RealtimeTimings timings = fast_timings();
  // How long the session waits for its configuration to be confirmed before it gives up on the
  // connection.
  timings.configure_wait = 150ms;
  make(script, timings);
  ASSERT_TRUE(rec_.wait_for(
      {"error",
       "The transcription provider did not become ready in time. \u2014 retrying in 5 "
       "seconds"}))
      << ::testing::PrintToString(rec_.statuses());
  EXPECT_TRUE(FakeProvider::wait_until([&] { return provider_.connection_count() >= 2; }));
  EXPECT_EQ(rec_.count(kReady), 0u);
}

TEST_F(RealtimeTranscriberTest, SecondStartWhileFinishingIsBusy) {
  FakeProviderScript script;
  script.transcript.reset();  // the first turn stays in Finishing
  start_ready(script);
  dictate(4);
  // The commit shows that the first turn has been sent and now waits for its answer.
  ASSERT_TRUE(
      FakeProvider::wait_until([&] { return frames_of("input_audio_buffer.commit") == 1; }));
  session_->start_turn([] { return true; });
  // Read without waiting: "busy" is reported before start_turn() returns. The open count of 1
  // shows that the refused start did not touch the microphone.
  EXPECT_EQ(rec_.statuses().back(), Status("busy", "Still finishing the previous dictation\u2026"));
  EXPECT_EQ(mic_->open_count(), 1);
  // The first turn is untouched and can still complete.
  provider_.send_event({{"type", "conversation.item.input_audio_transcription.completed"},
                        {"item_id", "item_1"},
                        {"transcript", "late but fine"}});
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
  EXPECT_EQ(rec_.finals(), std::vector<std::string>{"late but fine"});
}

TEST_F(RealtimeTranscriberTest, ConfigurationChangeReconnectsOnlyAfterTheTurn) {
  FakeProviderScript script;
  script.transcript.reset();
  start_ready(script);
  session_->start_turn([] { return true; });
  DictationConfig changed = config_.with([](DictationConfig& c) { c.keywords = {"Sonavel"}; });
  // False means that the change is stored but the reconnect has to wait. A reconnect now would
  // lose the audio of the turn.
  EXPECT_FALSE(session_->update_config(changed));  // deferred
  mic_->play_blocks(4, kBlock);
  session_->stop_turn();
  ASSERT_TRUE(
      FakeProvider::wait_until([&] { return frames_of("input_audio_buffer.commit") == 1; }));
  // Releasing the key is not the end of the turn: the transcript must arrive on the same
  // connection, so it stays until then.
  EXPECT_EQ(provider_.connection_count(), 1);
  provider_.send_event({{"type", "conversation.item.input_audio_transcription.completed"},
                        {"item_id", "item_1"},
                        {"transcript", "done"}});
  ASSERT_TRUE(rec_.wait_for(kReady, 2));
  EXPECT_EQ(provider_.connection_count(), 2);
  // The new connection is configured with the changed settings, not with those the session was
  // created with.
  EXPECT_EQ(provider_.frames().back().text, session_update_text(changed));

  // Idle: at once.
  EXPECT_TRUE(session_->refresh_connection());
  ASSERT_TRUE(rec_.wait_for(kReady, 3));
  EXPECT_EQ(provider_.connection_count(), 3);
}

TEST_F(RealtimeTranscriberTest, ReplacedKeyIsUsedFromTheNextConnection) {
  start_ready();
  session_->set_api_key("sk-replaced");
  // Setting the key leaves the open connection alone; the header is sent only with a handshake, so
  // a new connection is needed for it to take effect.
  EXPECT_TRUE(session_->refresh_connection());
  ASSERT_TRUE(rec_.wait_for(kReady, 2));
  EXPECT_EQ(provider_.authorization_headers(),
            (std::vector<std::string>{"Bearer sk-test-key", "Bearer sk-replaced"}));
}

TEST_F(RealtimeTranscriberTest, MicrophoneFailuresAbortTheTurn) {
  struct Case {
    std::optional<std::string> error;
    bool nothing;
    std::string message;
  };
  // Opening can fail in two ways, by throwing or by returning no stream, and both end in the same
  // kind of message.
  const Case cases[] = {
      {"Device unavailable", false, "Could not start the microphone: Device unavailable"},
      {std::nullopt, true, "Could not start the microphone: Microphone is not available."},
  };
  start_ready();
  for (const Case& c : cases) {
    mic_->set_open_error(c.error);
    mic_->set_open_returns_nothing(c.nothing);
    session_->start_turn([] { return true; });
    // The failure is reported before start_turn() returns, so no wait is needed. Both cases use
    // one session, which shows that a failed start leaves it fit for the next.
    EXPECT_EQ(rec_.statuses().back(), Status("error", c.message));
    EXPECT_EQ(rec_.last_reason(), FailureReason::microphone_unavailable);
  }
  // The next turn works again.
  mic_->set_open_error(std::nullopt);
  mic_->set_open_returns_nothing(false);
  dictate(4);
  EXPECT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
}

TEST_F(RealtimeTranscriberTest, AudioFlagsWarnAndNativeRatesAreConverted) {
  // Replaced before start_ready(), which hands the microphone to the session. The device's own
  // rate of 48000 gives 40 ms blocks of 1920 samples.
  mic_ = std::make_shared<MemoryAudioInput>(48000.0);
  start_ready();
  session_->start_turn([] { return true; });
  ASSERT_TRUE(mic_->last_params());
  EXPECT_EQ(mic_->last_params()->sample_rate, 48000);
  EXPECT_EQ(mic_->last_params()->block_size, 1920);
  AudioInputStatus overflow;
  overflow.input_overflow = true;
  // Only the first block carries the flag, and its samples are sent like the others.
  mic_->play(std::vector<std::int16_t>(1920, 500), overflow);
  mic_->play_blocks(3, 1920);
  session_->stop_turn();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return !rec_.finals().empty(); }));
  const Status warning{"warning", "Microphone warning: input overflow"};
  ASSERT_TRUE(rec_.wait_for(warning));
  // Not from the audio thread (here the test's own), which must not do I/O.
  EXPECT_NE(rec_.thread_of(warning), std::this_thread::get_id());
  std::size_t audio_bytes = 0;
  for (const auto& frame : provider_.frames())
    if (frame.type() == "input_audio_buffer.append")
      audio_bytes += decoded_size(frame.json["audio"].get<std::string>());
  // Four blocks of 1920 samples become 960 each, so 7680 bytes in all.
  EXPECT_EQ(audio_bytes, 4u * 960 * 2);  // halved to 24 kHz
}

TEST_F(RealtimeTranscriberTest, ConnectionDropDuringATurnAbortsIt) {
  // The error's own full stop gives way to the request to dictate again.
  const std::pair<int, const char*> cases[] = {
      {1000, "The connection dropped; please dictate that again."},
      {1011, "The transcription provider is temporarily unavailable; please dictate that again."},
  };
  for (const auto& [code, message] : cases) {
    SCOPED_TRACE(code);
    // Frames of the earlier case are still counted, so the wait below looks for two more than
    // this.
    std::size_t sent = frames_of("input_audio_buffer.append");
    start_ready();
    session_->start_turn([] { return true; });
    mic_->play_blocks(2, kBlock);
    // Both blocks must have reached the provider before it closes, so the drop falls in the middle
    // of a turn that is sending audio.
    ASSERT_TRUE(FakeProvider::wait_until(
        [&] { return frames_of("input_audio_buffer.append") == sent + 2; }));
    provider_.close_connections(code);
    EXPECT_TRUE(rec_.wait_for({"error", message})) << ::testing::PrintToString(rec_.statuses());
    EXPECT_FALSE(mic_->streaming());
    ASSERT_TRUE(rec_.wait_for(kReady, 2));
    session_.reset();
    rec_.clear();
    // A new microphone for the next case; the session that held the old one is gone.
    mic_ = std::make_shared<MemoryAudioInput>();
  }
}

// A provider that stops answering keep-alive pings is taken for gone: the session reports the
// failure and connects again.
TEST_F(RealtimeTranscriberTest, UnansweredPingsEndTheConnectionAndItComesBack) {
  FakeProviderScript script;
  script.answer_pings = false;
  RealtimeTimings timings = fast_timings();
  // A ping goes out every 50 ms, and an answer missing for 100 ms ends the connection.
  timings.ping_interval = 50ms;
  timings.pong_timeout = 100ms;
  make(script, timings);
  ASSERT_TRUE(rec_.wait_for(kReady));
  // The second "ready" shows that a missing answer does not end the session. The new connection is
  // just as silent, so it may fail in turn, which is why the handshakes are only checked for a
  // minimum.
  ASSERT_TRUE(rec_.wait_for(kReady, 2)) << ::testing::PrintToString(rec_.statuses());
  const auto between = rec_.after(kReady);
  EXPECT_TRUE(std::any_of(between.begin(), between.end(), [](const Status& s) {
    return s.first == "error";
  })) << ::testing::PrintToString(rec_.statuses());
  EXPECT_GE(provider_.handshake_count(), 2);
}

TEST_F(RealtimeTranscriberTest, ShutdownDuringAnUnansweredHandshakeReturns) {
  FakeProviderScript script;
  // The provider accepts the connection but leaves the upgrade request without an answer, so the
  // session's thread is stuck in the handshake.
  script.answer_upgrade = false;
  make(script);
  ASSERT_TRUE(FakeProvider::wait_until([&] { return provider_.handshake_count() == 1; }));
  std::atomic<bool> done{false};
  // On a thread of its own, so that the test can put a limit on a call that might block.
  std::thread closer([&] {
    session_->shutdown();
    done = true;
  });
  // Well inside the 30 s handshake limit: shutdown abandons the attempt.
  EXPECT_TRUE(FakeProvider::wait_until([&] { return done.load(); }));
  closer.join();
  // Still one: the abandoned attempt was not followed by a retry.
  EXPECT_EQ(provider_.handshake_count(), 1);
}

TEST_F(RealtimeTranscriberTest, ShutdownStopsReconnects) {
  start_ready();
  session_->shutdown();
  // False because a session that has been shut down takes no further requests to connect.
  EXPECT_FALSE(session_->refresh_connection());
  int handshakes = provider_.handshake_count();
  provider_.close_connections(1000);
  std::this_thread::sleep_for(100ms);  // several reconnect delays
  EXPECT_EQ(provider_.handshake_count(), handshakes);
  auto statuses = rec_.statuses();
  session_.reset();
  // The destructor after an explicit shutdown() has nothing more to stop and must stay silent.
  EXPECT_EQ(rec_.statuses(), statuses);  // nothing reported after shutdown
}

}  // namespace
}  // namespace sonavel

namespace sonavel {
namespace {

// A connection that configures at once and whose sends from other threads can be held up,
// standing in for a provider that stops taking audio.
class StalledConnection : public WebSocketClient {
 public:
  // Held by the test as well as by each connection, because the session owns the connections and
  // may replace them. Its mutex also guards `open_` and `closed_`, and `changed` is signalled when
  // either a hold or the connection ends.
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool hold_sends = true;
    std::string refuse;  // sends of frames holding this text fail
    int appends = 0;
  };
  StalledConnection(WebSocketHandlers handlers, std::shared_ptr<Shared> shared)
      : handlers_(std::move(handlers)), shared_(std::move(shared)) {}

  void run() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      open_ = true;
    }
    // The handlers are called without the lock. They may call send_text() or is_open() from
    // inside, which take it themselves.
    handlers_.on_open();
    handlers_.on_message(R"({"type":"session.updated"})");
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // run() lasts as long as the connection, so it returns only after close(). If close() came
    // first, the condition already holds and there is no wait.
    shared_->changed.wait(lock, [&] { return closed_; });
    open_ = false;
    lock.unlock();
    handlers_.on_close(1000, "");
  }
  void send_text(const std::string& text) override {
    std::unique_lock<std::mutex> lock(shared_->mutex);
    // The configuration passes even while sends are held; otherwise the session could not become
    // ready and no turn would start.
    if (text.find("session.update") != std::string::npos) return;
    // A held send must also wake up on close(), or a session shutting down would wait for its
    // sender for ever. The closed state is checked first, so such a send fails and does not count
    // as sent.
    shared_->changed.wait(lock, [&] { return closed_ || !shared_->hold_sends; });
    if (closed_) throw WebSocketSendError("Connection is already closed.");
    if (!shared_->refuse.empty() && text.find(shared_->refuse) != std::string::npos)
      throw WebSocketSendError("refused by the test");
    if (text.find("input_audio_buffer.append") != std::string::npos) shared_->appends++;
  }
  bool is_open() const override {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return open_;
  }
  // The flag is set under the lock, so a thread about to wait cannot miss the signal. It wakes
  // both run() and a held send, hence notify_all().
  void close() override {
    {
      std::lock_guard<std::mutex> lock(shared_->mutex);
      closed_ = true;
    }
    shared_->changed.notify_all();
  }

 private:
  WebSocketHandlers handlers_;
  std::shared_ptr<Shared> shared_;
  bool open_ = false;
  bool closed_ = false;
};

// A session over a StalledConnection, its statuses recorded in `rec`.
SessionRequest stalled_session_request(Recorder& rec, std::optional<double> final_timeout = {}) {
  SessionRequest params;
  // Left at its default when no value is given.
  if (final_timeout) params.config.final_timeout = *final_timeout;
  params.callbacks.on_status = [&rec](StatusState s, const std::string& m, FailureReason r) {
    rec.status(s, m, r);
  };
  return params;
}

RealtimeTranscriberPorts stalled_session_ports(std::shared_ptr<MemoryAudioInput> mic,
                                               std::shared_ptr<StalledConnection::Shared> shared) {
  RealtimeTranscriberPorts ports;
  ports.audio_input = std::move(mic);
  // The factory below ignores the options, so this address is not contacted.
  ports.realtime_url = [](const DictationConfig&) { return std::string("ws://unused"); };
  // Each connection the session makes is new, but all of them obey the same switches.
  ports.websocket_factory = [shared](const WebSocketOptions&, WebSocketHandlers handlers) {
    return std::make_unique<StalledConnection>(std::move(handlers), shared);
  };
  ports.timings = fast_timings();
  return ports;
}

TEST(RealtimeTranscriberStalled, AudioThatCannotBeSentEndsTheTurn) {
  struct Case {
    const char* name;
    int blocks;
    bool release;
    std::string message;
  };
  // The first case overflows at block 252, since 1 + 250 = 251 find a place; 260 leaves a margin.
  // The key stays down, so the abort comes from the playing itself. In the second case all three
  // blocks fit, and the time limit after release ends the turn.
  const Case cases[] = {
      // One block waits in the sender, 250 fill the queue, the next overflows.
      {"queue overflow", 260, false, "Audio buffering fell behind; please dictate that again."},
      {"stalled at release", 3, true, "Timed out while sending microphone audio."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto shared = std::make_shared<StalledConnection::Shared>();
    auto mic = std::make_shared<MemoryAudioInput>();
    Recorder rec;
    // 0.2 s for finishing, so the stalled release ends soon.
    RealtimeTranscriber session(stalled_session_request(rec, 0.2),
                                stalled_session_ports(mic, shared));
    session.start();
    ASSERT_TRUE(rec.wait_for(kReady));
    session.start_turn([] { return true; });
    mic->play_blocks(c.blocks, kBlock);
    if (c.release) session.stop_turn();
    ASSERT_TRUE(rec.wait_for({"error", c.message}));
    EXPECT_FALSE(mic->streaming());
    {
      // Lets the held send go on, to show that audio still queued when the turn failed is not sent
      // afterwards.
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->hold_sends = false;
    }
    shared->changed.notify_all();
    session.shutdown();
    // At most the block already in hand went out; the rest was dropped with the turn.
    EXPECT_LE(shared->appends, 1);
  }
}

TEST(RealtimeTranscriberLookup, QuitDuringAStalledAddressLookupReturns) {
  // Declared before the session so that it is still there while the session is being torn down.
  testing::StalledLookup lookup;
  SessionRequest params;
  params.api_key = "sk-test";
  RealtimeTranscriberPorts ports;
  ports.audio_input = std::make_shared<MemoryAudioInput>();
  ports.realtime_url = [](const DictationConfig&) {
    return std::string("wss://dictation.invalid/v1/realtime");
  };
  ports.websocket_factory = [&lookup](const WebSocketOptions& options, WebSocketHandlers handlers) {
    WebSocketOptions stalled = options;
    // Everything but the address lookup is the usual client, so the stall hits the connection
    // attempt at its first step.
    stalled.resolve = lookup.resolver();
    return make_beast_websocket_client(stalled, std::move(handlers));
  };
  RealtimeTranscriber session(std::move(params), std::move(ports));
  session.start();
  ASSERT_TRUE(FakeProvider::wait_until([&] { return lookup.started(); }));
  std::atomic<bool> returned{false};
  std::thread quit([&] {
    session.shutdown();
    returned = true;
  });
  // The result is stored and checked only at the end. An assertion here could leave the function
  // with the lookup still blocked and the thread not joined.
  bool quit_while_stalled = FakeProvider::wait_until([&] { return returned.load(); });
  // Must come before join(): if shutdown() did wait for the lookup, joining first would hang the
  // test and not fail it.
  lookup.release();  // only now may the lookup end
  quit.join();
  EXPECT_TRUE(quit_while_stalled);
}

TEST(RealtimeTranscriberStalled, FailedSendsAbortTheTurn) {
  struct Case {
    std::string refuse;
    std::string message;
  };
  // The connection stays open in both cases; only frames holding this text fail. The first case
  // fails while audio is streaming, the second after all of it has been sent, and the wording
  // tells the two apart.
  const Case cases[] = {
      {"input_audio_buffer.append", "Could not send audio: refused by the test"},
      {"input_audio_buffer.commit", "Could not finalize audio: refused by the test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.refuse);
    auto shared = std::make_shared<StalledConnection::Shared>();
    shared->hold_sends = false;
    shared->refuse = c.refuse;
    auto mic = std::make_shared<MemoryAudioInput>();
    Recorder rec;
    RealtimeTranscriber session(stalled_session_request(rec), stalled_session_ports(mic, shared));
    session.start();
    ASSERT_TRUE(rec.wait_for(kReady));
    session.start_turn([] { return true; });
    // 160 ms of sound, enough for a commit to be attempted at release.
    mic->play_blocks(4, kBlock);
    session.stop_turn();
    ASSERT_TRUE(rec.wait_for({"error", c.message}));
    EXPECT_FALSE(mic->streaming());
    session.shutdown();
  }
}

}  // namespace
}  // namespace sonavel
