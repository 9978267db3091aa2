/*
 * Implements the controller's ports as structs with public fields: a test sets the answers before
 * a call, then reads the captured arguments or invokes the captured callbacks. The fakes hold the
 * journal by reference, so it must outlive them. FakeWorld owns the journal and the shared fakes,
 * and keeps raw pointers to the objects the controller makes through its factories. The journal,
 * the posted statuses and the log lines are locked; plain fields are not, so a test should set or
 * read them only while no other thread uses them.
 */
#pragma once
// Fakes of every collaborator the dictation controller reaches through a port. They write
// what happens to one shared journal, so tests can check the order of start-up and
// shutdown steps, and they can be scripted to fail.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/dictation_app.h"
#include "hotkey/hotkey_listener.h"

namespace sonavel::testing {

// Thread-safe, ordered record of calls.
class Journal {
 public:
  // Entries stand in the order in which their callers got the lock, which is what gives order
  // checks across threads a meaning.
  void add(std::string entry);
  // Returns a copy, so the result is a snapshot that later calls don't change.
  std::vector<std::string> entries() const;
  // Entries that start with `prefix`, in order.
  std::vector<std::string> with_prefix(const std::string& prefix) const;
  // Matches the whole entry. "session.start_turn" alone isn't found, because the entry goes on
  // with " locked=0" or " locked=1"; with_prefix suits such cases.
  bool contains(const std::string& entry) const;
  // Position of the first entry equal to `entry`, or -1.
  int index_of(const std::string& entry) const;

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> entries_;
};

struct FakeSession : TranscriptionSession {
  explicit FakeSession(Journal& journal, SessionRequest request)
      : journal(journal), request(std::move(request)) {}
  void start() override;
  void start_turn(std::function<bool()> held, bool locked) override;
  // Leaves still_held in place, so the predicate of the finished turn can still be asked.
  void stop_turn() override { journal.add("session.stop_turn"); }
  bool refresh_connection() override;
  bool update_config(const DictationConfig& config) override;
  void set_api_key(const std::string& key) override;
  void shutdown() override { journal.add("session.shutdown"); }

  Journal& journal;
  SessionRequest request;
  // Holds the predicate of the latest turn. It is empty before the first start_turn, and calling
  // an empty std::function throws.
  std::function<bool()> still_held;
  bool last_locked = false;
  // Answers both refresh_connection() and update_config().
  bool refresh_result = true;
  // Empty until update_config() is called, then the latest configuration.
  std::optional<DictationConfig> updated_config;
  // When empty, start() reports no status and the test has to send one.
  std::optional<std::pair<StatusState, std::string>> status_on_start;
  // Runs inside start_turn, on its caller's thread: a session still connecting waits here.
  std::function<void(const std::function<bool()>& held)> while_starting;
};

// A capsule without a window: run() returns as soon as on_run does, so the controller's whole run
// can take place inside one test call.
struct FakeOverlay : CapsuleOverlay {
  FakeOverlay(Journal& journal, OverlayRequest request)
      : journal(journal), request(std::move(request)) {}
  void post_status(StatusState state, const std::string& message) override;
  // Levels leave no trace, so their number can't disturb checks on the journal.
  void post_level(double) override {}
  // Answers what the test put in `shown`; post_status() doesn't change it.
  StatusState shown_state() const override { return shown; }
  void run() override;
  void close() override;
  void detach() override;
  void ensure_on_top(bool force) override;
  void refresh_polish_settings_state() override { journal.add("overlay.refresh_polish"); }
  // Stores the function without calling it. A test calls more_menu() to get the entries as they
  // are at that moment.
  void set_more_menu(std::function<std::vector<MenuEntry>()> entries) override {
    more_menu = std::move(entries);
  }

  // Every status posted, as "state: message".
  std::vector<std::string> statuses() const;

