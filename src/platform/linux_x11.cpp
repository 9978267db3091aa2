// The Linux desktop on X11: Tk for the capsule and the main loop, XInput2 and XTest for
// keys, PortAudio for the microphone, Xlib for the destination window, the clipboard and
// XTest for insertion, the recovery panel on the capsule's Tk interpreter. No Keychain, no
// CoreAudio transports, no menu bar extra, no other cards yet: those ports keep their
// "absent" answers.
#include <tcl.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/controller_entry.h"
#include "app/data_paths.h"
#include "app/dictation_app_vocabulary.h"
#include "app/instance_lock.h"
#include "app/platform.h"
#include "app/ports/desktop_defaults.h"
#include "common/errors.h"
#include "common/log.h"
#include "common/package_files.h"
#include "desktop/api_key.h"
#include "desktop/listen_cues.h"
#include "desktop/portaudio/portaudio_cue_player.h"
#include "desktop/xdg/xdg_autostart.h"
#include "hotkey/global_hotkey_listener.h"
#include "hotkey/x11/x11_keyboard_listener.h"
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
#include "setup/tk/tk_card_view.h"
#include "text/destination_reader.h"
#include "text/transcript_polisher.h"
#include "text/x11/x11_destination_platform.h"
#include "tray/sdbus/sdbus_status_item.h"
#include "tray/tray_icon.h"
#include "tray/tray_menu.h"

namespace sonavel {

namespace {

// No Security framework and no `security` tool here: the key comes from the environment.
const KeychainAccess& keychain_access() {
  static const KeychainAccess access;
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

// The clipboard and XTest on their own display connection; without a display nothing can be
// inserted, and the controller's recovery path keeps the text.
std::shared_ptr<TextPaster> x11_paster(MainLoop& loop, std::shared_ptr<X11Clipboard> clipboard) {
  if (!clipboard) return std::make_shared<AbsentPaster>();
  return std::make_shared<CursorPaster>(loop, CursorPasterPorts{clipboard, clipboard, nullptr, {}});
}

std::string insertion_route() {
  const char* display_name = std::getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return "none (no X display)";
  PlainMainLoop loop;
  if (!X11Clipboard::open(loop)) return "none (no X display with XTEST)";
  return "X11 clipboard + XTest";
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

  // The capsule's interpreter for other cards, or null (no display, or deleted).
  Tcl_Interp* interp() const {
    return interp_ && !Tcl_InterpDeleted(interp_.get()) ? interp_.get() : nullptr;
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
                             std::shared_ptr<LoginItems> login_items) {
  return [&late, cards, login_items](MenuBarRequest request) -> std::unique_ptr<MenuBarExtra> {
    // No permission center here: the item would do nothing.
    request.on_manage_permissions = nullptr;
    TrayMenuBarParts parts;
    parts.main_loop = &late;
    parts.status_item = make_sdbus_status_item();
    parts.login_items = login_items;
    parts.icon = ready_orb_icon();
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
  parts.make_overlay = [&late, cards](OverlayRequest request) -> std::unique_ptr<CapsuleOverlay> {
    std::string reason;
    if (auto tk = TkMainLoop::create(&reason)) {
      cards->attach(tk->interp());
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
  parts.vocabulary = make_file_vocabulary(vocabulary_file());
  // Without a display every read gives an empty context.
  parts.destination = std::make_shared<DestinationContextReader>(X11DestinationPlatform::open());
  parts.paster = x11_paster(late, clipboard);
  parts.desktop.permissions = std::make_shared<AbsentPermissions>();
  parts.desktop.cards = cards;
  auto login_items = std::make_shared<XdgAutostart>(xdg_autostart_places(is_frozen()));
  parts.desktop.login_items = login_items;
  parts.desktop.make_menu_bar = tray_menu_bar(late, cards, login_items);
  parts.desktop.key_store = std::make_shared<KeychainKeyStore>(keychain_access());
  parts.desktop.updates = std::make_shared<AbsentUpdateGate>();
  parts.desktop.play_cue = [](const std::string& kind) { play_listen_cue(kind); };
  parts.desktop.choose_microphone = [](const InputDevice& requested) {
    MicrophoneChoice choice = resolve_input_device(requested, microphone_environment());
    return std::make_pair(choice.device, choice.reason);
  };
  parts.desktop.texts = system_texts();
  parts.data_dir = application_support_dir();
  parts.release_instance_lock = [] { release_instance_lock(); };
  parts.packaged = is_frozen();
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
  env.api_key_source = [] { return describe_api_key_source(keychain_access()); };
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
