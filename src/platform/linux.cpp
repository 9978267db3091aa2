// The Linux desktop on X11: Tk for the capsule and the main loop, XInput2 and XTest for
// keys, PortAudio for the microphone, Xlib for the destination window, AT-SPI, then the
// clipboard and XTest for insertion, the recovery panel, first-run setup, the runtime cards and
// the update cards on the capsule's Tk interpreter, the API key in the Secret Service. No
// CoreAudio transports: that port keeps its "absent" answers.
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "app/controller_entry.h"
#include "app/data_paths.h"
#include "app/dictation_app_vocabulary.h"
#include "app/instance_lock.h"
#include "app/platform.h"
#include "app/ports/desktop_defaults.h"
#include "app/preferences.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/openai_api.h"
#include "common/package_files.h"
#include "common/threads.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"
#include "desktop/portaudio/portaudio_cue_player.h"
#include "desktop/secret_service/secret_service_store.h"
#include "desktop/xdg/xdg_autostart.h"
#include "distribution/program_updates.h"
#include "hotkey/global_hotkey_listener.h"
#include "hotkey/x11/x11_keyboard_listener.h"
#include "insert/atspi/atspi_fields.h"
#include "insert/cursor_paster.h"
#include "insert/x11/x11_clipboard.h"
#include "overlay/headless_surface.h"
#include "overlay/overlay.h"
#include "overlay/tk/tk_capsule_surface.h"
#include "recovery/insertion_recovery.h"
#include "recovery/tk/tk_recovery_window.h"
#include "runtime/late_main_loop.h"
#include "runtime/plain_main_loop.h"
#include "runtime/tk/tk_main_loop.h"
#include "session/microphone.h"
#include "session/portaudio/portaudio_devices.h"
#include "session/portaudio/portaudio_input.h"
#include "session/portaudio/portaudio_library.h"
#include "session/realtime_transcriber.h"
#include "setup/activation_journey.h"
#include "setup/permissions.h"
#include "setup/runtime_cards.h"
#include "cards/tk/tk_card_view.h"
#include "setup/tk/tk_setup_display.h"
#include "destination/destination_reader.h"
#include "text/tk/tk_vocabulary_window.h"
#include "text/transcript_polisher.h"
#include "destination/x11/x11_destination_platform.h"
#include "tray/sdbus/sdbus_status_item.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"

namespace sonavel {

namespace {

// No Security framework and no `security` tool here: the key comes from the environment or
// the Secret Service. `--check` prints its own line for the store, so its store logs nothing.
KeyStoreAccess key_store_access(bool quiet = false) {
  KeyStoreAccess access;
  access.label = std::string(SECRET_SERVICE_LABEL);
  SecretServiceOptions options;
  if (quiet) options.log = nullptr;
  access.secret_store = make_secret_service_store(std::move(options));
  return access;
}

// PortAudio's devices; no transport reader (the built-in-first rule is macOS's).
MicrophoneEnvironment microphone_environment() {
  static const std::unique_ptr<AudioDevices> devices = make_portaudio_devices();
  return {nullptr, devices.get(), nullptr};
}

KeyboardListenerFactory x11_keyboard_route = [](KeyboardListenerCallbacks callbacks) {
  return make_x11_keyboard_listener(std::move(callbacks));
};

void type_return() {
  if (!post_return_key_x11()) log_stage("could not type Return");
}

RealtimeTranscriberPorts portaudio_session_ports() {
  RealtimeTranscriberPorts ports;
  ports.audio_input = make_portaudio_input();
  return ports;
}

// AT-SPI first, verified by reading the field back; then the clipboard and XTest on their
// own display connection. Without a display nothing can be inserted, and the controller's
// recovery path keeps the text.
std::shared_ptr<TextPaster> x11_paster(MainLoop& loop, std::shared_ptr<X11Clipboard> clipboard,
                                       std::shared_ptr<DestinationPlatform> windows) {
  if (!clipboard) return std::make_shared<AbsentPaster>();
  // Only the focused window's application is asked for its focused field.
  auto fields = std::make_shared<AtspiFields>([windows]() -> std::optional<std::int64_t> {
    if (!windows) return std::nullopt;
    auto front = windows->frontmost_application();
    return front ? front->process_id : std::nullopt;
  });
  return std::make_shared<CursorPaster>(
      loop,
      CursorPasterPorts{
          clipboard, clipboard, std::make_shared<AccessibilityInsertion>(std::move(fields)), {}});
}

std::string insertion_route() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return "none (no X display)";
  PlainMainLoop loop;
  if (!X11Clipboard::open(loop)) return "none (no X display with XTEST)";
  if (auto problem = accessibility_bus_problem(2.0))
    return "X11 clipboard + XTest (accessibility bus not reachable: " + *problem + ")";
  return "AT-SPI (accessibility bus reachable), then X11 clipboard + XTest";
}

double monotonic_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The recovery panel on the capsule's Tk interpreter. Without one (no display) nothing is
// shown, as before. Main thread only.
class TkRecoveryCards final : public AbsentCards {
 public:
  TkRecoveryCards(LateMainLoop& late, std::shared_ptr<X11Clipboard> clipboard)
      : late_(late), clipboard_(std::move(clipboard)) {}
  ~TkRecoveryCards() override { controller_.reset(); }