  Journal& journal;
  OverlayRequest request;
  std::function<std::vector<MenuEntry>()> more_menu;
  StatusState shown = StatusState::ready;
  std::function<void()> on_run;  // what happens while the main loop "runs"
  // Set by detach() and not cleared by any method here; from then on close() no longer calls
  // on_close.
  bool detached = false;
  // Guards `posted` alone; mutable because statuses() is const.
  mutable std::mutex mutex;
  std::vector<std::string> posted;
};

// A listener that hooks no keyboard. The test presses keys by calling the callbacks in `request`
// and sets `locked` and `held` to match.
struct FakeHotkeyListener : HotkeyListener {
  FakeHotkeyListener(Journal& journal, HotkeyRequest request)
      : journal(journal), request(std::move(request)) {}
  bool start(double ready_timeout, std::function<void()> on_ready) override;
  void stop() override {
    // Journalled before the throw, so the attempt to stop is visible even when it fails.
    journal.add("hotkey.stop");
    if (stop_error) throw std::runtime_error(*stop_error);
  }
  bool is_live() const override { return live; }
  bool retry_os_listener() override;
  bool is_locked_listen() const override { return locked; }
  bool is_chord_held() const override { return held; }
  // Only records the call; `locked` and `held` keep the values the test gave them.
  void cancel_active_listen() override { journal.add("hotkey.cancel"); }
  std::string backend_name() const override { return backend; }
  std::vector<std::string> missing_keys() const override { return missing; }

  Journal& journal;
  HotkeyRequest request;
  std::vector<std::string> missing;
  // True from the beginning and independent of start(), so a test of a dead listener must clear
  // it.
  bool live = true;
  bool retry_succeeds = false;
  std::optional<std::string> stop_error;  // stop() throws this
  bool locked = false;
  bool held = false;
  std::string backend;
};

// polish() is const yet can write to the journal, because constness doesn't reach through a
// reference member.
struct FakePolisher : TextPolisher {
  explicit FakePolisher(Journal& journal) : journal(journal) {}
  std::string polish(std::string_view transcript, const std::optional<DestinationContext>& context,
                     const PolishOptions& options) const override;
  void set_instructions(std::optional<std::string> instructions) override;
  void set_api_key(std::string key) override;
  void cancel() override;

  Journal& journal;
  // Atomic so that an `answer` function busy on one thread can watch for a cancel() from another.
  // Nothing here sets it back to false.
  std::atomic<bool> cancelled{false};
  // Returns the polished text, or throws.
  std::function<std::string(const std::string&)> answer = [](const std::string& t) { return t; };
};

// Replaces whole words by a table: enough to see that the matcher ran, and on what.
struct FakeCorrector : VocabularyCorrector {
  // A vector rather than a map, so the pairs are applied in the order the test lists them.
  std::vector<std::pair<std::string, std::string>> replacements;
  bool throws = false;
  std::string apply(const std::string& text) const override;
};

struct FakeVocabulary : VocabularyBook {
  explicit FakeVocabulary(Journal& journal) : journal(journal) {}
  VocabularyState load() override;
  void open_window(std::function<void(VocabularyState)> on_change) override;
  void close_window() override { journal.add("vocabulary.close_window"); }

  Journal& journal;
  VocabularyState loaded;
  // Empty until open_window() is called, and still callable after close_window().
  std::function<void(VocabularyState)> on_change;
};

// Reading the context returns a copy of `context`, so a test can change the field between two
// reads to act out a change of focus.
struct FakeDestination : DestinationAccess {
  explicit FakeDestination(Journal& journal) : journal(journal) {}
  DestinationContext read_context() override;
  bool activate(const DestinationContext& context) override;

  Journal& journal;
  DestinationContext context;
  // Activation fails unless a test turns this on.
  bool activates = false;
};

// A returned value is the final outcome; an empty optional means that the outcome comes later
// through on_done.
struct FakePaster : TextPaster {
  // answers_soon: pending, with the answer (inserted) queued on the main loop at once.
  enum class Mode { inserted, not_inserted, pending, answers_soon, throws };
  explicit FakePaster(Journal& journal) : journal(journal) {}
  std::optional<bool> paste_with_confirmation(const std::string& text,
                                              const DestinationContext& context,
                                              std::function<void(bool)> on_done) override;
  // Writes no journal entry, so only the texts and their own order can be checked.
  void offer_for_hand_paste(const std::string& text) override { offered.push_back(text); }

