/*
 * Implements the scripted answers of the fakes and wires them together. A typical call writes its
 * journal line first, then keeps its arguments in public fields and answers from fields the test
 * has set, so a call that throws still leaves its trace. FakeWorld::parts() hands the long-lived
 * fakes over as shared pointers and gives factories for the objects the controller creates itself;
 * each factory leaves a raw pointer in the world for the test. The factories capture the world, so
 * it must outlive the parts. Tests match journal lines by their exact text or prefix, so changing
 * a string here changes what they find.
 */
#include "support/fake_collaborators.h"

#include <algorithm>

#include "common/strings.h"
#include "desktop/api_key.h"

namespace sonavel::testing {

void Journal::add(std::string entry) {
  std::lock_guard lock(mutex_);
  entries_.push_back(std::move(entry));
}

std::vector<std::string> Journal::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> Journal::with_prefix(const std::string& prefix) const {
  std::vector<std::string> out;
  // Loops over a copy taken under the lock, so other threads can go on adding entries meanwhile.
  for (const auto& e : entries())
    if (e.rfind(prefix, 0) == 0) out.push_back(e);
  return out;
}

bool Journal::contains(const std::string& entry) const {
  return index_of(entry) >= 0;
}

int Journal::index_of(const std::string& entry) const {
  // One copy serves both ends of the search; calling entries() twice would give iterators into two
  // different vectors.
  auto all = entries();
  auto it = std::find(all.begin(), all.end(), entry);
  return it == all.end() ? -1 : static_cast<int>(it - all.begin());
}

void FakeSession::start() {
  journal.add("session.start");
  // The status arrives inside start(), on the caller's thread, before start() returns.
  if (status_on_start)
    request.callbacks.on_status(status_on_start->first, status_on_start->second,
                                FailureReason::none);
}

void FakeSession::start_turn(std::function<bool()> held, bool locked) {
  // Stored before the hook below runs, so both the hook and a later test step can ask whether the
  // key is still held.
  still_held = std::move(held);
  last_locked = locked;
  journal.add(std::string("session.start_turn locked=") + (locked ? "1" : "0"));
  if (while_starting) while_starting(still_held);
}

bool FakeSession::refresh_connection() {
  journal.add("session.refresh");
  return refresh_result;
}

bool FakeSession::update_config(const DictationConfig& config) {
  journal.add("session.update_config");
  // Kept even when the answer is false, so a test can see which settings a failed update carried.
  updated_config = config;
  return refresh_result;
}

void FakeSession::set_api_key(const std::string& key) {
  journal.add("session.set_api_key " + key);
}

void FakeOverlay::post_status(StatusState state, const std::string& message) {
  std::lock_guard lock(mutex);
  // Statuses go to their own list, not to the journal, so their order against journal entries
  // isn't recorded.
  posted.push_back(std::string(status_word(state)) + ": " + message);
}

std::vector<std::string> FakeOverlay::statuses() const {
  std::lock_guard lock(mutex);
  return posted;
}

void FakeOverlay::run() {
  journal.add("overlay.run");
  if (on_run) on_run();
}

void FakeOverlay::close() {
  journal.add("overlay.close");
  // After detach() the close is still journalled, but the controller is no longer called back.
  if (!detached && request.callbacks.on_close) request.callbacks.on_close();
}

void FakeOverlay::detach() {
  journal.add("overlay.detach");
  detached = true;
}

void FakeOverlay::ensure_on_top(bool force) {
  journal.add(std::string("overlay.on_top force=") + (force ? "1" : "0"));
}

bool FakeHotkeyListener::start(double ready_timeout, std::function<void()> on_ready) {
  // The cast cuts the fraction off: a timeout of 2.9 is journalled as "timeout=2".
  journal.add("hotkey.start timeout=" + std::to_string(static_cast<int>(ready_timeout)));
  // Readiness is reported before start() returns, and the answer is false whatever `live` says.
  if (on_ready) on_ready();
  return false;
}

bool FakeHotkeyListener::retry_os_listener() {
  journal.add("hotkey.retry");
  // Success also switches is_live() to true; a failed retry leaves it as it was.
  if (retry_succeeds) live = true;
  return retry_succeeds;
}

std::string FakePolisher::polish(std::string_view transcript,
                                 const std::optional<DestinationContext>& context,
                                 const PolishOptions& options) const {
  // Written only when at least one of the three texts is non-empty. With "Hi " before the cursor,
  // nothing selected and "!" after it, the entry is "polish.context Hi ||!".
  if (context &&
      !(context->text_before_cursor + context->selected_text + context->text_after_cursor).empty())
    journal.add("polish.context " + context->text_before_cursor + "|" + context->selected_text +
                "|" + context->text_after_cursor);
  // Unset options show as empty text or 0, so a call without any gives "polish mode= clean=0
  // model= effort=".
  journal.add("polish mode=" + (options.mode ? std::string(polish_mode_name(*options.mode)) : "") +
              " clean=" + (options.clean_language.value_or(false) ? "1" : "0") + " model=" +
              options.model.value_or("") + " effort=" + options.reasoning_effort.value_or(""));
  return answer(std::string(transcript));
}

void FakePolisher::set_instructions(std::optional<std::string> instructions) {
  // Missing instructions and empty ones give the same entry.
  journal.add("polisher.instructions " + instructions.value_or(""));
}

void FakePolisher::set_api_key(std::string key) {
  journal.add("polisher.key " + key);
}

void FakePolisher::cancel() {
  journal.add("polisher.cancel");
  cancelled.store(true);
}

std::string FakeCorrector::apply(const std::string& text) const {
  std::string out = text;
  if (throws) throw std::runtime_error("matcher broke");
  // Each pair works on the result of the pair before it, so the order of the table matters: "one"
  // to "two" followed by "two" to "three" turns "one" into "three".
  for (const auto& [from, to] : replacements) out = replace_all(out, from, to);
  return out;
}

VocabularyState FakeVocabulary::load() {
  journal.add("vocabulary.load");
  return loaded;
}

void FakeVocabulary::open_window(std::function<void(VocabularyState)> change) {
  journal.add("vocabulary.open_window");
  // Only stored; the test calls it to play the part of a user editing the vocabulary.
  on_change = std::move(change);
}

DestinationContext FakeDestination::read_context() {
  journal.add("destination.read");
  return context;
}

bool FakeDestination::activate(const DestinationContext& ctx) {
  journal.add("destination.activate " + ctx.app_name.value_or(""));
  return activates;
}

std::optional<bool> FakePaster::paste_with_confirmation(const std::string& text,
                                                        const DestinationContext&,
                                                        std::function<void(bool)> on_done) {
  journal.add("paste");
  // Recorded before the mode is looked at, so a refused or throwing paste also shows which text
  // was tried.
  pasted.push_back(text);
  switch (mode) {
    case Mode::inserted:
      return true;
    case Mode::not_inserted:
      return false;
    case Mode::pending:
      // Nothing here calls it: the test decides when the paste is settled and how.
      pending_done = std::move(on_done);
      return std::nullopt;
    case Mode::answers_soon:
      // The callback is copied into the task because on_done ends with this call. `loop` must be
      // set before this mode is used, as it is null by default.
      loop->post([on_done] { on_done(true); });
      return std::nullopt;
    case Mode::throws:
      throw std::runtime_error("pasteboard unavailable");
  }
  // Each mode has already returned or thrown above; this satisfies the compiler, since an enum
  // variable could hold another value.
  return false;
}

bool FakeMenuBar::attach() {
  journal.add("menubar.attach");
  return attaches;
}

void FakeMenuBar::refresh_activation_status(bool completed) {
  journal.add(std::string("menubar.activation completed=") + (completed ? "1" : "0"));
}

bool FakePermissions::request_accessibility(bool prompt) {
  journal.add(std::string("accessibility.request prompt=") + (prompt ? "1" : "0"));
  return trusted;
}

void FakeCards::show_insertion_recovery(const std::string& text) {
  journal.add("card.recovery " + text);
}

std::optional<std::string> FakeCards::prompt_for_validated_api_key() {
  journal.add("card.api_key");
  return entered_key;
}

bool FakeCards::show_key_store_error() {
  journal.add("card.keychain_error");
  // With keychain_retries at 2 the card answers true, true and then false, which lets a test bound
  // the retry loop.
  if (keychain_retries <= 0) return false;
  --keychain_retries;
  return true;
}

void FakeCards::set_ready_guide_suppressed(bool suppressed) {
  journal.add(std::string("ready_guide_hidden=") + (suppressed ? "1" : "0"));
}

bool FakeLoginItems::adopt_modern_login_item() {
  journal.add("login.adopt");
  return false;
}

bool FakeLoginItems::set_open_at_login(bool enabled) {
  journal.add(std::string("login.set ") + (enabled ? "1" : "0"));
  return switch_succeeds;
}

std::string FakeKeyStore::resolve(bool allow_prompt) {
  journal.add(std::string("keys.resolve prompt=") + (allow_prompt ? "1" : "0"));
  if (!resolved) throw MissingAPIKey();
  return *resolved;
}

void FakeKeyStore::store(const std::string& key) {
  journal.add("keys.store");
  // With store_failures at 1 the first call throws and leaves `stored` alone, and the second one
  // saves the key.
  if (store_failures > 0) {
    --store_failures;
    throw KeychainError("Could not save the secret in Keychain");
  }
  stored = key;
}

void FakeUpdates::cache_required(const RequiredRelease& release) {
  journal.add("updates.cache " + release.version);
}

void FakeUpdates::present_required(const RequiredRelease& release) {
  journal.add("updates.present " + release.version);
  if (while_presenting) while_presenting();
}

void FakeUpdates::start(bool check_required,
                        std::function<void(const RequiredRelease&)> on_required_release) {
  journal.add(std::string("updates.start required=") + (check_required ? "1" : "0"));
  // Kept whatever check_required says, so a test can announce a required release at any later
  // moment.
  on_required = std::move(on_required_release);
}

void FakeUpdates::stop() {
  journal.add("updates.stop");
}

std::optional<std::string> FakeFirstRun::preflight(const std::optional<std::string>& existing) {
  journal.add("journey.preflight " + existing.value_or("<none>"));
  journey = true;
  return preflight_key;
}

bool FakeFirstRun::review_permissions(std::function<bool()> fn_available) {
  // Asked exactly once, even when the review is scripted to fail, so fn_available must not be
  // empty.
  journal.add(std::string("journey.review fn=") + (fn_available() ? "1" : "0"));
  // The phase moves on only when the review lets the journey continue.
  if (continues) current_phase = "ready_for_first_dictation";
  return continues;
}

bool FakeFirstRun::present_first_dictation() {
  journal.add("journey.first_dictation");
  if (first_dictation_completes) complete = true;
  return first_dictation_completes;
}

void FakeFirstRun::insertion_finished(bool inserted) {
  journal.add(std::string("journey.insertion ") + (inserted ? "1" : "0"));
}

FakeWorld::FakeWorld(MainLoop& loop)
    : loop(loop),
      vocabulary(std::make_shared<FakeVocabulary>(journal)),
      destination(std::make_shared<FakeDestination>(journal)),
      paster(std::make_shared<FakePaster>(journal)),
      permissions(std::make_shared<FakePermissions>(journal)),
      cards(std::make_shared<FakeCards>(journal)),
      login_items(std::make_shared<FakeLoginItems>(journal)),
      key_store(std::make_shared<FakeKeyStore>(journal)),
      updates(std::make_shared<FakeUpdates>(journal)) {
  // Key lookup succeeds by default; a test of the missing-key path resets this field.
  key_store->resolved = "sk-test-key-0123456789abcdef";
}

std::vector<std::string> FakeWorld::logs() {
  std::lock_guard lock(log_mutex);
  return log_lines;
}

DictationAppParts FakeWorld::parts() {
  DictationAppParts p;
  p.main_loop = &loop;
  p.make_session = [this](SessionRequest request) {
    journal.add("session.create");
    auto s = std::make_unique<FakeSession>(journal, std::move(request));
    // Copied at creation, so changing session_start_status later affects only the next session.
    s->status_on_start = session_start_status;
    // Taken before ownership passes to the controller. It dangles once the controller destroys the
    // session, and a newly made session replaces it.
    session = s.get();
    return s;
  };
  p.make_overlay = [this](OverlayRequest request) {
    journal.add("overlay.create");
    auto o = std::make_unique<FakeOverlay>(journal, std::move(request));
    overlay = o.get();
    // Runs before the overlay is handed over, so the controller's first call already meets the
    // scripted behaviour.
    if (configure_overlay) configure_overlay(*o);
    return o;
  };
  p.make_hotkey_listener = [this](HotkeyRequest request) {
    journal.add(std::string("hotkey.create permissions=") +
                (request.request_permissions ? "1" : "0"));
    auto h = std::make_unique<FakeHotkeyListener>(journal, std::move(request));
    hotkey = h.get();
    if (configure_hotkey) configure_hotkey(*h);
    return h;
  };
  if (with_polisher_factory) {
    p.make_polisher = [this](PolisherRequest request) {
      journal.add("polisher.create");
      // The fake polisher doesn't keep its request, so a copy is stored here for each polisher
      // made.
      polisher_requests.push_back(request);
      auto pol = std::make_unique<FakePolisher>(journal);
      polisher = pol.get();
      if (configure_polisher) configure_polisher(*pol);
      return pol;
    };
  }
  p.vocabulary = vocabulary;
  p.destination = destination;
  p.paster = paster;
  p.desktop.make_menu_bar = [this](MenuBarRequest request) {
    journal.add("menubar.create");
    auto m = std::make_unique<FakeMenuBar>(journal, std::move(request));
    m->attaches = menu_bar_attaches;
    menubar = m.get();
    return m;
  };
  p.desktop.permissions = permissions;
  p.desktop.cards = cards;
  p.desktop.login_items = login_items;
  p.desktop.key_store = key_store;
  p.desktop.updates = updates;
  p.desktop.play_cue = [this](const std::string& kind) { journal.add("cue " + kind); };
  p.desktop.choose_microphone = [this](const InputDevice& requested) {
    journal.add("microphone.choose");
    return std::make_pair(requested, std::string("using the system default microphone"));
  };
  p.desktop.offer_installer_cleanup = [this](const std::optional<std::string>&) {
    journal.add("installer.offer");
  };
  // This and the plain values below are copied now, so a test must set them before it calls
  // parts().
  p.resume_first_run = first_run;
  p.data_dir = data_dir;
  p.release_instance_lock = [this] { journal.add("lock.release"); };
  p.packaged = packaged;
  p.transcript_out = &transcript_out;
  p.log = [this](const std::string& line) {
    // Shares its lock with logs(), so a line may be written on one thread while a test reads on
    // another.
    std::lock_guard lock(log_mutex);
    log_lines.push_back(line);
  };
  p.main_thread_timeout = 5.0;
  p.paste_settle_seconds = 0.0;
  return p;
}

}  // namespace sonavel::testing