  // The capsule's interpreter, kept allocated so a late panel can see it was deleted.
  void attach(Tcl_Interp* interp) {
    controller_.reset();
    Tcl_Preserve(interp);
    interp_ = std::shared_ptr<Tcl_Interp>(interp, [](Tcl_Interp* i) { Tcl_Release(i); });
    attached_.store(true);
  }

  bool can_show_insertion_recovery() const override { return attached_.load(); }

  // The runtime cards, once first-run setup's display exists.
  void set_runtime_cards(std::shared_ptr<SetupRuntimeCards> runtime) {
    runtime_ = std::move(runtime);
  }
  void show_microphone_alert() override { recovery("microphone"); }
  void show_accessibility_alert() override { recovery("accessibility"); }
  void show_input_monitoring_alert() override { recovery("input_monitoring"); }
  void show_ready_guide() override {
    if (runtime_) runtime_->show_ready_guide();
  }
  void show_permission_center() override {
    if (runtime_) runtime_->show_permission_center();
  }
  std::optional<std::string> prompt_for_validated_api_key() override {
    return runtime_ ? runtime_->prompt_for_validated_api_key() : std::nullopt;
  }
  bool show_key_store_error() override {
    return runtime_ && runtime_->show_key_store_error();
  }
  void set_ready_guide_suppressed(bool suppressed) override {
    sonavel::set_ready_guide_suppressed(suppressed);
  }

  // The capsule's interpreter for other cards, or null (no display, or deleted).
  Tcl_Interp* interp() const {
    return interp_ && !Tcl_InterpDeleted(interp_.get()) ? interp_.get() : nullptr;
  }

  // The vocabulary window on the same interpreter; none before the capsule exists.
  std::shared_ptr<VocabularyWindowToolkit> vocabulary_toolkit() const {
    Tcl_Interp* tk = interp();
    return tk ? tk_vocabulary_toolkit(tk) : nullptr;
  }

  // A card on the capsule's display; nothing without one.
  std::optional<CardResult> run_card(const CardSpec& card_spec) {
    Tcl_Interp* tk = interp();
    if (!tk) return std::nullopt;
    return run_onboarding_card(tk, card_spec);
  }

  void show_insertion_recovery(const std::string& text) override {
    if (!interp_ || Tcl_InterpDeleted(interp_.get())) return;
    if (!controller_) {
      // The insertion's clipboard: concealed from managers' histories and handed over at exit.
      ClipboardWriter write = tk_clipboard_writer(interp_.get());
      if (clipboard_) {
        write = [clipboard = clipboard_](const std::string& text) {
          clipboard->write_plain(text);
          return true;
        };
      }
      controller_ = std::make_unique<InsertionRecoveryController>(
          tk_recovery_view_factory(interp_.get()), std::move(write),
          [this](double delay, std::function<void()> callback) {
            return late_.schedule(delay, std::move(callback), false);
          },
          monotonic_seconds);
    }
    controller_->present(text);
  }

