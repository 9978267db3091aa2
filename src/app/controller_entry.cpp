#include "app/controller_entry.h"

#include <atomic>
#include <thread>
#include <utility>

#include "app/data_paths.h"
#include "app/dictation_app.h"
#include "app/dictation_app_vocabulary.h"
#include "app/instance_lock.h"
#include "app/options.h"
#include "app/ports/desktop_defaults.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/package_files.h"
#include "engine/api_key.h"
#include "engine/microphone.h"
#include "engine/portaudio/portaudio_devices.h"
#include "engine/portaudio/portaudio_input.h"
#include "engine/realtime_transcriber.h"
#include "hotkey/global_hotkey_listener.h"
#include "menubar/listen_cues.h"
#include "menubar/plain_main_loop.h"
#include "overlay/headless_surface.h"
#include "overlay/overlay.h"
#include "overlay/tk/tk_capsule_surface.h"
#include "overlay/tk/tk_main_loop.h"
#include "text/destination_reader.h"
#include "text/transcript_polisher.h"

namespace sonavel {

namespace {

// The capsule's Tk loop only exists once the overlay is created (after the key is known, so
// a missing key is reported before any window system is touched). Until then hand-offs to
// the main thread fail at once instead of waiting for a loop that is not there.
class LateMainLoop : public MainLoop {
 public:
  void set_target(MainLoop* loop) { target_.store(loop); }
  ScheduledCall schedule(double delay_seconds, std::function<void()> callback,
                         bool repeats) override {
    return target().schedule(delay_seconds, std::move(callback), repeats);
  }
  void post(std::function<void()> work) override { target().post(std::move(work)); }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_thread_; }

 private:
  MainLoop& target() const {
    MainLoop* loop = target_.load();
    if (!loop) throw Error("the main loop is not running yet");
    return *loop;
  }
  std::thread::id main_thread_ = std::this_thread::get_id();
  std::atomic<MainLoop*> target_{nullptr};
};

RealtimeTranscriberPorts portaudio_session_ports() {
  RealtimeTranscriberPorts ports;
  ports.audio_input = make_portaudio_input();
  return ports;
}

class RealtimeSessionAdapter : public TranscriptionSession {
 public:
  explicit RealtimeSessionAdapter(SessionRequest request)
      : session_(RealtimeTranscriberParams{request.api_key, request.config, request.device,
                                           request.callbacks.on_status,
                                           request.callbacks.on_partial, request.callbacks.on_final,
                                           request.callbacks.on_level, request.hotkey_label},
                 portaudio_session_ports()) {}
  void start() override { session_.start(); }
  void start_turn(std::function<bool()> still_held, bool locked) override {
    session_.start_turn(std::move(still_held), locked);
  }
  void stop_turn() override { session_.stop_turn(); }
  bool refresh_connection() override { return session_.refresh_connection(); }
  bool update_config(const DictationConfig& config) override {
    return session_.update_config(config);
  }
  void set_api_key(const std::string& api_key) override { session_.set_api_key(api_key); }
  void shutdown() override { session_.shutdown(); }

 private:
  RealtimeTranscriber session_;
};

class CapsuleAdapter : public CapsuleOverlay {
 public:
  // `surface` draws through `loop`; `quit` ends the loop's run.
  CapsuleAdapter(OverlayRequest request, std::unique_ptr<MainLoop> loop,
                 std::unique_ptr<CapsuleSurface> surface, std::function<void()> quit,
                 LateMainLoop& late)
      : loop_(std::move(loop)), quit_(std::move(quit)), late_(late) {
    OverlayOptions options;
    options.hotkey_label = request.hotkey_label;
    options.listening_style = request.listening_style;
    options.position_file = position_file();
    auto on_close = std::move(request.callbacks.on_close);
    options.on_close = [this, on_close] {
      if (!detached_.load() && on_close) on_close();
    };
    options.on_edit_api_key = std::move(request.callbacks.on_edit_api_key);
    options.on_toggle_listen = std::move(request.callbacks.on_toggle_listen);
    options.on_polish_settings_changed = std::move(request.callbacks.on_polish_settings_changed);
    overlay_ = std::make_unique<Overlay>(std::move(options), *loop_, std::move(surface));
    late_.set_target(loop_.get());
  }
  ~CapsuleAdapter() override {
    late_.set_target(nullptr);
    overlay_.reset();
  }
  void post_status(const std::string& state, const std::string& message) override {
    overlay_->post_status(state, message);
  }
  void post_level(double level) override { overlay_->post_level(level); }
  void post_partial(const std::string& text) override { overlay_->post_partial(text); }
  void post_final(const std::string& text) override { overlay_->post_final(text); }
  std::string shown_state() const override { return overlay_->state(); }
  void run() override { interrupted_ = overlay_->run() == OverlayRunResult::interrupted; }
  void close() override {
    overlay_->close();
    quit_();
  }
  void detach() override { detached_.store(true); }
  void ensure_on_top(bool force) override { overlay_->ensure_on_top(force); }
  void refresh_polish_settings_state() override { overlay_->refresh_polish_settings_state(); }
  bool closed_by_signal() const override { return interrupted_; }

