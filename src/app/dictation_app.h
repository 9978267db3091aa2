#pragma once
// The dictation controller: starts and stops turns, runs each final transcript through
// formatting, polish, vocabulary and spacing on a worker thread, inserts the result at the
// destination's cursor (or offers it for copying), and starts and stops everything else.
//
// Threads: `run`, `close` and the menu actions run on the main thread; turn starts and stops
// come from the hotkey action thread, or a menu-listen worker; session callbacks from the
// session's threads. Every worker is joined before the controller is destroyed.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/idle_guard.h"
#include "app/options.h"
#include "app/ports/desktop.h"
#include "app/ports/text_pipeline.h"
#include "app/recent_dictations.h"
#include "common/dictation_config.h"
#include "common/status.h"
#include "common/threads.h"
#include "destination/destination_context.h"
#include "hotkey/hotkey_listener.h"
#include "overlay/capsule_overlay.h"
#include "runtime/main_loop.h"
#include "session/transcription_session.h"
#include "setup/first_run.h"

namespace sonavel {

// Everything the controller is made of that depends on the platform or the network.
struct DictationAppParts {
  MainLoop* main_loop = nullptr;  // the loop the overlay runs; outlives the controller
  SessionFactory make_session;
  OverlayFactory make_overlay;
  HotkeyFactory make_hotkey_listener;
  PolisherFactory make_polisher;
  std::shared_ptr<VocabularyBook> vocabulary;
  std::shared_ptr<DestinationAccess> destination;
  std::shared_ptr<TextPaster> paster;
  DesktopPorts desktop;
  FirstRunFactory resume_first_run;  // empty where first-run setup does not exist
  std::filesystem::path data_dir;    // for the Open at Login stamp
  std::function<void()> release_instance_lock;
  bool packaged = false;
  std::ostream* transcript_out = nullptr;       // --no-paste output; standard output when null
  std::function<void(const std::string&)> log;  // one log line; log_stage when empty
  double main_thread_timeout = 5.0;
  double paste_settle_seconds = 0.05;
};

// Set while a transcript is on its way to the cursor; threads can wait for it to clear.
class OutputBusyFlag {
 public:
  void set();
  void clear();
  bool is_set() const;
  // True when it cleared within `timeout_seconds`.
  bool wait_clear(double timeout_seconds) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable cleared_;
  bool busy_ = false;
};

// Quitting waits at most this long for a transcript already on its way to the cursor.
inline constexpr double QUIT_DELIVERY_LIMIT_SECONDS = 0.7;

// Edits closer together than this share one reconnect for their keyword hints.
inline constexpr double VOCABULARY_REFRESH_QUIET_SECONDS = 2.0;

class DictationApp {
 public:
  DictationApp(const CommandLineOptions& args, DictationConfig config, DictationAppParts parts);
  ~DictationApp();
  DictationApp(const DictationApp&) = delete;
  DictationApp& operator=(const DictationApp&) = delete;

  // Starts everything and runs the main loop until it ends. Throws MissingAPIKey when no
  // key can be had (nothing else has started then).
  void run();
  // Stops everything in a fixed order; later calls do nothing.
  void close();
  bool closed() const { return closed_.load(); }
  // Whether the main loop ended because of Control-C or a termination signal.
  bool closed_by_signal() const;
  // Whether the run ended because the feed says this version must be updated.
  bool update_required() const { return update_required_; }

  // Menu bar actions (main thread).
  void continue_activation();
  void show_permissions();
  // Quit from a menu or a close signal: a transcript on its way is delivered first, within
  // QUIT_DELIVERY_LIMIT_SECONDS; a second request quits at once.
  void request_quit();
  void require_update(const RequiredRelease& release);
  void edit_api_key();
  void open_vocabulary();
  void refresh_polish_settings();
  void toggle_listen_from_ui();

  // The vocabulary window's change callback (main thread). The new corrections apply at
  // once, the keyword hints once the edits pause.
  void vocabulary_changed(VocabularyState state);
  // The idle guard's wake callback.
  void on_system_resume();

  bool output_busy() const { return output_busy_.is_set(); }
  DictationConfig config() const;
  // The key this run uses (from the environment, the key store or setup).
  std::string api_key() const;

 private:
  // Turns (hotkey action thread, menu-listen worker, or main thread for stops).
  void start_turn();
  // Starts a turn that lasts while `still_held` says so.
  void start_turn_while(std::function<bool()> still_held);
  void stop_turn();
  bool hotkey_still_held() const;
  void send_keywords_to_session();
  void use_api_key(const std::string& key);