 private:
  LateMainLoop& late_;
  std::shared_ptr<X11Clipboard> clipboard_;
  std::atomic<bool> attached_{false};
  std::shared_ptr<Tcl_Interp> interp_;
  std::unique_ptr<InsertionRecoveryController> controller_;
  std::shared_ptr<SetupRuntimeCards> runtime_;

  void recovery(const std::string& kind) {
    if (runtime_) runtime_->show_permission_recovery(kind);
  }
};

// The capsule's options from the controller's request; the overlay points `late` at its loop.
OverlayOptions overlay_options(OverlayRequest request, LateMainLoop& late) {
  OverlayOptions options;
  options.hotkey_label = request.hotkey_label;
  options.listening_style = request.listening_style;
  options.position_file = position_file();
  options.on_close = std::move(request.callbacks.on_close);
  options.on_edit_api_key = std::move(request.callbacks.on_edit_api_key);
  options.on_toggle_listen = std::move(request.callbacks.on_toggle_listen);
  options.on_polish_settings_changed = std::move(request.callbacks.on_polish_settings_changed);
  options.on_open_vocabulary = std::move(request.callbacks.on_open_vocabulary);
  options.late_loop = &late;
  return options;
}

// No menu bar, no Input Monitoring, no Accessibility trust on X11: the hotkey is an XInput2
// listener on the display and the capsule's menu is the way in.
SystemTexts system_texts() {
  SystemTexts texts;
  texts.hotkey_live = "{label} hotkey is live";
  // The X11 listener has already said why it is not running.
  texts.hotkey_not_live.clear();
  texts.hotkey_unavailable = "hotkey listener unavailable; Listen is in the capsule’s menu";
  texts.hotkey_unavailable_status = "Hotkey unavailable. Use Listen in the capsule’s menu.";
  texts.accessibility_off.clear();
  texts.running =
      "running — capsule is up; {label} arms on the next UI tick. Control-C or Quit in the "
      "capsule’s menu stops the process.";
  texts.running_headless =
      "running without the capsule window; {label} arms on the next UI tick. Control-C stops "
      "the process.";
  return texts;
}

// The microphone counts as allowed when an input stream of the chosen device opens. Checked
// on a worker so a stuck sound server cannot hold the card up for more than a moment.
PermissionStatus probe_microphone(const InputDevice& device) {
  auto outcome = std::make_shared<std::promise<PermissionStatus>>();
  std::future<PermissionStatus> answer = outcome->get_future();
  std::thread([outcome, device] {
    set_current_thread_name("activation-microphone-check");
    PermissionStatus status = PermissionStatus::denied;
    try {
      std::shared_ptr<AudioInput> input = make_portaudio_input();
      std::unique_ptr<AudioInputStream> stream =
          input->open_input_stream(AudioInputParams{device}, [](auto, const auto&) {});
      if (stream) {
        stream->close();
        status = PermissionStatus::granted;
      }
    } catch (...) {
      status = PermissionStatus::denied;
    }
    outcome->set_value(status);
  }).detach();
  if (answer.wait_for(std::chrono::seconds(3)) != std::future_status::ready)
    return PermissionStatus::unknown;
  return answer.get();
}

// The X11 meaning of each permission: the chosen microphone opens, XTest and the clipboard
// route exist, the key listener is live (proven by a live hotkey; otherwise it is not).
PermissionProbes permission_probes(bool can_insert, std::shared_ptr<InputDevice> microphone) {
  PermissionProbes probes;
  probes.microphone = [microphone] { return probe_microphone(*microphone); };
  probes.accessibility = [can_insert] {
    return can_insert ? PermissionStatus::granted : PermissionStatus::denied;
  };
  probes.input_monitoring = [] { return PermissionStatus::denied; };
  return probes;
}

// The key check on the configured realtime route, with the transcription settings that do not
// concern a key left out.
std::shared_ptr<CredentialValidator> credential_validator() {
  DictationConfig config;
  config.prompt.clear();
  config.keywords.clear();
  config.languages.clear();
  return std::make_shared<OpenAIRealtimeCredentialValidator>(build_realtime_url(config),
                                                             build_session_update(config));
}

// Insertion needs no grant on X11: it works when XTest and the clipboard route exist, so that is
// what "trusted" means here, and nothing can be requested.
class X11InsertionPermissions : public SystemPermissions {
 public:
  explicit X11InsertionPermissions(bool can_insert) : can_insert_(can_insert) {}
  bool is_accessibility_trusted() override { return can_insert_; }
  bool request_accessibility(bool) override { return can_insert_; }
  std::string globe_key_usage_note() override { return {}; }