  Journal& journal;
  std::vector<std::string> offered;  // texts put on the clipboard for pasting by hand
  Mode mode = Mode::inserted;
  std::vector<std::string> pasted;
  // Filled in `pending` mode alone; a second pending paste replaces the callback of the first.
  std::function<void(bool)> pending_done;
  MainLoop* loop = nullptr;  // for answers_soon
};

struct FakeMenuBar : MenuBarExtra {
  FakeMenuBar(Journal& journal, MenuBarRequest request)
      : journal(journal), request(std::move(request)) {}
  bool attach() override;
  void stop() override { journal.add("menubar.stop"); }
  void refresh_polish_state() override { journal.add("menubar.refresh_polish"); }
  void refresh_activation_status(bool completed) override;
  void show_listening(bool listening) override {
    journal.add(std::string("menubar.listening ") + (listening ? "1" : "0"));
  }
  std::vector<MenuEntry> capsule_menu_entries() const override { return entries; }
  std::vector<MenuEntry> entries;  // what capsule_menu_entries() answers

  Journal& journal;
  MenuBarRequest request;
  // FakeWorld overwrites this with its menu_bar_attaches when it makes the menu bar.
  bool attaches = false;
};

struct FakePermissions : SystemPermissions {
  explicit FakePermissions(Journal& journal) : journal(journal) {}
  bool is_accessibility_trusted() override { return trusted; }
  bool request_accessibility(bool prompt) override;
  std::string globe_key_usage_note() override { return globe_note; }

  Journal& journal;
  // Answers both the check and the request; asking doesn't grant anything, so a test must change
  // the field to act out a grant.
  bool trusted = true;
  std::string globe_note;
};

struct FakeCards : RuntimeCards {
  explicit FakeCards(Journal& journal) : journal(journal) {}
  void show_microphone_alert() override { journal.add("card.microphone"); }
  void show_accessibility_alert() override { journal.add("card.accessibility"); }
  void show_input_monitoring_alert() override { journal.add("card.input_monitoring"); }
  void show_ready_guide() override { journal.add("card.ready_guide"); }
  bool can_show_insertion_recovery() const override { return panel; }
  bool panel = false;  // a recovery panel can be shown
  void show_permission_center() override { journal.add("card.permission_center"); }
  void show_insertion_recovery(const std::string& text) override;
  std::optional<std::string> prompt_for_validated_api_key() override;
  bool show_key_store_error() override;
  void set_ready_guide_suppressed(bool suppressed) override;

  Journal& journal;
  // Left empty, the prompt ends without a key.
  std::optional<std::string> entered_key;
  int keychain_retries = 0;  // how many times the error card answers "retry"
};

struct FakeLoginItems : LoginItems {
  explicit FakeLoginItems(Journal& journal) : journal(journal) {}
  bool is_installed_application() override { return installed; }
  std::optional<std::string> bundle_path() override { return bundle; }
  bool adopt_modern_login_item() override;
  bool set_open_at_login(bool enabled) override;

  Journal& journal;
  bool installed = false;
  std::optional<std::string> bundle;
  // Only the answer is scripted; no open-at-login state is kept.
  bool switch_succeeds = true;
};

// The two keys are separate: store() writes `stored`, while resolve() reads only `resolved`.
// Saving a key therefore doesn't make a failing resolve() succeed.
struct FakeKeyStore : ApiKeyStore {
  explicit FakeKeyStore(Journal& journal) : journal(journal) {}
  std::string resolve(bool allow_prompt) override;
  std::string stored_key() override { return stored; }
  void store(const std::string& key) override;

