// Start-up, the steps that keep the program usable after it, and shutdown.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <system_error>
#include <utility>

#include "app/dictation_app.h"
#include "common/errors.h"
#include "common/escaped_errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "desktop/api_key.h"
#include "hotkey/hotkey_chord.h"

namespace sonavel {

namespace {

// Falls back to the mode's plain name when POLISH_MODE_TITLES has no row for it, so the start-up
// log line always has something to print.
std::string lower_mode_title(PolishMode mode) {
  for (const auto& [each, title] : POLISH_MODE_TITLES)
    if (each == mode) return to_lower_ascii(title);
  return std::string(polish_mode_name(mode));
}

}  // namespace

// Without an `activation_` object nothing is pending. `resolve_startup_api_key` creates that
// object, so the start-up steps that ask this question must run after it.
bool DictationApp::activation_is_pending() const {
  return activation_ && !activation_->is_complete();
}

bool DictationApp::closed_by_signal() const {
  auto ov = overlay();
  return ov && ov->closed_by_signal();
}

// The handle is kept in `scheduled_` because the callbacks capture `this`: `close` cancels them
// through it. Without a main loop the callback is dropped, not run at once.
void DictationApp::schedule_on_loop(double delay_seconds, std::function<void()> callback) {
  if (!parts_.main_loop) return;
  scheduled_.push_back(parts_.main_loop->schedule(delay_seconds, std::move(callback)));
}

// The order matters. The key step also decides whether setup is pending, which the listener, menu
// bar and input hooks then ask; the hooks in turn use the overlay, listener, idle guard and menu
// bar made before them. The call blocks in the overlay's `run` at the end until the main loop
// finishes.
void DictationApp::run() {
  // The key first: without one nothing else starts.
  const std::string api_key = resolve_startup_api_key();
  use_api_key(api_key);
  // This test is also the null check for `enable_open_at_login_once`, which uses `login_items`
  // without looking again.
  if (parts_.desktop.login_items && parts_.desktop.login_items->is_installed_application())
    enable_open_at_login_once();
  report_vocabulary_warnings();
  create_polisher(api_key);
  const std::string label = hotkey_label(args_.hotkey);
  log("starting Realtime connection…");
  create_session(api_key, choose_microphone(), label);
  std::shared_ptr<CapsuleOverlay> ov = create_overlay(label);
  create_hotkey_listener();
  create_idle_guard();
  create_menu_bar();
  offer_installer_cleanup();
  start_input_hooks();
  start_update_checks();
  // The delay falls after the 0.4 second hotkey retry set up in `start_input_hooks`, so the setup
  // card comes up once that retry has had its turn.
  if (activation_is_pending()) schedule_on_loop(0.65, [this] { continue_activation(); });

  const SystemTexts& texts = parts_.desktop.texts;
  log_system_text(ov && !ov->shows_window() ? texts.running_headless : texts.running);
  if (ov) ov->run();
}

// Logs how many entries were skipped, not their text, so the user's vocabulary stays out of the
// log. The lock covers both reads of the warnings.
void DictationApp::report_vocabulary_warnings() {
  std::lock_guard lock(vocabulary_mutex_);
  if (!vocabulary_.warnings.empty())
    log("vocabulary file: " + std::to_string(vocabulary_.warnings.size()) +
        " invalid entries skipped");
}

// With polishing off, `polisher_` stays null here and the log line ends in "polish=off". With it
// on, the line shows model, effort and mode in the form "model/effort (fast), title".
void DictationApp::create_polisher(const std::string& api_key) {
  const DictationConfig cfg = config();
  const PolishMode mode = current_polish_mode();
  auto [polish_model, polish_effort] = cfg.polish_model_settings(mode);
  if (polish_is_enabled() && parts_.make_polisher) {
    std::lock_guard lock(polisher_mutex_);
    polisher_ = parts_.make_polisher(polisher_request(api_key, mode));
  }
  std::string polish = polish_is_enabled() ? polish_model + "/" + polish_effort + " (fast), " +
                                                 lower_mode_title(mode)
                                           : std::string("off");
  log("models: transcription=" + cfg.model + " polish=" + polish);
}

// Without a platform chooser the command line's device passes through unchanged. With one,
// `std::tie` replaces the device and the logged reason together, so the two always belong to the
// same choice.
InputDevice DictationApp::choose_microphone() {
  InputDevice device = args_.input_device;
  std::string reason = "using the system default microphone";
  if (parts_.desktop.choose_microphone)
    std::tie(device, reason) = parts_.desktop.choose_microphone(args_.input_device);
  log("microphone: " + reason);
  return device;
}

void DictationApp::create_session(const std::string& api_key, const InputDevice& device,
                                  const std::string& label) {
  if (!parts_.make_session) return;
  SessionCallbacks callbacks{[this](StatusState state, const std::string& message,
                                    FailureReason reason) { on_status(state, message, reason); },
                             {},  // the capsule shows no transcript text
                             [this](const std::string& text) { on_final(text); },
                             [this](double level) { on_level(level); }};
  // The session gets its callbacks when it is made, but `transcriber_` is set before `start` so
  // that a callback from the session's threads can already find it through the getter. The mutex
  // is released before `start`, so such a callback does not wait on this thread.
  std::shared_ptr<TranscriptionSession> session =
      parts_.make_session(SessionRequest{api_key, config(), device, std::move(callbacks), label});
  {
    std::lock_guard lock(parts_mutex_);
    transcriber_ = session;
  }
  if (session) session->start();
}

std::shared_ptr<CapsuleOverlay> DictationApp::create_overlay(const std::string& label) {
  log("creating overlay…");
  // The overlay is the one part whose missing factory stops start-up, because its `run` is what
  // drives the main loop. A missing session, hotkey or menu bar factory just leaves that part out.
  if (!parts_.make_overlay) throw Error("no overlay is available");
  std::shared_ptr<CapsuleOverlay> ov = parts_.make_overlay(OverlayRequest{
      label, args_.listening_style,
      OverlayCallbacks{[this] { close(); }, [this] { edit_api_key(); },
                       [this] { toggle_listen_from_ui(); }, [this] { refresh_polish_settings(); },
                       [this] { open_vocabulary(); }, [this] { request_quit(); }}});
  {
    std::lock_guard lock(parts_mutex_);
    overlay_ = ov;
  }
  // Statuses reported before the capsule existed.
  std::optional<std::pair<StatusState, std::string>> last;
  {
    // The status is copied under the lock and posted after it is released, so the overlay is not
    // called with `status_mutex_` held. `overlay_` is set before this read, so a status arriving
    // in between can already find the capsule.
    std::lock_guard lock(status_mutex_);
    last = last_status_;
  }
  if (last && ov) ov->post_status(last->first, sanitize_log_message(last->second));
  return ov;
}

// Creates the listener without starting it; `start_input_hooks` does that once the menus are in
// place. Whether setup is pending is read once, here, and handed over as a fixed value.
void DictationApp::create_hotkey_listener() {
  if (!parts_.make_hotkey_listener) return;
  std::shared_ptr<HotkeyListener> listener = parts_.make_hotkey_listener(HotkeyRequest{
      args_.hotkey, [this] { start_turn(); }, [this] { stop_turn(); }, !activation_is_pending(),
      [this](const std::string& why) {
        on_status(StatusState::warning, hotkey_label(args_.hotkey) + ": " + why);
      }});
  std::lock_guard lock(parts_mutex_);
  hotkey_listener_ = listener;
}

void DictationApp::create_idle_guard() {
  idle_guard_ = std::make_unique<IdleGuard>(
      [this] { on_system_resume(); },
      parts_.desktop.make_wake_events ? parts_.desktop.make_wake_events() : nullptr);
}

// Choosing a transcript offers it for pasting by hand again, as the recovery panel's Copy does.
MenuEntry DictationApp::recent_dictations_menu() {
  // The action captures the paster's shared pointer rather than `this`, so a menu entry that is
  // still open does not depend on the controller. The list is a snapshot taken when the submenu is
  // built.
  return build_recent_dictations_submenu(recent_dictations_.newest_first(),
                                         [paster = parts_.paster](const std::string& text) {
                                           if (paster) paster->offer_for_hand_paste(text);
                                         });
}

void DictationApp::create_menu_bar() {
  if (!parts_.desktop.make_menu_bar) return;
  // The setup action is an empty function when setup is not pending at this moment, which tells
  // the menu bar there is nothing to continue. The recent dictations are passed as a callback
  // instead, so they can be rebuilt with current contents.
  MenuBarRequest request{[this] { edit_api_key(); },
                         [this] { open_vocabulary(); },
                         [this] { request_quit(); },
                         [this] { toggle_listen_from_ui(); },
                         [this] { show_permissions(); },
                         activation_is_pending()
                             ? std::function<void()>([this] { continue_activation(); })
                             : std::function<void()>(),
                         [this](const RequiredRelease& release) { require_update(release); },
                         [this] { refresh_polish_settings(); },
                         [this] { return recent_dictations_menu(); }};
  menubar_ = parts_.desktop.make_menu_bar(std::move(request));
}

// In the background once the capsule is up, so a launch waits for no network: a packaged
// build also checks the minimum version (falling back to the cached answer offline).
void DictationApp::start_update_checks() {
  if (auto updates = parts_.desktop.updates) {
    run_guarded("start-up: update checks", [&] {
      updates->start(parts_.packaged,
                     [this](const RequiredRelease& release) { require_update(release); });
    });
  }
}

void DictationApp::offer_installer_cleanup() {
  if (!parts_.desktop.offer_installer_cleanup) return;
  // Stays empty when there are no login items to ask; the offer is still made and has to cope
  // without a bundle path.
  std::optional<std::string> bundle;
  if (parts_.desktop.login_items) bundle = parts_.desktop.login_items->bundle_path();
  run_guarded("start-up: installer cleanup offer",
              [&] { parts_.desktop.offer_installer_cleanup(bundle); });
}

std::string DictationApp::resolve_startup_api_key() {
  auto* store = parts_.desktop.key_store.get();
  if (!store) throw MissingAPIKey();
  // First-run setup exists only where the platform supplies it.
  if (prompting_disabled_by_environment() || !parts_.resume_first_run) return store->resolve(true);

  // The environment wins over the key store. Both values are trimmed before the test, so a
  // variable holding just spaces counts as missing and the stored key is read next.
  const char* from_environment = std::getenv("OPENAI_API_KEY");
  std::string existing = from_environment ? trim(from_environment) : std::string();
  if (existing.empty()) existing = trim(store->stored_key());
  // Setup is told whether a key exists, not what it is. The object is kept for the whole run
  // because `activation_is_pending` and `continue_activation` work from it.
  activation_ = parts_.resume_first_run(!existing.empty());
  if (!activation_ || activation_->is_complete()) {
    if (!existing.empty()) return existing;
    // A locked keyring or a key gone since setup: asked for, not an exit.
    if (activation_)
      if (std::optional<std::string> key = activation_->recover_missing_key()) return trim(*key);
    return store->resolve(true);
  }

  // An absent key goes in as nullopt, never as an empty string. If nullopt comes back, the
  // exception leaves `run` before the session, overlay or listener has been made.
  std::optional<std::string> key =
      activation_->preflight(existing.empty() ? std::nullopt : std::optional(existing));
  if (!key) throw MissingAPIKey(std::string(SETUP_INCOMPLETE_MESSAGE));
  return *key;
}

// Adopting the login item happens on each call, but switching it on happens until it has succeeded
// once and left the stamp file. A user who later turns the setting off therefore does not find it
// on again after the next launch.
void DictationApp::enable_open_at_login_once() {
  auto login = parts_.desktop.login_items;
  run_guarded("start-up: adopt login item", [&] { login->adopt_modern_login_item(); });
  std::filesystem::path stamp = parts_.data_dir / "open-at-login-enabled";
  std::error_code ec;
  // The overload with an error code reports false instead of throwing when the path cannot be
  // examined, so that case goes on to try the switch.
  if (std::filesystem::exists(stamp, ec)) return;
  bool enabled = false;
  run_guarded("start-up: open at login", [&] { enabled = login->set_open_at_login(true); });
  if (!enabled) return;
  // Without the stamp the switch is simply tried again next launch.
  run_guarded("start-up: open-at-login stamp", [&] {
    std::ofstream out(stamp, std::ios::binary | std::ios::trunc);
    out << "1\n";
  });
}

// The menu bar is attached first because the capsule's menu captures the outcome by value: what
// `attached` holds here decides that menu's contents for the rest of the run.
void DictationApp::start_input_hooks() {
  bool attached = false;
  if (menubar_) {
    run_guarded("start-up: attach menu bar extra", [&] { attached = menubar_->attach(); });
    if (attached) log("menu bar extra is live");
  }
  // The capsule's menu offers the recent dictations; with no tray to show its menu, it
  // carries setup, settings, help and updates as well.
  if (auto ov = overlay())
    ov->set_more_menu([this, attached] {
      std::vector<MenuEntry> entries{recent_dictations_menu()};
      if (menubar_ && !attached) {
        std::vector<MenuEntry> tray = menubar_->capsule_menu_entries();
        entries.insert(entries.end(), tray.begin(), tray.end());
      }
      return entries;
    });
  if (parts_.desktop.permissions)
    run_guarded("start-up: accessibility request", [&] {
      parts_.desktop.permissions->request_accessibility(!activation_is_pending());
    });
  log("starting hotkey listener…");
  if (parts_.desktop.permissions) {
    std::string note;
    run_guarded("start-up: Globe key setting",
                [&] { note = parts_.desktop.permissions->globe_key_usage_note(); });
    if (!note.empty()) log("Globe key setting: " + note);
  }
  // The route may come up later; its readiness is logged when it does.
  if (auto listener = hotkey_listener()) {
    // A shared pointer held in the listener's own callback could keep the listener alive through
    // itself. `hotkey_listener_` owns it, so the callback needs just the raw pointer.
    HotkeyListener* raw = listener.get();
    listener->start(0, [this, raw] {
      const SystemTexts& texts = parts_.desktop.texts;
      std::vector<std::string> missing = raw->missing_keys();
      if (!missing.empty()) {
        // The listener runs, but this hotkey can never fire: say so instead of "live".
        post_to_overlay(StatusState::warning, "The hotkey key \u201c" + missing.front() +
                                                  "\u201d is not on this keyboard. Choose "
                                                  "another with --hotkey.");
        return;
      }
      log_system_text(raw->is_live() ? texts.hotkey_live : texts.hotkey_not_live);
    });
  }
  log("starting idle guard…");
  if (idle_guard_) idle_guard_->start();
  // Once the loop runs: the capsule on top, and one retry of a route that failed.
  schedule_on_loop(0.05, [this] {
    if (auto ov = overlay()) ov->ensure_on_top(true);
  });
  schedule_on_loop(0.4, [this] { retry_hotkey_or_explain(); });
  // A user who grants Input Monitoring and comes back gets the key without a restart.
  if (parts_.desktop.observe_app_activation && !activation_observer_) {
    // Passes false for `explain`, so coming back to the program retries the hotkey without opening
    // the alert. The outer test keeps a second observer from being registered; `close` calls the
    // stored function to remove this one.
    run_guarded("start-up: observe app activation", [&] {
      activation_observer_ =
          parts_.desktop.observe_app_activation([this] { retry_hotkey_or_explain(false); });
    });
  }
}

// Three outcomes: already live, revived by the retry, or still down. The first two may lead to the
// ready guide. The last posts a warning each time, but opens the Input Monitoring alert at most
// once per run, and not while setup is pending.
void DictationApp::retry_hotkey_or_explain(bool explain) {
  if (closed_.load()) return;
  auto listener = hotkey_listener();
  if (!listener) return;
  if (listener->is_live()) {
    if (!activation_is_pending()) show_ready_guide_if_needed();
    return;
  }
  if (listener->retry_os_listener()) {
    std::string backend = listener->backend_name();
    log_system_text(parts_.desktop.texts.hotkey_live + " (" +
                    (backend.empty() ? std::string("tap") : backend) + ")");
    if (!activation_is_pending()) show_ready_guide_if_needed();
    return;
  }
  log_system_text(parts_.desktop.texts.hotkey_unavailable);
  post_to_overlay(StatusState::warning,
                  with_hotkey_label(parts_.desktop.texts.hotkey_unavailable_status));
  if (explain && !activation_is_pending() && !permission_alert_shown_) {
    permission_alert_shown_ = true;
    if (parts_.desktop.cards) parts_.desktop.cards->show_input_monitoring_alert();
  }
}

std::string DictationApp::with_hotkey_label(const std::string& text) const {
  return replace_all(text, "{label}", hotkey_label(args_.hotkey));
}

void DictationApp::log_system_text(const std::string& text) const {
  if (!text.empty()) log(with_hotkey_label(text));
}

// The flag is set even when there are no cards to show. `continue_activation` sets it as well,
// because presenting the first dictation takes the guide's place.
void DictationApp::show_ready_guide_if_needed() {
  if (closed_.load() || ready_guide_shown_ || activation_is_pending()) return;
  ready_guide_shown_ = true;
  if (parts_.desktop.cards) parts_.desktop.cards->show_ready_guide();
}

// Does more than ask: a listener that is down is retried first and then checked again.
// `review_permissions` receives this function, so a permission granted during the review can bring
// the hotkey up right then.
bool DictationApp::activation_fn_available() {
  auto listener = hotkey_listener();
  if (listener && !listener->is_live()) listener->retry_os_listener();
  return listener && listener->is_live();
}

void DictationApp::continue_activation() {
  if (!activation_ || !activation_->has_journey() || activation_->is_complete() || closed_.load() ||
      activation_card_open_)
    return;
  activation_card_open_ = true;
  // Clears the flag on every way out, including early returns and exceptions. Otherwise one failed
  // card would block setup for the rest of the run.
  struct CardClosed {
    bool& open;
    ~CardClosed() { open = false; }
  } card_closed{activation_card_open_};

  // Setup may move on during the review, so the phase is read again afterwards. Starting from
  // "permissions_incomplete", a review that ends in "ready_for_first_dictation" goes straight to
  // the first dictation; starting from "waiting_for_first_insertion" skips the review.
  std::string phase = activation_->phase();
  if (phase == "credentials_configured" || phase == "permissions_incomplete" ||
      phase == "ready_for_first_dictation") {
    if (!activation_->review_permissions([this] { return activation_fn_available(); })) return;
  }
  phase = activation_->phase();
  if (phase == "ready_for_first_dictation" || phase == "waiting_for_first_insertion") {
    if (activation_->present_first_dictation()) {
      ready_guide_shown_ = true;
      if (parts_.desktop.cards)
        run_guarded("first dictation: suppress ready guide",
                    [&] { parts_.desktop.cards->set_ready_guide_suppressed(true); });
      if (menubar_) menubar_->refresh_activation_status(true);
    }
  }
}

void DictationApp::show_permissions() {
  if (parts_.desktop.cards) parts_.desktop.cards->show_permission_center();
}

void DictationApp::request_quit() {
  if (closed_.load()) return;
  // `exchange` comes first in the test, so the request is recorded whatever follows. A second
  // request finds it true and quits at once, as does a first one with no transcript on its way or
  // no loop to wait on.
  if (quitting_.exchange(true) || !output_busy_.is_set() || !parts_.main_loop) return finish_quit();
  // The transcript goes out as transcribed rather than wait for polishing.
  log("quitting once the dictation on its way is inserted");
  cancel_polishing();
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                            std::chrono::duration<double>(QUIT_DELIVERY_LIMIT_SECONDS));
  // Looks again about every 0.02 seconds, so the 0.7 second limit allows roughly 35 checks before
  // quitting anyway. Polling from the loop keeps the main thread free for the insertion. The
  // steady clock keeps a change of system time from moving the deadline.
  scheduled_.push_back(parts_.main_loop->schedule(
      0.02,
      [this, deadline] {
        if (closed_.load()) return;
        if (!output_busy_.is_set() || std::chrono::steady_clock::now() >= deadline) finish_quit();
      },
      true));
}