 private:
  std::unique_ptr<MainLoop> loop_;
  std::function<void()> quit_;
  LateMainLoop& late_;
  std::unique_ptr<Overlay> overlay_;
  std::atomic<bool> detached_{false};
  bool interrupted_ = false;
};

class HotkeyAdapter : public HotkeyListener {
 public:
  explicit HotkeyAdapter(HotkeyRequest request)
      : listener_(request.hotkey, std::move(request.on_start), std::move(request.on_stop), {},
                  request.request_permissions) {}
  bool start(double ready_timeout, std::function<void()> on_ready) override {
    return listener_.start(ready_timeout, std::move(on_ready));
  }
  void stop() override { listener_.stop(); }
  bool is_live() const override { return listener_.is_live(); }
  bool retry_os_listener() override { return listener_.retry_os_listener(); }
  bool is_locked_listen() const override { return listener_.is_locked_listen(); }
  bool is_chord_held() const override { return listener_.is_chord_held(); }
  void cancel_active_listen() override { listener_.cancel_active_listen(); }
  std::string backend_name() const override { return listener_.backend(); }

 private:
  GlobalHotkeyListener listener_;
};

class PolisherAdapter : public TextPolisher {
 public:
  explicit PolisherAdapter(PolisherRequest request)
      : polisher_(TranscriptPolisherSettings{request.api_key, request.model, request.timeout,
                                             instructions_or_default(request.instructions),
                                             request.mode, request.clean_language,
                                             request.reasoning_effort, /*url=*/""}) {}
  std::string polish(const std::string& transcript, const DestinationContext& context,
                     const std::string& mode, bool clean_language, const std::string& model,
                     const std::string& reasoning_effort) override {
    return polisher_.polish(transcript, context,
                            PolishOptions{mode, clean_language, model, reasoning_effort});
  }
  void set_instructions(const std::string& instructions) override {
    polisher_.set_instructions(instructions_or_default(instructions));
  }
  void set_api_key(const std::string& api_key) override { polisher_.set_api_key(api_key); }

 private:
  // An empty prompt means the mode's built-in instructions.
  static std::optional<std::string> instructions_or_default(const std::string& text) {
    if (text.empty()) return std::nullopt;
    return text;
  }
  TranscriptPolisher polisher_;
};

class ReaderDestination : public DestinationAccess {
 public:
  ReaderDestination() : reader_(make_system_destination_platform()) {}
  DestinationContext read_context() override { return reader_.read(); }
  bool activate(const DestinationContext& context) override {
    return activate_destination(reader_.platform(), context);
  }

 private:
  DestinationContextReader reader_;
};

class SystemKeyStore : public ApiKeyStore {
 public:
  std::string resolve(bool allow_prompt) override {
    ResolveApiKeyOptions options;
    options.allow_prompt = allow_prompt;
    return resolve_api_key(options);
  }
  std::string stored_key() override { return read_api_key().value_or(""); }
  void store(const std::string& api_key) override { write_api_key(api_key); }
};

DictationAppParts system_parts(LateMainLoop& late) {
  DictationAppParts parts;
  parts.main_loop = &late;
  parts.make_session = [](SessionRequest request) -> std::unique_ptr<TranscriptionSession> {
    return std::make_unique<RealtimeSessionAdapter>(std::move(request));
  };
  parts.make_overlay = [&late](OverlayRequest request) -> std::unique_ptr<CapsuleOverlay> {
    std::string reason;
    if (auto tk = TkMainLoop::create(&reason)) {
      TkMainLoop* raw = tk.get();
      auto surface = create_tk_capsule_surface(*raw);
      return std::make_unique<CapsuleAdapter>(
          std::move(request), std::move(tk), std::move(surface), [raw] { raw->quit(); }, late);
    }
    // No window system: statuses and timers still run, the capsule is just not drawn.
    log_stage("Tk unavailable (" + (reason.empty() ? std::string("TclError") : reason) +
              "); running without the capsule window");
    auto plain = std::make_unique<PlainMainLoop>();
    PlainMainLoop* raw = plain.get();
    auto surface = create_headless_capsule_surface(*raw);
    return std::make_unique<CapsuleAdapter>(
        std::move(request), std::move(plain), std::move(surface), [raw] { raw->quit(); }, late);
  };
  parts.make_hotkey_listener = [](HotkeyRequest request) -> std::unique_ptr<HotkeyListener> {
    return std::make_unique<HotkeyAdapter>(std::move(request));
  };
  parts.make_polisher = [](PolisherRequest request) -> std::unique_ptr<TextPolisher> {
    return std::make_unique<PolisherAdapter>(std::move(request));
  };
  parts.vocabulary = make_file_vocabulary(vocabulary_file());
  parts.destination = std::make_shared<ReaderDestination>();
  parts.paster = std::make_shared<AbsentPaster>();
  parts.desktop.permissions = std::make_shared<AbsentPermissions>();
  parts.desktop.cards = std::make_shared<AbsentCards>();
  parts.desktop.login_items = std::make_shared<AbsentLoginItems>();
  parts.desktop.key_store = std::make_shared<SystemKeyStore>();
  parts.desktop.updates = std::make_shared<AbsentUpdateGate>();
  parts.desktop.play_cue = [](const std::string& kind) { play_listen_cue(kind); };
  parts.desktop.choose_microphone = [](const InputDevice& requested) {
    MicrophoneChoice choice = resolve_input_device(requested, system_microphone_environment());
    return std::make_pair(choice.device, choice.reason);
  };
  parts.data_dir = application_support_dir();
  parts.release_instance_lock = [] { release_instance_lock(); };
  parts.packaged = is_frozen();
  return parts;
}

}  // namespace

ControllerEnd run_controller(const CommandLineOptions& options, const DictationConfig& config) {
  LateMainLoop late;
  DictationApp app(options, config, system_parts(late));
  try {
    app.run();
  } catch (...) {
    app.close();
    throw;
  }
  bool interrupted = app.closed_by_signal();
  app.close();
  return interrupted ? ControllerEnd::interrupted : ControllerEnd::normal;
}

}  // namespace sonavel