 private:
  bool can_insert_;
};

// First-run setup: its state in the data folder, its cards on Tk, the key proven against the
// configured realtime route and stored in the key store.
FirstRunFactory first_run_factory(std::shared_ptr<TkSetupDisplay> display,
                                  std::shared_ptr<ApiKeyStore> key_store, bool can_insert,
                                  std::shared_ptr<InputDevice> microphone) {
  return [=](bool has_key) -> std::unique_ptr<FirstRunSetup> {
    ActivationCoordinator coordinator = ActivationCoordinator::resume(
        ActivationStore(application_support_dir() / ACTIVATION_STATE_NAME), has_key);
    std::string reason;
    if (!coordinator.completed() && !display->open_early(&reason)) {
      // Without a window system there is nothing to show setup on: the plain key rules apply.
      log_stage("first-run setup needs a display (" + (reason.empty() ? "no Tk" : reason) + ")");
      return nullptr;
    }
    std::shared_ptr<CredentialValidator> validator = credential_validator();
    ActivationJourneyPorts ports;
    ports.make_view = display->view_factory();
    ports.post = display->post();
    ports.write_key = [key_store](const std::string& key) { key_store->store(key); };
    ports.open_url = open_with_xdg_open;
    ports.wording = linux_setup_wording();
    return std::make_unique<ActivationSetup>(std::move(coordinator), std::move(validator),
                                             std::move(ports),
                                             permission_probes(can_insert, microphone));
  };
}

// Uninstall on Linux leaves the program's files to the package manager that installed them.
CardSpec uninstall_confirmation_card_spec() {
  return {"Uninstall Sonavel?",
          "This turns off Open at Login and deletes the saved settings, vocabulary, capsule "
          "position and logs. The program itself stays installed; remove it with your package "
          "manager.",
          {{"cancel", "Cancel", "secondary"}, {"uninstall", "Uninstall", "destructive"}}};
}

CardSpec uninstall_result_card_spec(const UninstallResult& result) {
  std::string body = "Sonavel’s settings and Open at Login are gone.";
  if (!result.succeeded()) {
    body = "Some items could not be removed: ";
    for (size_t i = 0; i < result.errors.size(); ++i) body += (i ? "; " : "") + result.errors[i];
  }
  return {"Uninstall finished", body, {{"done", "Done", "primary"}}, "Sonavel", {}, {}, "done"};
}

// The menu bar extra as a tray item on the session bus; without one, attach() says no.
MenuBarFactory tray_menu_bar(LateMainLoop& late, std::shared_ptr<TkRecoveryCards> cards,
                             std::shared_ptr<LoginItems> login_items,
                             std::shared_ptr<ProgramUpdates> updates) {
  return [&late, cards, login_items,
          updates](MenuBarRequest request) -> std::unique_ptr<MenuBarExtra> {
    TrayMenuBarParts parts;
    parts.main_loop = &late;
    parts.status_item = make_sdbus_status_item();
    parts.login_items = login_items;
    parts.icon = ready_orb_icon();
    parts.listening_icon = ready_orb_icon(true);
    parts.open_guide = [](const std::string& name) { open_named_guide(name, open_with_xdg_open); };
    parts.updates.title = [updates] { return updates->menu().title(); };
    parts.updates.enabled = [updates] { return updates->menu().enabled(); };
    parts.updates.update_known = [updates] { return updates->menu().known_release().has_value(); };
    parts.updates.activate = [updates] { updates->menu().activate(); };
    parts.updates.watch = [updates](std::function<void()> listener) {
      updates->menu().set_on_title_changed(std::move(listener));
    };
    parts.remove_data = [] { return remove_application_support(); };
    parts.confirm_uninstall = [cards] {
      Tcl_Interp* interp = cards->interp();
      if (!interp) return false;
      return run_onboarding_card(interp, uninstall_confirmation_card_spec()).action == "uninstall";
    };
    parts.after_uninstall = [cards](const UninstallResult& result) {
      if (!result.succeeded())
        log_stage("uninstall: not removed: " + std::to_string(result.errors.size()) + " item(s)");
      if (Tcl_Interp* interp = cards->interp())
        run_onboarding_card(interp, uninstall_result_card_spec(result));
    };
    if (!parts.status_item) return nullptr;
    return std::make_unique<TrayMenuBar>(std::move(request), std::move(parts));
  };
}

DictationAppParts controller_parts(LateMainLoop& late) {
  DictationAppParts parts;
  parts.main_loop = &late;
  parts.make_session = [](SessionRequest request) -> std::unique_ptr<TranscriptionSession> {
    return std::make_unique<RealtimeTranscriber>(std::move(request), portaudio_session_ports());
  };
  std::shared_ptr<X11Clipboard> clipboard = X11Clipboard::open(late);
  auto cards = std::make_shared<TkRecoveryCards>(late, clipboard);
  auto setup_display = std::make_shared<TkSetupDisplay>(late);
  parts.make_overlay = [&late, cards,
                        setup_display](OverlayRequest request) -> std::unique_ptr<CapsuleOverlay> {
    std::string reason;
    if (auto tk = TkMainLoop::create(&reason)) {
      cards->attach(tk->interp());
      setup_display->attach(tk->interp());
      auto surface = create_tk_capsule_surface(*tk);
      return std::make_unique<Overlay>(overlay_options(std::move(request), late), std::move(tk),
                                       std::move(surface));
    }
    // No window system: statuses and timers still run, the capsule is just not drawn.
    log_stage("Tk unavailable (" + (reason.empty() ? std::string("TclError") : reason) +
              "); running without the capsule window");
    auto plain = std::make_unique<PlainMainLoop>();
    auto surface = create_headless_capsule_surface(*plain);
    OverlayOptions options = overlay_options(std::move(request), late);
    options.shows_window = false;
    return std::make_unique<Overlay>(std::move(options), std::move(plain), std::move(surface));
  };
  parts.make_hotkey_listener = [](HotkeyRequest request) -> std::unique_ptr<HotkeyListener> {
    return std::make_unique<GlobalHotkeyListener>(request.hotkey, std::move(request.on_start),
                                                  std::move(request.on_stop), type_return,
                                                  request.request_permissions, x11_keyboard_route);
  };
  parts.make_polisher = [](PolisherRequest request) -> std::unique_ptr<TextPolisher> {
    return std::make_unique<TranscriptPolisher>(TranscriptPolisherSettings{
        request.api_key, request.model, request.timeout, request.instructions, request.mode,
        request.clean_language, request.reasoning_effort, /*url=*/""});
  };
  parts.vocabulary =
      make_file_vocabulary(vocabulary_file(), [cards] { return cards->vocabulary_toolkit(); });
  // Without a display every read gives an empty context.
  std::shared_ptr<DestinationPlatform> windows = X11DestinationPlatform::open();
  parts.destination = std::make_shared<DestinationContextReader>(windows);
  parts.paster = x11_paster(late, clipboard, windows);
  parts.desktop.permissions = std::make_shared<X11InsertionPermissions>(clipboard != nullptr);
  parts.desktop.cards = cards;
  auto login_items = std::make_shared<XdgAutostart>(xdg_autostart_places(is_packaged_build()));
  parts.desktop.login_items = login_items;
  auto updates = std::make_shared<ProgramUpdates>(
      late, ProgramUpdatesSettings{
                UpdateSettings{nullptr, application_support_dir()},
                [cards](const CardSpec& card_spec) { return cards->run_card(card_spec); }});
  parts.desktop.updates = updates;
  parts.desktop.make_menu_bar = tray_menu_bar(late, cards, login_items, updates);
  auto key_store = std::make_shared<SystemKeyStore>(key_store_access());
  parts.desktop.key_store = key_store;
  parts.desktop.play_cue = [](const std::string& kind) { play_listen_cue(kind); };
  auto microphone = std::make_shared<InputDevice>();
  parts.desktop.choose_microphone = [microphone](const InputDevice& requested) {
    MicrophoneChoice choice = resolve_input_device(requested, microphone_environment());
    *microphone = choice.device;  // what setup's microphone check opens
    return std::make_pair(choice.device, choice.reason);
  };
  parts.resume_first_run =
      first_run_factory(setup_display, key_store, clipboard != nullptr, microphone);
  RuntimeCardPorts runtime;
  runtime.make_view = setup_display->view_factory();
  runtime.post = setup_display->post();
  runtime.validator = credential_validator();
  runtime.open_url = open_with_xdg_open;
  runtime.wording = linux_setup_wording();
  // Outside setup the hotkey's state is not at hand: a display with XInput 2 counts.
  runtime.read_snapshot = [probes = permission_probes(clipboard != nullptr, microphone)] {
    PermissionSnapshot snapshot = read_permission_snapshot(probes, false);
    try {
      if (!xinput_version().empty()) snapshot.input_monitoring = PermissionStatus::granted;
    } catch (...) {
    }
    return snapshot;
  };
  // Scripted runs (no prompting) get no guide card either.
  runtime.ready_guide_is_suppressed = [] {
    return prompting_disabled_by_environment() || ready_guide_is_suppressed();
  };
  runtime.set_ready_guide_suppressed = [](bool suppressed) {
    sonavel::set_ready_guide_suppressed(suppressed);
  };
  cards->set_runtime_cards(std::make_shared<SetupRuntimeCards>(std::move(runtime)));
  parts.desktop.texts = system_texts();
  parts.data_dir = application_support_dir();
  parts.release_instance_lock = [] { release_instance_lock(); };
  parts.packaged = is_packaged_build();
  return parts;
}

CheckEnvironment check_environment() {
  CheckEnvironment env;
  env.is_macos = [] { return false; };
  env.macos_version = []() -> std::optional<std::string> { return std::nullopt; };
  env.build_line = check_build_line();
  env.dependencies = {{"X11 XInput2", [] { return xinput_version(); }},
                      {"PortAudio", portaudio_version},
                      {"Boost.Beast", beast_version}};
  env.tk_version = tk_version;
  env.overlay_kind = [] { return std::string("Tk"); };
  env.insertion_route = insertion_route;
  auto devices = std::shared_ptr<AudioDevices>(make_portaudio_devices());
  env.devices = [devices] { return devices.get(); };
  env.transports = [] { return nullptr; };
  env.api_key_source = [] { return describe_api_key_source(key_store_access(true)); };
  env.key_store = [] { return key_store_check_text(describe_key_store(key_store_access(true))); };
  return env;
}

}  // namespace

const Platform& this_platform() {
  static const Platform platform = [] {
    // Before the command line is read: --list-listen-cues and the cue checks see these.
    install_system_sound_library(freedesktop_sound_library());
    install_listen_cue_player(make_portaudio_cue_player());
    return Platform{controller_parts, check_environment, make_portaudio_devices};
  }();
  return platform;
}

}  // namespace sonavel