void DictationApp::finish_quit() {
  // The capsule's close calls back into close() and ends the main loop.
  if (auto ov = overlay()) {
    ov->close();
    return;
  }
  close();
}

void DictationApp::require_update(const RequiredRelease& release) {
  // A second finding (the quiet check) while the card is up must not stack another card.
  if (closed_.load() || update_required_) return;
  // Set before `close` and never cleared here, so `update_required` still answers after the run
  // has ended. The release is cached before it is presented, and both come before `close`, which
  // stops the update checks.
  update_required_ = true;
  if (auto updates = parts_.desktop.updates) {
    run_guarded("required update: cache", [&] { updates->cache_required(release); });
    run_guarded("required update: present", [&] { updates->present_required(release); });
  }
  close();
}

void DictationApp::close() {
  // Once only, timers first, then everything in the reverse of its start.
  if (closed_.exchange(true)) return;
  // `closed_` is already true by now, so callbacks that test it return early even if one is just
  // about to fire.
  for (auto& call : scheduled_) call.cancel();
  scheduled_.clear();
  keyword_refresh_.cancel();
  // A polish in flight would hold the worker, which is joined before the program ends.
  cancel_polishing();
  if (auto updates = parts_.desktop.updates)
    run_guarded("shutdown: stop update checks", [&] { updates->stop(); });
  // Removed before the listener stops, because its callback would try to bring the hotkey back up.
  if (activation_observer_) {
    run_guarded("shutdown: stop observing app activation", activation_observer_);
    activation_observer_ = nullptr;
  }
  if (menubar_) run_guarded("shutdown: stop menu bar extra", [&] { menubar_->stop(); });
  if (vocabulary_window_opened_ && parts_.vocabulary)
    run_guarded("shutdown: close vocabulary window", [&] { parts_.vocabulary->close_window(); });
  if (idle_guard_) run_guarded("shutdown: stop idle guard", [&] { idle_guard_->stop(); });
  // The hotkey stops before the session, so a key press cannot ask for a turn from a session
  // already shut down.
  if (auto listener = hotkey_listener())
    run_guarded("shutdown: stop hotkey listener", [&] { listener->stop(); });
  if (auto session = transcriber())
    run_guarded("shutdown: stop transcription session", [&] { session->shutdown(); });
  // The overlay is told to forget us first, so its close does not call back here.
  if (auto ov = overlay()) {
    run_guarded("shutdown: detach overlay", [&] { ov->detach(); });
    run_guarded("shutdown: close overlay", [&] { ov->close(); });
  }
  // The lock goes last, so another instance waiting for it cannot take over while this one still
  // has its hotkey, session or capsule.
  if (parts_.release_instance_lock)
    run_guarded("shutdown: release instance lock", parts_.release_instance_lock);
}

}  // namespace sonavel
