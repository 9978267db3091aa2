// Realtime events: the provider's WebSocket text frames as the session handles them. Each line
// of the input is one frame, delivered by a scripted connection to a session with a turn under
// way whose audio has been committed, the way a provider's answers arrive; the whole input is
// then also the body of a refused upgrade. Nothing may crash, a final transcript is never
// blank and comes at most once, and the live text stays within its cap.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/strings.h"
#include "fuzz_support.h"
#include "session/realtime_transcriber.h"
#include "support/memory_audio_input.h"

namespace {

using namespace sonavel;
using namespace std::chrono_literals;

// Far more frames than a turn has; the rest of a longer input is one last frame.
constexpr std::size_t kMaxFrames = 64;

struct Script {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> frames;
  std::string refusal_body;
  bool configured = false;
  bool committed = false;
  bool released = false;  // the frames may go
  bool delivered = false;
  bool closed = false;

  template <typename Predicate>
  bool wait(Predicate predicate, std::chrono::milliseconds limit = 5s) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
  bool is(bool Script::*flag) {
    std::lock_guard<std::mutex> lock(mutex);
    return this->*flag;
  }
  void set(bool Script::*flag) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      this->*flag = true;
    }
    changed.notify_all();
  }
};

// Confirms the session at once, then plays the script's frames when released.
class ScriptedConnection : public WebSocketClient {
 public:
  ScriptedConnection(WebSocketHandlers handlers, std::shared_ptr<Script> script)
      : handlers_(std::move(handlers)), script_(std::move(script)) {}

  void run() override {
    open_ = true;
    handlers_.on_open();
    handlers_.on_message(R"({"type":"session.updated"})");
    script_->set(&Script::configured);
    script_->wait([&] { return script_->released || script_->closed; });
    if (!script_->is(&Script::closed)) {
      for (const std::string& frame : script_->frames) handlers_.on_message(frame);
      handlers_.on_error({"refused", 401, script_->refusal_body});
    }
    script_->set(&Script::delivered);
    script_->wait([&] { return script_->closed; }, 60s);
    open_ = false;
    handlers_.on_close(1000, "");
  }
  void send_text(const std::string& text) override {
    if (script_->is(&Script::closed)) throw WebSocketSendError("closed");
    if (text.find("\"input_audio_buffer.commit\"") != std::string::npos)
      script_->set(&Script::committed);
  }
  bool is_open() const override { return open_; }
  void close() override { script_->set(&Script::closed); }

 private:
  WebSocketHandlers handlers_;
  std::shared_ptr<Script> script_;
  std::atomic<bool> open_{false};
};

std::vector<std::string> frames_of(std::string_view text) {
  std::vector<std::string> frames;
  while (!text.empty()) {
    std::size_t end = frames.size() + 1 < kMaxFrames ? text.find('\n') : std::string_view::npos;
    frames.emplace_back(text.substr(0, end));
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return frames;
}

RealtimeTimings quick_timings() {
  RealtimeTimings t;
  t.still_held_poll = 1ms;
  t.sender_poll = 1ms;
  t.drain_poll = 1ms;
  t.retry_after_error = 10s;  // one connection per input
  t.reconnect_after_close = 10s;
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = sonavel::fuzz::input_text(data, size);
  auto script = std::make_shared<Script>();
  script->frames = frames_of(text);
  script->refusal_body = std::string(text.substr(0, kMaxRefusalBody));

  std::mutex mutex;
  int finals = 0;
  SessionRequest request;
  request.callbacks.on_final = [&](const std::string& transcript) {
    std::lock_guard<std::mutex> lock(mutex);
    ++finals;
    SONAVEL_FUZZ_CHECK(finals == 1 && !trim(transcript).empty());
  };
  request.callbacks.on_partial = [](const std::string& partial) {
    SONAVEL_FUZZ_CHECK(!partial.empty() && partial.size() <= MAX_PARTIAL_BYTES);
  };
  auto microphone = std::make_shared<testing::MemoryAudioInput>();
  RealtimeTranscriberPorts ports;
  ports.audio_input = microphone;
  ports.realtime_url = [](const DictationConfig&) { return std::string("wss://provider.invalid"); };
  ports.websocket_factory = [script](const WebSocketOptions&, WebSocketHandlers handlers) {
    return std::make_unique<ScriptedConnection>(std::move(handlers), script);
  };
  ports.timings = quick_timings();

  RealtimeTranscriber session(std::move(request), std::move(ports));
  session.start();
  SONAVEL_FUZZ_CHECK(script->wait([&] { return script->configured; }));
  SONAVEL_FUZZ_CHECK(session.is_ready());
  session.start_turn([] { return true; }, false);
  // Enough audio for a commit: 0.2 s at the session's 24 kHz.
  SONAVEL_FUZZ_CHECK(microphone->play_blocks(5, 960) == 5);
  session.stop_turn();
  SONAVEL_FUZZ_CHECK(script->wait([&] { return script->committed; }));
  script->set(&Script::released);
  SONAVEL_FUZZ_CHECK(script->wait([&] { return script->delivered; }));
  session.shutdown();
  return 0;
}