  Journal& journal;
  std::optional<std::string> resolved;  // nothing: MissingAPIKey
  std::string stored;
  int store_failures = 0;  // the first N stores throw
};

struct FakeUpdates : UpdateGate {
  explicit FakeUpdates(Journal& journal) : journal(journal) {}
  void cache_required(const RequiredRelease& release) override;
  void present_required(const RequiredRelease& release) override;
  void start(bool check_required, std::function<void(const RequiredRelease&)> on_required) override;
  void stop() override;
  Journal& journal;
  // Captured by start() and kept after stop(), so a test can also check how a late announcement is
  // treated.
  std::function<void(const RequiredRelease&)> on_required;
  std::function<void()> while_presenting;  // runs inside present_required (a modal card)
};

// A journey that moves by flags: preflight() sets `journey`, review_permissions() may advance the
// phase, and present_first_dictation() may set `complete`.
struct FakeFirstRun : FirstRunSetup {
  explicit FakeFirstRun(Journal& journal) : journal(journal) {}
  bool is_complete() const override { return complete; }
  std::string phase() const override { return current_phase; }
  std::optional<std::string> preflight(const std::optional<std::string>& existing) override;
  bool has_journey() const override { return journey; }
  bool review_permissions(std::function<bool()> fn_available) override;
  bool present_first_dictation() override;
  void insertion_finished(bool inserted) override;
  void microphone_failed() override { journal.add("journey.microphone_failed"); }
  std::optional<std::string> recover_missing_key() override {
    journal.add("journey.recover_key");
    return recovered_key;
  }

  Journal& journal;
  std::optional<std::string> recovered_key;  // what asking for a missing key gives
  bool complete = false;
  bool journey = false;
  std::string current_phase = "credentials_configured";
  // Returned by preflight() whatever existing key was passed in.
  std::optional<std::string> preflight_key;
  bool continues = true;
  bool first_dictation_completes = true;
};

// Every fake, wired into the parts of one controller. The main loop is the test's own.
struct FakeWorld {
  // The loop is kept by reference and must outlive the world.
  explicit FakeWorld(MainLoop& loop);
  DictationAppParts parts();

  MainLoop& loop;
  // Declared before the fakes, so it is destroyed after the world has released its own pointers to
  // them.
  Journal journal;
  std::shared_ptr<FakeVocabulary> vocabulary;
  std::shared_ptr<FakeDestination> destination;
  std::shared_ptr<FakePaster> paster;
  std::shared_ptr<FakePermissions> permissions;
  std::shared_ptr<FakeCards> cards;
  std::shared_ptr<FakeLoginItems> login_items;
  std::shared_ptr<FakeKeyStore> key_store;
  std::shared_ptr<FakeUpdates> updates;
  std::ostringstream transcript_out;
  std::vector<std::string> log_lines;
  std::mutex log_mutex;
  bool packaged = false;
  bool menu_bar_attaches = false;
  bool with_polisher_factory = true;
  // parts() copies this, so set it first; while it is empty the controller gets an empty function.
  std::function<std::unique_ptr<FirstRunSetup>(bool)> first_run;
  std::filesystem::path data_dir;

  // Created by the controller; valid once it made them.
  FakeSession* session = nullptr;
  // These pointers don't own anything and become invalid when the controller destroys the object.
  FakeOverlay* overlay = nullptr;
  FakeHotkeyListener* hotkey = nullptr;
  FakePolisher* polisher = nullptr;
  FakeMenuBar* menubar = nullptr;
  std::optional<std::pair<StatusState, std::string>> session_start_status;
  // The three configure hooks run inside the factories, after the pointer above is set and before
  // the controller receives the object.
  std::function<void(FakeHotkeyListener&)> configure_hotkey;
  std::function<void(FakeOverlay&)> configure_overlay;
  std::function<void(FakePolisher&)> configure_polisher;
  // One entry for each polisher made, in order of creation.
  std::vector<PolisherRequest> polisher_requests;

  std::vector<std::string> logs();
};

}  // namespace sonavel::testing
