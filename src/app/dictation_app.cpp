#include "app/dictation_app.h"

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <utility>

#include "common/errors.h"
#include "common/escaped_errors.h"
#include "common/log.h"
#include "common/strings.h"
#include "common/threads.h"
#include "session/transcript_formatting.h"
#include "text/polish.h"

namespace sonavel {

namespace {

constexpr const char* kBusyMessage = "Still finishing the previous dictation…";
constexpr const char* kNotInsertedMessage = "Text wasn’t inserted. Use the copy pop-up.";

}  // namespace

// ---- OutputBusyFlag ----

void OutputBusyFlag::set() {
  std::lock_guard lock(mutex_);
  busy_ = true;
}

void OutputBusyFlag::clear() {
  {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  cleared_.notify_all();
}

bool OutputBusyFlag::is_set() const {
  std::lock_guard lock(mutex_);
  return busy_;
}

bool OutputBusyFlag::wait_clear(double timeout_seconds) const {
  std::unique_lock lock(mutex_);
  return cleared_.wait_for(lock, std::chrono::duration<double>(timeout_seconds),
                           [this] { return !busy_; });
}

// ---- construction ----

DictationApp::DictationApp(const CommandLineOptions& args, DictationConfig config,
                           DictationAppParts parts)
    : args_(args), parts_(std::move(parts)), config_(std::move(config)) {
  base_keywords_ = config_.keywords;
  if (parts_.vocabulary) vocabulary_ = parts_.vocabulary->load();
  // The user's vocabulary goes to the provider as keyword hints.
  if (vocabulary_.merge_keywords) {
    auto keywords = vocabulary_.merge_keywords(base_keywords_);
    config_ = config_.with([&](DictationConfig& c) { c.keywords = std::move(keywords); });
  }
}

DictationApp::~DictationApp() {
  close();
  workers_.join_all();
}

// The key lives here, never in our environment, where every program we start would inherit
// it; the log hides it all the same.
void DictationApp::use_api_key(const std::string& key) {
  hide_in_log(key);
  std::lock_guard lock(key_mutex_);
  api_key_ = key;
}

std::string DictationApp::api_key() const {
  std::lock_guard lock(key_mutex_);
  return api_key_;
}

DictationConfig DictationApp::config() const {
  std::lock_guard lock(config_mutex_);
  return config_;
}

std::shared_ptr<CapsuleOverlay> DictationApp::overlay() const {
  std::lock_guard lock(parts_mutex_);
  return overlay_;
}

std::shared_ptr<HotkeyListener> DictationApp::hotkey_listener() const {
  std::lock_guard lock(parts_mutex_);
  return hotkey_listener_;
}

std::shared_ptr<TranscriptionSession> DictationApp::transcriber() const {
  std::lock_guard lock(parts_mutex_);
  return transcriber_;
}

void DictationApp::log(const std::string& line) const {
  if (parts_.log)
    parts_.log(line);
  else
    log_stage(line);
}

// ---- turns ----

void DictationApp::start_turn() {
  start_turn_while([this] { return hotkey_still_held(); });
}

void DictationApp::start_turn_while(std::function<bool()> still_held) {
  if (quitting_.load()) return;
  if (output_busy_.is_set()) {
    on_status(StatusState::busy, kBusyMessage);
    return;
  }
  if (parts_.desktop.play_cue) parts_.desktop.play_cue("on");
  // The text goes where the turn began, even if the user switches applications meanwhile.
  DestinationContext context;
  if (parts_.destination) {
    try {
      context = parts_.destination->read_context();
    } catch (...) {
      // The reader reports nothing found this way: the text goes where the focus is.
      context = {};
    }
  }
  {
    std::lock_guard lock(destination_mutex_);
    destination_context_ = context;
  }
  auto listener = hotkey_listener();
  bool locked = listener && listener->is_locked_listen();
  if (auto session = transcriber()) session->start_turn(std::move(still_held), locked);
}

bool DictationApp::hotkey_still_held() const {
  if (pointer_latched_.load()) return true;
  auto listener = hotkey_listener();
  return listener && listener->is_chord_held();
}

void DictationApp::stop_turn() {
  pointer_latched_.store(false);
  if (parts_.desktop.play_cue) parts_.desktop.play_cue("off");
  if (auto session = transcriber()) session->stop_turn();
}

void DictationApp::toggle_listen_from_ui() {
  auto ov = overlay();
  bool listening = ov && ov->shown_state() == StatusState::listening;
  if (pointer_latched_.load() || listening) {
    ++menu_listens_;
    pointer_latched_.store(false);
    if (auto listener = hotkey_listener()) listener->cancel_active_listen();
    stop_turn();
    return;
  }
  pointer_latched_.store(true);
  // The start may wait up to 8 s for a reconnecting session: not on the main thread, which
  // must keep drawing the capsule ("Preparing transcription…") meanwhile. A later choice of
  // Listen ends this start's wait even if a third one latches again before it notices.
  std::uint64_t mine = ++menu_listens_;
  workers_.start("dictation-menu-listen", [this, mine] {
    start_turn_while([this, mine] { return menu_listens_.load() == mine && hotkey_still_held(); });
  });
}

// ---- session callbacks ----

void DictationApp::on_status(StatusState state, const std::string& message, FailureReason reason) {
  bool first_microphone_failure = false;
  {
    std::lock_guard lock(status_mutex_);
    last_status_ = {state, message};
    if (reason == FailureReason::microphone_unavailable && !microphone_alert_shown_) {
      microphone_alert_shown_ = true;
      first_microphone_failure = true;
    }
  }
  log(std::string(status_word(state)) + ": " + message);
  post_to_overlay(state, message);
  if (first_microphone_failure) {
    // Decided on the main thread, where first-run state lives.
    schedule_recovery_card([this] {
      if (activation_is_pending() && activation_->has_journey()) {
        activation_->microphone_failed();
      } else if (parts_.desktop.cards) {
        parts_.desktop.cards->show_microphone_alert();
      }
    });
  }
}

void DictationApp::on_level(double level) {
  if (auto ov = overlay()) ov->post_level(level);
}

void DictationApp::on_final(const std::string& text) {
  if (closed_.load()) return keep_undelivered(text);
  output_busy_.set();
  DestinationContext context;
  {
    std::lock_guard lock(destination_mutex_);
    context = destination_context_;
  }
  workers_.start("dictation-polish-and-paste",
                 [this, text, context = std::move(context)]() mutable {
                   polish_and_deliver(std::move(text), std::move(context));
                 });
}

// ---- the transcript pipeline ----

void DictationApp::post_to_overlay(StatusState state, const std::string& message) {
  // Provider errors can quote the key ("Incorrect API key provided: sk-…"): what the capsule
  // draws is hidden like the log.
  if (auto ov = overlay()) ov->post_status(state, sanitize_log_message(message));
  // The menu bar's icon follows on the main thread. The call reads the latest state rather
  // than its own, so calls that overtake each other still end on the right icon.
  const bool listening = state == StatusState::listening;
  if (menu_bar_listening_.exchange(listening) == listening || !parts_.main_loop) return;
  try {
    schedule_soon(*parts_.main_loop, [this] {
      if (menubar_ && !closed_.load()) menubar_->show_listening(menu_bar_listening_.load());
    });
  } catch (...) {
    // A loop that is shutting down has no menu bar left to tell.
  }
}

// On X11 the hotkey's grab leaves the application in front unfocused while the key is held,
// so the field read at the turn's start may have shown nothing: once the key is up it is read
// again, and taken when it is still the same window's.
void DictationApp::refresh_field_context(DestinationContext& context) {
  const bool has_text = !context.text_before_cursor.empty() || !context.selected_text.empty() ||
                        !context.text_after_cursor.empty();
  if (has_text || !parts_.destination) return;
  DestinationContext now;
  try {
    now = parts_.destination->read_context();
  } catch (...) {
    return;  // the context stays as it was read at the start
  }
  if (now.window != context.window || now.app_name != context.app_name) return;
  context.text_before_cursor = std::move(now.text_before_cursor);
  context.selected_text = std::move(now.selected_text);
  context.text_after_cursor = std::move(now.text_after_cursor);
}

void DictationApp::polish_and_deliver(std::string transcript, DestinationContext context) {
  bool confirmation_pending = false;
  try {
    std::string text = format_transcript(transcript);
    PolishMode mode = current_polish_mode();
    bool clean_language = clean_language_is_enabled();
    if (auto polisher = ensure_polisher(mode)) {
      if (mode == PolishMode::contextual) refresh_field_context(context);
      auto [model, effort] = config().polish_model_settings(mode);
      on_status(StatusState::finishing, "Polishing with " + model + " (" + effort + ")…");
      try {
        text = format_transcript(
            polisher->polish(text, context, PolishOptions{mode, clean_language, model, effort}));
      } catch (...) {
        on_status(StatusState::warning,
                  "AI polishing failed; using the transcription: " + friendly_current_exception());
      }
    }
    std::shared_ptr<const VocabularyCorrector> corrector;
    {
      std::lock_guard lock(vocabulary_mutex_);
      corrector = vocabulary_.corrector;
    }
    if (corrector) text = corrector->apply(text);
    text = apply_destination_spacing(text, context);

    if (args_.no_paste) {
      emit_no_paste_result(text);
      post_to_overlay(StatusState::ready, "Ready");
    } else if (closed_.load()) {
      // The main loop has ended: nobody would paste it.
      keep_undelivered(text);
    } else {
      // A delivery that starts after we gave up must not paste behind the recovery panel.
      auto abandoned = std::make_shared<std::atomic<bool>>(false);
      std::optional<bool> answer;
      try {
        if (!parts_.main_loop) throw Error("no main loop");
        answer = run_on_main_thread(
            *parts_.main_loop,
            [this, text, context, abandoned]() -> std::optional<bool> {
              if (abandoned->load()) return false;
              std::optional<bool> result = deliver_transcript(text, context);
              // Posted here, before the paster's later answer can post its own status.
              if (!result) post_to_overlay(StatusState::finishing, "Confirming insertion…");
              return result;
            },
            parts_.main_thread_timeout);
      } catch (...) {
        abandoned->store(true);
        std::string error = friendly_current_exception();
        complete_insertion_result(false, text, false, false);
        post_to_overlay(StatusState::error, "Could not paste: " + error);
        output_busy_.clear();
        return;
      }
      if (!answer) confirmation_pending = true;
    }
  } catch (...) {
    on_status(StatusState::error, "Could not finish dictation: " + friendly_current_exception());
  }
  if (!confirmation_pending) output_busy_.clear();
}

std::shared_ptr<TextPolisher> DictationApp::ensure_polisher(PolishMode mode) {
  if (mode == PolishMode::off) return nullptr;
  DictationConfig cfg = config();
  std::lock_guard lock(polisher_mutex_);
  if (polisher_) {
    polisher_->set_instructions(polish_instructions(cfg));
    return polisher_;
  }
  if (!parts_.make_polisher) return nullptr;
  // The run's key is set before anything can polish; without one the transcript goes out
  // unpolished, and quietly.
  std::string key = api_key();
  if (key.empty()) return nullptr;
  polisher_ = parts_.make_polisher(polisher_request(key, mode));
  return polisher_;
}

PolisherRequest DictationApp::polisher_request(const std::string& api_key, PolishMode mode) const {
  DictationConfig cfg = config();
  auto [model, effort] = cfg.polish_model_settings(mode);
  return PolisherRequest{
      api_key,           model, effort, polish_instructions(cfg), mode, clean_language_is_enabled(),
      cfg.polish_timeout};
}

std::optional<std::string> DictationApp::polish_instructions(const DictationConfig& config) {
  // An empty prompt means the mode's built-in instructions.
  if (config.polish_prompt.empty()) return std::nullopt;
  return config.polish_prompt;
}

void DictationApp::emit_no_paste_result(const std::string& text) {
  if (parts_.packaged) {
    log("transcript ready; paste disabled");
    return;
  }
  print_transcript(text);
}

void DictationApp::keep_undelivered(const std::string& text) {
  // A packaged build never writes transcripts to its log; a development run prints it.
  if (parts_.packaged) {
    log("quitting: a dictation arrived too late to be inserted");
    return;
  }
  log("quitting: a dictation arrived too late to be inserted; printed to standard output");
  print_transcript(text);
}

void DictationApp::cancel_polishing() {
  std::lock_guard lock(polisher_mutex_);
  if (polisher_) run_guarded("cancel polishing", [&] { polisher_->cancel(); });
}

void DictationApp::print_transcript(const std::string& text) {
  std::ostream& out = parts_.transcript_out ? *parts_.transcript_out : std::cout;
  out << text << '\n';
  out.flush();
}

std::optional<bool> DictationApp::deliver_transcript(const std::string& text,
                                                     const DestinationContext& context) {
  recent_dictations_.add(text);
  bool trusted = false;
  if (parts_.desktop.permissions) {
    try {
      trusted = parts_.desktop.permissions->is_accessibility_trusted();
    } catch (...) {
      // Unanswerable counts as not trusted, which is logged just below.
      trusted = false;
    }
  }
  bool follow_with_alert = false;
  if (!trusted) {
    if (!parts_.desktop.texts.accessibility_off.empty())
      log(parts_.desktop.texts.accessibility_off);
    follow_with_alert = !activation_is_pending() && !accessibility_alert_shown_.load();
  }
  bool activated = false;
  if (parts_.destination) {
    try {
      activated = parts_.destination->activate(context);
    } catch (...) {
      // Counts as not activated, which is logged just below.
      activated = false;
    }
  }
  if (activated) {
    log("paste target activated");
    std::this_thread::sleep_for(std::chrono::duration<double>(parts_.paste_settle_seconds));
  } else {
    log("paste target unchanged");
  }
  bool setup_pending = activation_is_pending();
  if (!parts_.paster) {
    complete_insertion_result(false, text, follow_with_alert, setup_pending);
    return false;
  }
  auto answer = parts_.paster->paste_with_confirmation(
      text, context, [this, text, follow_with_alert, setup_pending](bool inserted) {
        complete_insertion_result(inserted, text, follow_with_alert, setup_pending);
        output_busy_.clear();
      });
  if (answer) complete_insertion_result(*answer, text, follow_with_alert, setup_pending);
  return answer;
}

void DictationApp::complete_insertion_result(bool inserted, const std::string& text,
                                             bool follow_with_accessibility_alert,
                                             bool setup_was_pending) {
  if (setup_was_pending) {
    schedule_recovery_card([this, inserted] {
      if (activation_ && activation_->has_journey()) activation_->insertion_finished(inserted);
    });
  }
  auto cards = parts_.desktop.cards;
  if (inserted) {
    if (follow_with_accessibility_alert && !accessibility_alert_shown_.exchange(true) && cards)
      schedule_recovery_card([cards] { cards->show_accessibility_alert(); });
    post_to_overlay(StatusState::ready, "Ready");
    return;
  }
  if (cards) schedule_recovery_card([cards, text] { cards->show_insertion_recovery(text); });
  // Where no panel can show (no window system), a development run prints the text instead, so
  // no transcript is ever lost; a packaged build never writes transcripts to its log.
  if (!parts_.packaged && !(cards && cards->can_show_insertion_recovery())) print_transcript(text);
  post_to_overlay(StatusState::warning, kNotInsertedMessage);
}

void DictationApp::schedule_recovery_card(std::function<void()> card) {
  // Cards are modal: queue them on the main loop so the asking thread never waits on one.
  if (!parts_.main_loop) return;
  try {
    schedule_soon(*parts_.main_loop, std::move(card));
  } catch (...) {
    log_escaped_error("queueing a recovery card");
  }
}

// ---- changes while running ----

void DictationApp::refresh_polish_settings() {
  {
    std::lock_guard lock(config_mutex_);
    config_ = with_current_polish_choice(config_);
  }
  if (auto ov = overlay()) ov->refresh_polish_settings_state();
  if (menubar_) menubar_->refresh_polish_state();
}

void DictationApp::vocabulary_changed(VocabularyState state) {
  state.warnings.clear();
  auto merge = state.merge_keywords;
  {
    std::lock_guard lock(vocabulary_mutex_);
    vocabulary_ = std::move(state);
  }
  {
    std::lock_guard lock(config_mutex_);
    if (merge) {
      auto keywords = merge(base_keywords_);
      config_ = config_.with([&](DictationConfig& c) { c.keywords = std::move(keywords); });
    }
  }
  // The matcher above applies at once; the keyword hints need a reconnect, so a burst of
  // edits waits for a quiet moment and costs one.
  keyword_refresh_.cancel();
  if (!parts_.main_loop || closed_.load()) return send_keywords_to_session();
  keyword_refresh_ = parts_.main_loop->schedule(VOCABULARY_REFRESH_QUIET_SECONDS,
                                                [this] { send_keywords_to_session(); });
}

void DictationApp::send_keywords_to_session() {
  if (closed_.load()) return;
  if (auto session = transcriber()) {
    if (!session->update_config(config()))
      log("vocabulary updated; transcription refresh deferred until idle");
  }
}

void DictationApp::open_vocabulary() {
  if (!parts_.vocabulary) return;
  vocabulary_window_opened_ = true;
  parts_.vocabulary->open_window(
      [this](VocabularyState state) { vocabulary_changed(std::move(state)); });
}

void DictationApp::edit_api_key() {
  auto cards = parts_.desktop.cards;
  if (!cards) return;
  std::optional<std::string> entered = cards->prompt_for_validated_api_key();
  if (!entered) return;
  std::string key = trim(*entered);
  if (key.empty()) return;
  const auto& store = parts_.desktop.key_store;
  const std::string store_name = store ? store->name() : std::string("Keychain");
  while (true) {
    try {
      if (!store) throw Error("no key store");
      store->store(key);
      break;
    } catch (...) {
      on_status(StatusState::warning, store_name + " could not save the OpenAI API key");
      if (!cards->show_key_store_error()) return;
    }
  }
  use_api_key(key);
  if (auto session = transcriber()) {
    session->set_api_key(key);
    session->refresh_connection();
  }
  {
    std::lock_guard lock(polisher_mutex_);
    if (polisher_) polisher_->set_api_key(key);
  }
  on_status(StatusState::ready, "API key saved in " + store_name);
}

void DictationApp::on_system_resume() {
  if (auto session = transcriber()) session->refresh_connection();
}

}  // namespace sonavel