  // Session callbacks (any thread).
  void on_status(StatusState state, const std::string& message,
                 FailureReason reason = FailureReason::none);
  void on_final(const std::string& text);
  void on_level(double level);
  // A transcript that can no longer reach the cursor because the program is quitting.
  void keep_undelivered(const std::string& text);
  void cancel_polishing();
  void finish_quit();

  // The polish-and-paste worker and what it calls.
  void polish_and_deliver(std::string transcript, DestinationContext context);
  std::shared_ptr<TextPolisher> ensure_polisher(PolishMode mode);
  PolisherRequest polisher_request(const std::string& api_key, PolishMode mode) const;
  static std::optional<std::string> polish_instructions(const DictationConfig& config);
  void emit_no_paste_result(const std::string& text);
  // The text on standard output (or `transcript_out`), one line, as --no-paste prints it.
  void print_transcript(const std::string& text);
  std::optional<bool> deliver_transcript(const std::string& text,
                                         const DestinationContext& context);
  void complete_insertion_result(bool inserted, const std::string& text,
                                 bool follow_with_accessibility_alert, bool setup_was_pending);
  void schedule_recovery_card(std::function<void()> card);
  void post_to_overlay(StatusState state, const std::string& message);

  // Start-up and shutdown steps.
  // The steps of `run`, in order.
  std::string resolve_startup_api_key();
  void report_vocabulary_warnings();
  void create_polisher(const std::string& api_key);
  InputDevice choose_microphone();
  void create_session(const std::string& api_key, const InputDevice& device,
                      const std::string& label);
  std::shared_ptr<CapsuleOverlay> create_overlay(const std::string& label);
  void create_hotkey_listener();
  void create_idle_guard();
  void create_menu_bar();
  MenuEntry recent_dictations_menu();
  void refresh_field_context(DestinationContext& context);
  void offer_installer_cleanup();
  void start_update_checks();
  void enable_open_at_login_once();
  void start_input_hooks();
  void retry_hotkey_or_explain(bool explain = true);
  void show_ready_guide_if_needed();
  // `text` with "{label}" replaced by the hotkey's label.
  std::string with_hotkey_label(const std::string& text) const;
  // One of the system's texts as a log line; an empty one is not written.
  void log_system_text(const std::string& text) const;
  bool activation_is_pending() const;
  bool activation_fn_available();
  void schedule_on_loop(double delay_seconds, std::function<void()> callback);

  std::shared_ptr<CapsuleOverlay> overlay() const;
  std::shared_ptr<HotkeyListener> hotkey_listener() const;
  std::shared_ptr<TranscriptionSession> transcriber() const;
  void log(const std::string& line) const;

  const CommandLineOptions& args_;
  DictationAppParts parts_;

  mutable std::mutex config_mutex_;
  DictationConfig config_;
  std::vector<std::string> base_keywords_;

  mutable std::mutex vocabulary_mutex_;
  VocabularyState vocabulary_;

  // Collaborators created by `run`; read from other threads through the getters.
  mutable std::mutex parts_mutex_;
  std::shared_ptr<TranscriptionSession> transcriber_;
  std::shared_ptr<CapsuleOverlay> overlay_;
  std::shared_ptr<HotkeyListener> hotkey_listener_;
  std::unique_ptr<MenuBarExtra> menubar_;
  std::unique_ptr<IdleGuard> idle_guard_;
  std::unique_ptr<FirstRunSetup> activation_;
  bool vocabulary_window_opened_ = false;
  std::function<void()> activation_observer_;  // unregisters; empty when none

  std::mutex polisher_mutex_;
  std::shared_ptr<TextPolisher> polisher_;

  std::mutex destination_mutex_;
  DestinationContext destination_context_;

  OutputBusyFlag output_busy_;
  mutable std::mutex key_mutex_;
  std::string api_key_;

  std::atomic<bool> pointer_latched_{false};
  std::atomic<std::uint64_t> menu_listens_{0};  // counts the menu's Listen choices

  std::mutex status_mutex_;
  std::optional<std::pair<StatusState, std::string>> last_status_;
  bool microphone_alert_shown_ = false;
  std::atomic<bool> accessibility_alert_shown_{false};
  RecentDictations recent_dictations_;
  bool permission_alert_shown_ = false;
  bool update_required_ = false;

  std::atomic<bool> closed_{false};
  std::atomic<bool> quitting_{false};  // a quit waits for a delivery
  std::atomic<bool> menu_bar_listening_{false};
  bool ready_guide_shown_ = false;
  bool activation_card_open_ = false;
  std::vector<ScheduledCall> scheduled_;
  ScheduledCall keyword_refresh_;  // the vocabulary's keyword hints, after a burst of edits

  WorkerThreads workers_;  // polish-and-paste, menu-started turns
};

}  // namespace sonavel
