// Start-up order, shutdown order, and the steps that keep the program usable after start-up.
#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/idle_guard.h"
#include "common/log.h"
#include "controller_fixture.h"
#include "desktop/api_key.h"

namespace sonavel::testing {
namespace {

// Keeps the journal's own order and its repeats, and drops entries that are not wanted. Comparing
// the result with the wanted list therefore checks presence, order and count together: a step that
// ran twice shows up twice and fails the comparison.
std::vector<std::string> in_order_of(const Journal& journal,
                                     const std::vector<std::string>& wanted) {
  std::vector<std::string> seen;
  for (const auto& e : journal.entries())
    if (std::find(wanted.begin(), wanted.end(), e) != wanted.end()) seen.push_back(e);
  return seen;
}

TEST_F(ControllerTest, StartsEverythingInOrder) {
  world.menu_bar_attaches = true;
  start();
  // The session starts before the overlay exists, so early statuses have to be held until there is
  // a capsule to show them. The hotkey listener is created before the menu bar but started after
  // it is attached, and entering the overlay's main loop comes last.
  const std::vector<std::string> steps = {"keys.resolve prompt=1",
                                          "polisher.create",
                                          "microphone.choose",
                                          "session.create",
                                          "session.start",
                                          "overlay.create",
                                          "hotkey.create permissions=1",
                                          "menubar.create",
                                          "installer.offer",
                                          "menubar.attach",
                                          "accessibility.request prompt=1",
                                          "hotkey.start timeout=0",
                                          "overlay.run"};
  EXPECT_EQ(in_order_of(world.journal, steps), steps);
  // The key from the store is used, hidden from the log, and kept out of our environment
  // (every program we start would inherit it).
  EXPECT_EQ(app->api_key(), "sk-test-key-0123456789abcdef");
  EXPECT_EQ(world.session->request.api_key, "sk-test-key-0123456789abcdef");
  EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
  // Searches for a piece from the middle of the key instead of the whole, so masking just its
  // beginning would not pass.
  EXPECT_EQ(sanitize_log_message("key sk-test-key-0123456789abcdef").find("0123456789"),
            std::string::npos);

  std::vector<std::string> lines = {
      "models: transcription=gpt-transcribe polish=gpt-5.6-luna/none (fast), standard polish",
      "starting Realtime connection…",
      "microphone: using the system default microphone",
      "creating overlay…",
      "menu bar extra is live",
      "starting hotkey listener…",
      "Fn hotkey is live",
      "starting idle guard…",
      "running — overlay is up; Fn arms on the next UI tick. Control-C, the menu bar extra, or "
      "dict-quit stops the process."};
  auto logs = world.logs();
  // Other lines may come in between; the listed ones must appear once each and in this order.
  std::vector<std::string> seen;
  for (const auto& l : logs)
    if (std::find(lines.begin(), lines.end(), l) != lines.end()) seen.push_back(l);
  EXPECT_EQ(seen, lines);
  EXPECT_EQ(world.session->request.hotkey_label, "Fn");
}

TEST_F(ControllerTest, ModelsLineSaysOffWithoutPolishing) {
  // The mode has to be set before start(), because the polisher is created during start-up. With
  // polishing off there must be none at all, not just an unused one.
  set_polish_mode(PolishMode::off, false);
  start();
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "models: transcription=gpt-transcribe polish=off"),
            logs.end());
  EXPECT_FALSE(world.journal.contains("polisher.create"));
}

TEST_F(ControllerTest, MissingKeyStopsBeforeAnythingStarts) {
  world.key_store->resolved.reset();
  // Built by hand instead of with start(), so that the exception is expected from run() alone and
  // not from the constructor. TearDown() later closes this controller even though it never came
  // up, so close() must cope with a half-done start.
  app = std::make_unique<DictationApp>(options, DictationConfig{}, world.parts());
  EXPECT_THROW(app->run(), MissingAPIKey);
  EXPECT_FALSE(world.journal.contains("session.create"));
  EXPECT_FALSE(world.journal.contains("overlay.create"));
}

TEST_F(ControllerTest, StatusBeforeTheCapsuleIsReplayedOnceItExists) {
  // The fake session reports this status while it is being started, which is before the overlay is
  // created.
  world.session_start_status = {StatusState::connecting,
                                "Connecting to the transcription provider…"};
  start();
  // Comparing the whole list shows that the held status is replayed exactly once.
  EXPECT_EQ(world.overlay->statuses(),
            std::vector<std::string>{"connecting: Connecting to the transcription provider…"});
  auto logs = world.logs();
  EXPECT_NE(
      std::find(logs.begin(), logs.end(), "connecting: Connecting to the transcription provider…"),
      logs.end());
}

TEST_F(ControllerTest, VocabularyWarningsAreCountedInTheLog) {
  // Two warnings must give the count 2 in a single summary line.
  world.vocabulary->loaded.warnings = {"entry 1 skipped", "entry 4 skipped"};
  start();
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "vocabulary file: 2 invalid entries skipped"),
            logs.end());
}

TEST_F(ControllerTest, CloseTakesEverythingDownInOrderOnce) {
  start();
  // Opens the window first, so that closing has a vocabulary window to take down.
  app->open_vocabulary();
  app->close();
  // The second close must add nothing to the journal; a repeated step would show up in the
  // comparison below.
  app->close();
  const std::vector<std::string> steps = {
      "menubar.stop",   "vocabulary.close_window", "hotkey.stop", "session.shutdown",
      "overlay.detach", "overlay.close",           "lock.release"};
  EXPECT_EQ(in_order_of(world.journal, steps), steps);
  EXPECT_TRUE(app->closed());
}

TEST_F(ControllerTest, AFailingShutdownStepIsLoggedAndTheLaterStepsStillRun) {
  // The listener's stop step is recorded and then fails, with four more steps still to come after
  // it.
  world.configure_hotkey = [](FakeHotkeyListener& h) { h.stop_error = "listener stuck"; };
  start();
  ::testing::internal::CaptureStderr();
  // Capturing began after start-up, so the text holds what closing wrote and nothing from the
  // start.
  app->close();
  const std::string written = ::testing::internal::GetCapturedStderr();
  const std::vector<std::string> steps = {"hotkey.stop", "session.shutdown", "overlay.detach",
                                          "overlay.close", "lock.release"};
  EXPECT_EQ(in_order_of(world.journal, steps), steps);
  // One line (a count of lines held back earlier in this process may follow the message).
  EXPECT_THAT(written,
              ::testing::StartsWith(
                  "[brimble-dictate] shutdown: stop hotkey listener failed: listener stuck"));
  // A single newline means that the steps after the failed one reported no trouble of their own.
  EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), 1) << written;
}

TEST_F(ControllerTest, QuitFromTheMenuClosesThroughTheCapsule) {
  start();
  world.menubar->request.on_quit();
  EXPECT_EQ(world.journal.with_prefix("overlay.close").size(), 2u);  // quit, then close's own
  // The overlay is closed twice on this path, but the session shutdown and the lock release must
  // not be repeated with it.
  EXPECT_EQ(world.journal.with_prefix("session.shutdown").size(), 1u);
  EXPECT_EQ(world.journal.with_prefix("lock.release").size(), 1u);
}

// A quit while a transcript is being polished: polishing gives way, the text lands as it was
// heard, and only then does the program close.
TEST_F(ControllerTest, QuitDeliversATranscriptOnItsWayBeforeClosing) {
  world.configure_polisher = [](FakePolisher& p) {
    // The answer refers to the fake that holds it, so the reference lives as long as the function
    // does. Uncancelled, the loop lasts at least 10 seconds, longer than the 5 seconds
    // pump_until() allows, so the test cannot pass by waiting the polisher out.
    p.answer = [&p](const std::string& text) -> std::string {
      // A polishing server that never answers: only a cancel ends the wait.
      for (int i = 0; i < 10000 && !p.cancelled.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // Failing after the cancel makes the controller fall back to the text as heard, which is why
      // "hello there" is pasted without the "polished " prefix.
      if (p.cancelled.load()) throw std::runtime_error("cancelled");
      return "polished " + text;
    };
  };
  start();
  world.session->request.callbacks.on_final("hello there");
  // Waits until polishing is under way; a quit sent earlier would not test the interruption.
  ASSERT_TRUE(pump_until([&] { return !world.journal.with_prefix("polish ").empty(); }));
  world.menubar->request.on_quit();
  // The quit returns with the controller still open, because a transcript is on its way. The close
  // follows from the main loop once the text is delivered.
  EXPECT_FALSE(app->closed());
  ASSERT_TRUE(pump_until([&] { return app->closed(); }));
  EXPECT_EQ(world.paster->pasted, std::vector<std::string>{"hello there"});
  const std::vector<std::string> steps = {"paste", "session.shutdown"};
  EXPECT_EQ(in_order_of(world.journal, steps), steps);
  // The cancel must come before the paste. Looking at the first entry alone leaves room for
  // another cancel during shutdown.
  EXPECT_EQ(in_order_of(world.journal, {"polisher.cancel", "paste"}).front(), "polisher.cancel");
}

// The wait has an end: a paste whose confirmation never comes still lets the program close,
// and a second quit closes at once.
TEST_F(ControllerTest, QuitWaitsForADeliveryOnlySoLong) {
  for (bool asked_twice : {false, true}) {
    SCOPED_TRACE(asked_twice ? "asked twice" : "asked once");
    // Closes the controller of the previous round so that the next one starts anew. In the first
    // round there is none yet, so little happens. The fake world is shared by both rounds, which
    // is why the list of pasted texts is cleared too.
    ControllerTest::TearDown();
    set_polish_mode(PolishMode::off, false);
    // In this mode the paste is made, but its outcome stays open until the test calls
    // pending_done().
    world.paster->mode = FakePaster::Mode::pending;
    world.paster->pasted.clear();
    start();
    world.session->request.callbacks.on_final("never confirmed");
    ASSERT_TRUE(pump_until([&] { return !world.paster->pasted.empty(); }));
    world.menubar->request.on_quit();
    EXPECT_FALSE(app->closed());
    if (asked_twice) {
      world.menubar->request.on_quit();
      // Checked without running the main loop: the second quit must close within the call itself.
      EXPECT_TRUE(app->closed());
    }
    // Nothing confirms the paste here, so in the first round the close has to come from the
    // controller's own time limit, which must be shorter than the 5 seconds pump_until() waits.
    EXPECT_TRUE(pump_until([&] { return app->closed(); }));
    // The answer arrives after the controller has closed, so a late confirmation must be harmless.
    world.paster->pending_done(false);
  }
}

// A transcript that arrives once closing has begun: a development run prints it; a packaged
// one says so in the log, without the text.
TEST_F(ControllerTest, ATranscriptArrivingDuringCloseIsNotDroppedSilently) {
  // Counts the log lines about late dictations and, on the way, checks that no log line at all
  // contains the dictated words. Callers compare the count with an earlier one, since lines from
  // the previous round may still be in the log.
  auto late_lines = [this] {
    auto logs = world.logs();
    for (const auto& line : logs) EXPECT_EQ(line.find("secret words"), std::string::npos);
    return std::count_if(logs.begin(), logs.end(), [](const std::string& line) {
      return line.starts_with("quitting: a dictation arrived too late");
    });
  };
  for (bool packaged : {false, true}) {
    SCOPED_TRACE(packaged ? "packaged" : "development");
    ControllerTest::TearDown();
    // Must be set before start(), which takes the controller's parts from the fake world.
    world.packaged = packaged;
    world.transcript_out.str("");
    start();
    // A copy, so that the call after close() does not depend on the session object still being
    // there.
    auto on_final = world.session->request.callbacks.on_final;
    const auto before = late_lines();
    app->close();
    on_final("secret words");
    // A development run prints the text and a packaged run prints nothing, but both add one log
    // line. In neither case is anything pasted.
    EXPECT_EQ(world.transcript_out.str(), packaged ? "" : "secret words\n");
    EXPECT_EQ(late_lines(), before + 1);
  }
  EXPECT_TRUE(world.paster->pasted.empty());
}

TEST_F(ControllerTest, RequiredUpdateIsCachedPresentedAndClosesOnlyOnce) {
  start();
  RequiredRelease release{"2.0.0", "https://example.invalid/x.dmg", "2.0.0"};
  // The release is cached before the card is presented, so it is already stored while the card is
  // up. The second report must change nothing: no second card and no second shutdown.
  world.menubar->request.on_update_required(release);
  world.menubar->request.on_update_required(release);
  EXPECT_EQ(in_order_of(world.journal,
                        {"updates.cache 2.0.0", "updates.present 2.0.0", "session.shutdown"}),
            (std::vector<std::string>{"updates.cache 2.0.0", "updates.present 2.0.0",
                                      "session.shutdown"}));
  EXPECT_EQ(world.journal.with_prefix("updates.present").size(), 1u);
}

// The minimum-version check waits for nothing: it starts once the capsule is up (packaged
// builds only), and a required release it finds ends the run with its own outcome.
TEST_F(ControllerTest, UpdateChecksStartAfterTheCapsuleAndARequiredReleaseEndsTheRun) {
  // Being packaged is what turns the argument of "updates.start" into required=1.
  world.packaged = true;
  start();
  const std::vector<std::string> order = {"overlay.create", "hotkey.start timeout=0",
                                          "updates.start required=1", "overlay.run"};
  EXPECT_EQ(in_order_of(world.journal, order), order);
  EXPECT_FALSE(app->update_required());
  // This is the callback the controller handed over at start-up; the test calls it below in place
  // of a real check.
  ASSERT_TRUE(world.updates->on_required);
  // The quiet check finding the same while the card is up does not stack a second card.
  world.updates->while_presenting = [&] {
    // Runs while the first report is still presenting its card, so the controller must have noted
    // that report before it opened the card, not after.
    world.updates->on_required({"2.0.0", "https://example.invalid/x.dmg", "2.0.0"});
  };
  // Nothing is pumped afterwards: presenting, stopping the checks and shutting down all happen
  // within this call.
  world.updates->on_required({"2.0.0", "https://example.invalid/x.dmg", "2.0.0"});
  EXPECT_EQ(world.journal.with_prefix("updates.present").size(), 1u);
  const std::vector<std::string> ending = {"updates.cache 2.0.0", "updates.present 2.0.0",
                                           "updates.stop", "session.shutdown", "lock.release"};
  EXPECT_EQ(in_order_of(world.journal, ending), ending);
  // Was false before the report, so the caller can tell this ending from an ordinary quit.
  EXPECT_TRUE(app->update_required());
}

TEST_F(ControllerTest, DevelopmentRunSkipsTheMinimumVersionCheck) {
  start();
  // The update checks start in a development run too; what is missing is the required-version
  // part.
  EXPECT_TRUE(world.journal.contains("updates.start required=0"));
  EXPECT_FALSE(world.journal.contains("updates.start required=1"));
}

TEST_F(ControllerTest, LiveTapShowsTheReadyGuideAfterStartUp) {
  start();
  // The guide is shown from the main loop after run() has returned, hence the wait.
  EXPECT_TRUE(pump_until([&] { return world.journal.contains("card.ready_guide"); }));
  EXPECT_TRUE(world.journal.contains("overlay.on_top force=1"));
}

TEST_F(ControllerTest, BlockedTapWarnsAndExplainsOnceThenComesUpOnActivation) {
  std::function<void()> on_active;
  // The listener starts but its tap is not live, as when the system withholds permission.
  world.configure_hotkey = [](FakeHotkeyListener& h) { h.live = false; };
  auto parts_hook = [&](DictationAppParts& p) {
    p.desktop.observe_app_activation = [&](std::function<void()> cb) {
      // Keeps the controller's callback, so that the test can play the part of the system
      // announcing an activation. The function returned below is the remover, and the controller
      // has to call it when it closes.
      on_active = std::move(cb);
      return std::function<void()>([&] { world.journal.add("observer.removed"); });
    };
  };
  // start() would take the parts unchanged, so the controller is built by hand around the altered
  // ones.
  DictationAppParts parts = world.parts();
  parts_hook(parts);
  app = std::make_unique<DictationApp>(options, DictationConfig{}, std::move(parts));
  app->run();
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("card.input_monitoring"); }));
  EXPECT_EQ(world.overlay->statuses().back(),
            "warning: Fn is blocked. Use Listen in the menu bar.");
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "hotkey tap needs Input Monitoring"), logs.end());
  EXPECT_NE(
      std::find(logs.begin(), logs.end(), "hotkey tap unavailable; use Listen in the menu bar"),
      logs.end());

  ASSERT_TRUE(on_active);
  on_active();  // still blocked: no second alert
  EXPECT_EQ(world.journal.with_prefix("card.input_monitoring").size(), 1u);

  // From now on a retry works. The backend's name is added to the log line in brackets, as in "Fn
  // hotkey is live (xinput2)"; without a name the line ends at "live".
  world.hotkey->retry_succeeds = true;
  world.hotkey->backend = "xinput2";
  on_active();
  logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "Fn hotkey is live (xinput2)"), logs.end());
  // Checked without pumping: the guide must come with the activation that brought the hotkey up.
  EXPECT_TRUE(world.journal.contains("card.ready_guide"));

  app->close();
  EXPECT_TRUE(world.journal.contains("observer.removed"));
}

// A system without a menu bar or input permissions names its own ways in, with the label.
TEST_F(ControllerTest, SystemTextsReplaceTheMenuBarWords) {
  world.configure_hotkey = [](FakeHotkeyListener& h) { h.live = false; };
  DictationAppParts parts = world.parts();
  // The "{label}" mark is replaced by the hotkey's label, so "not live on {label}" is logged as
  // "not live on Fn". Texts without the mark are used as they are.
  parts.desktop.texts.hotkey_not_live = "not live on {label}";
  parts.desktop.texts.hotkey_unavailable = "unavailable; use the capsule";
  parts.desktop.texts.hotkey_unavailable_status = "Use the capsule.";
  parts.desktop.texts.running = "up; {label} arms";
  app = std::make_unique<DictationApp>(options, DictationConfig{}, std::move(parts));
  app->run();
  ASSERT_TRUE(pump_until([&] { return !world.overlay->statuses().empty(); }));
  EXPECT_EQ(world.overlay->statuses().back(), "warning: Use the capsule.");
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "unavailable; use the capsule"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "up; Fn arms"), logs.end());
  EXPECT_NE(std::find(logs.begin(), logs.end(), "not live on Fn"), logs.end());
  // Goes through the whole log, so a built-in sentence that was not replaced is caught wherever it
  // is written.
  for (const std::string& line : logs) {
    EXPECT_EQ(line.find("menu bar"), std::string::npos) << line;
    EXPECT_EQ(line.find("Input Monitoring"), std::string::npos) << line;
  }
}

// A hotkey whose key the keyboard lacks can never fire: the capsule says so, not "live".
TEST_F(ControllerTest, HotkeyKeyMissingFromTheKeyboardWarnsInsteadOfLive) {
  // The tap itself is not marked as blocked here; the missing key alone must be enough to give the
  // warning.
  world.configure_hotkey = [](FakeHotkeyListener& h) { h.missing = {"f19"}; };
  start();
  ASSERT_TRUE(pump_until([&] { return !world.overlay->statuses().empty(); }));
  EXPECT_EQ(world.overlay->statuses().back(),
            "warning: The hotkey key \u201cf19\u201d is not on this keyboard. Choose another "
            "with --hotkey.");
  auto logs = world.logs();
  EXPECT_EQ(std::find(logs.begin(), logs.end(), "Fn hotkey is live"), logs.end());
}

// Without a tray the capsule's menu is the way in: it carries the tray's own entries.
TEST_F(ControllerTest, MenuBarThatCannotAttachLendsItsEntriesToTheCapsule) {
  for (bool attaches : {false, true}) {
    SCOPED_TRACE(attaches ? "tray shown" : "no tray");
    ControllerTest::TearDown();
    world.menu_bar_attaches = attaches;
    start();
    // The entries are set after start-up, so the capsule has to fetch them when its menu is
    // opened; a copy taken at the start would miss them.
    world.menubar->entries = {
        {MenuEntry::Kind::command, "Check for Updates…", "", false, {}, [] {}}};
    auto logs = world.logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "menu bar extra is live"), attaches ? 1 : 0);
    // The capsule's menu always has the recent dictations; the tray's entries only when no
    // tray shows them.
    ASSERT_TRUE(world.overlay->more_menu);
    std::vector<MenuEntry> more = world.overlay->more_menu();
    // One entry with a tray and two without. The size is asserted because the lines below read the
    // first and the last entry.
    ASSERT_EQ(more.size(), attaches ? 1u : 2u);
    EXPECT_EQ(more.front().title, "Recent dictations");
    if (!attaches) {
      EXPECT_EQ(more.back().title, "Check for Updates…");
    }
  }
}

// A transcript outlives its recovery panel row: the last 20 are in Recent dictations, newest
// first, in the capsule's menu and the tray's, and choosing one offers it for pasting again.
TEST_F(ControllerTest, RecentDictationsKeepTheLastTwentyAndCopyAgain) {
  start();
  // With 22 dictations and room for 20, the first two drop out, which leaves 22 down to 3.
  for (int i = 1; i <= 22; ++i) {
    world.session->request.callbacks.on_final("dictation " + std::to_string(i));
    // Waits for each paste before sending the next transcript, so the order of the list is
    // certain.
    ASSERT_TRUE(pump_until([&] { return world.paster->pasted.size() == std::size_t(i); }));
  }
  MenuEntry recent = world.overlay->more_menu().front();
  ASSERT_EQ(recent.children.size(), 20u);
  EXPECT_EQ(recent.children.front().title, "dictation 22");
  EXPECT_EQ(recent.children.back().title, "dictation 3");
  // Index 1 is the second newest, "dictation 21". Choosing it must offer the text through the
  // paster.
  recent.children[1].action();
  EXPECT_EQ(world.paster->offered, std::vector<std::string>{"dictation 21"});
  ASSERT_TRUE(world.menubar->request.recent_dictations);
  EXPECT_EQ(world.menubar->request.recent_dictations().children.size(), 20u);
}

// Uses a real directory for the controller's data, since the rule under test rests on a stamp
// file: opening at login is switched on once, and the stamp keeps later starts from doing it
// again.
class OpenAtLogin : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    // The process id and the test's name keep runs side by side from sharing a stamp.
    dir = std::filesystem::temp_directory_path() /
          ("sonavel-login-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left; an old stamp would change the
    // outcome.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    world.data_dir = dir;
    world.login_items->installed = true;
  }
  void TearDown() override {
    // The controller is closed first, so its directory is not removed while it is still running.
    ControllerTest::TearDown();
    std::filesystem::remove_all(dir);
  }
  // Returns the exact bytes, or an empty string when the file does not exist.
  std::string stamp() {
    std::ifstream in(dir / "open-at-login-enabled", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::filesystem::path dir;
};

TEST_F(OpenAtLogin, SwitchesOnOnceAndLeavesTheStamp) {
  start();
  EXPECT_EQ(in_order_of(world.journal, {"login.adopt", "login.set 1"}),
            (std::vector<std::string>{"login.adopt", "login.set 1"}));
  EXPECT_EQ(stamp(), "1\n");
}

TEST_F(OpenAtLogin, StampKeepsAUsersOffChoice) {
  // The temporary stream is closed at the end of this statement, so the stamp is on disk before
  // start-up looks for it.
  std::ofstream(dir / "open-at-login-enabled") << "1\n";
  start();
  EXPECT_TRUE(world.journal.contains("login.adopt"));
  // The existing login item is still adopted; what the stamp prevents is switching it on again.
  EXPECT_FALSE(world.journal.contains("login.set 1"));
}

TEST_F(OpenAtLogin, FailedSwitchWritesNoStamp) {
  // The attempt is made but fails. Leaving no stamp means that a later start will try again.
  world.login_items->switch_succeeds = false;
  start();
  EXPECT_TRUE(world.journal.contains("login.set 1"));
  EXPECT_FALSE(std::filesystem::exists(dir / "open-at-login-enabled"));
}

TEST_F(OpenAtLogin, NotInstalledLeavesLoginAlone) {
  world.login_items->installed = false;
  start();
  // Not even the adopt step may run when the program is not installed.
  EXPECT_TRUE(world.journal.with_prefix("login.").empty());
}

// First-run setup runs wherever the platform supplies it.
class FirstRunStartUp : public ControllerTest {
 protected:
  // The setup is built when the controller asks for it and reads the fields at that moment, so a
  // test can set them after SetUp() as long as it does so before run().
  void SetUp() override {
    ControllerTest::SetUp();
    world.first_run = [this](bool has_key) -> std::unique_ptr<FirstRunSetup> {
      world.journal.add(std::string("journey.resume key=") + (has_key ? "1" : "0"));
      auto f = std::make_unique<FakeFirstRun>(world.journal);
      f->preflight_key = preflight_key;
      f->complete = already_complete;
      f->recovered_key = recovered_key;
      return f;
    };
    // Ordinary key resolution finds nothing from here on, so a key has to come from the setup, the
    // store or the environment.
    world.key_store->resolved.reset();
  }
  std::optional<std::string> preflight_key;
  std::optional<std::string> recovered_key;
  bool already_complete = false;
};

TEST_F(FirstRunStartUp, LeavingSetupEndsWithSetupIncomplete) {
  app = std::make_unique<DictationApp>(options, DictationConfig{}, world.parts());
  // With no preflight key the fake setup ends without a key, as when the user leaves it. The run
  // must end with the setup's own message, not the general one about a missing key.
  try {
    app->run();
    FAIL() << "run should have thrown";
  } catch (const MissingAPIKey& e) {
    EXPECT_EQ(std::string(e.what()), "Sonavel setup is incomplete. Reopen the app to continue.");
  }
  EXPECT_TRUE(world.journal.contains("journey.preflight <none>"));
  EXPECT_FALSE(world.journal.contains("session.create"));
}

TEST_F(FirstRunStartUp, PendingSetupHoldsBackPromptsAndContinuesAfterStartUp) {
  preflight_key = "sk-from-setup-0123456789";
  // The stored key is padded with blanks on purpose: the setup must receive it trimmed. The key
  // that the setup returns is then used in place of the stored one.
  world.key_store->stored = "  sk-stored-0123456789abc ";
  start();
  EXPECT_TRUE(world.journal.contains("journey.resume key=1"));
  EXPECT_TRUE(world.journal.contains("journey.preflight sk-stored-0123456789abc"));
  EXPECT_EQ(app->api_key(), "sk-from-setup-0123456789");
  EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
  // An ordinary start passes 1 in both places. While setup is pending the system's permission
  // prompts are held back, so that they do not get in the way of its own steps.
  EXPECT_TRUE(world.journal.contains("hotkey.create permissions=0"));
  EXPECT_TRUE(world.journal.contains("accessibility.request prompt=0"));
  EXPECT_TRUE(world.menubar->request.on_open_activation != nullptr);

  ASSERT_TRUE(pump_until([&] { return world.journal.contains("menubar.activation completed=1"); }));
  // The review gets fn=1 because the hotkey is live. The first dictation follows, and the menu bar
  // is told of the completion last.
  EXPECT_EQ(in_order_of(world.journal, {"journey.review fn=1", "journey.first_dictation",
                                        "ready_guide_hidden=1", "menubar.activation completed=1"}),
            (std::vector<std::string>{"journey.review fn=1", "journey.first_dictation",
                                      "ready_guide_hidden=1", "menubar.activation completed=1"}));
  // Leaves time for a delayed guide to turn up before its absence is checked.
  loop.run_for(std::chrono::milliseconds(450));
  EXPECT_FALSE(world.journal.contains("card.ready_guide"));  // counted as shown by setup
}

TEST_F(ControllerTest, MenuBarIconFollowsListeningOnTheMainLoop) {
  world.menu_bar_attaches = true;
  start();
  auto& callbacks = world.session->request.callbacks;
  callbacks.on_status(StatusState::connecting, "Connecting…", FailureReason::none);
  // The callbacks are called directly, so the icon must still be unchanged when they return; the
  // change is made in a later turn of the main loop.
  callbacks.on_status(StatusState::listening, "Listening", FailureReason::none);
  EXPECT_FALSE(world.journal.contains("menubar.listening 1")) << "not on the main loop";
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("menubar.listening 1"); }));
  callbacks.on_status(StatusState::finishing, "Transcribing…", FailureReason::none);
  callbacks.on_status(StatusState::ready, "Ready", FailureReason::none);
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("menubar.listening 0"); }));
  // Gives a surplus update the chance to appear. Four statuses must lead to just two icon changes,
  // on and then off.
  loop.run_for(std::chrono::milliseconds(20));
  EXPECT_EQ(in_order_of(world.journal, {"menubar.listening 1", "menubar.listening 0"}),
            (std::vector<std::string>{"menubar.listening 1", "menubar.listening 0"}));
}

TEST_F(FirstRunStartUp, MicrophoneFailureDuringSetupGoesToTheJourney) {
  preflight_key = "sk-from-setup-0123456789";
  start();
  // The failure arrives while setup is pending, so it is handed to the setup and the usual
  // microphone card must stay away.
  world.session->request.callbacks.on_status(StatusState::error,
                                             "Could not start the microphone: busy",
                                             FailureReason::microphone_unavailable);
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("journey.microphone_failed"); }));
  EXPECT_FALSE(world.journal.contains("card.microphone"));
}

TEST_F(FirstRunStartUp, InsertionDuringSetupIsReportedToTheJourneyWithoutAlerts) {
  preflight_key = "sk-from-setup-0123456789";
  // Accessibility is not granted, yet during setup the dictation must end at "Ready" without a
  // card asking for it.
  world.permissions->trusted = false;
  set_polish_mode(PolishMode::off, false);
  start();
  dictate("first words");
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("journey.insertion 1"); }));
  EXPECT_EQ(world.overlay->statuses().back(), "ready: Ready");
  EXPECT_FALSE(world.journal.contains("card.accessibility"));
}

TEST_F(FirstRunStartUp, NoPromptEnvironmentResolvesThePlainWay) {
  ::setenv("BRIMBLE_DICTATION_NO_PROMPT", "1", 1);
  // The variable is set before run() and makes the controller pass over the setup even though the
  // platform supplies one. Plain resolution finds no key, so the run ends. SetUp() clears the
  // variable again for the next test.
  app = std::make_unique<DictationApp>(options, DictationConfig{}, world.parts());
  EXPECT_THROW(app->run(), MissingAPIKey);
  EXPECT_FALSE(world.journal.contains("journey.resume key=0"));
  EXPECT_TRUE(world.journal.contains("keys.resolve prompt=1"));
}

TEST_F(FirstRunStartUp, CompletedSetupUsesTheExistingKey) {
  already_complete = true;
  ::setenv("OPENAI_API_KEY", " sk-env-0123456789abcdef ", 1);
  // The key from the environment is used with its blanks trimmed; neither the setup's preflight
  // nor a key prompt may run.
  start();
  EXPECT_FALSE(world.journal.contains("journey.preflight <none>"));
  EXPECT_FALSE(world.journal.contains("keys.resolve prompt=1"));
  EXPECT_EQ(app->api_key(), "sk-env-0123456789abcdef");
  EXPECT_EQ(world.session->request.api_key, "sk-env-0123456789abcdef");
}

// Setup done, but no key can be read (a locked keyring, a key removed since): the cards ask
// for it instead of the run ending; only a user who quits them ends it.
TEST_F(FirstRunStartUp, CompletedSetupWithoutAReadableKeyAsksForIt) {
  already_complete = true;
  recovered_key = " sk-recovered-0123456789ab ";
  // The recovered key is trimmed too before it reaches the session.
  start();
  EXPECT_TRUE(world.journal.contains("journey.recover_key"));
  EXPECT_EQ(world.session->request.api_key, "sk-recovered-0123456789ab");

  // When recovery yields nothing, as when the user quits the cards, plain resolution is tried
  // last; it has no key either, so the run ends.
  recovered_key.reset();
  app = std::make_unique<DictationApp>(options, DictationConfig{}, world.parts());
  EXPECT_THROW(app->run(), MissingAPIKey);
  EXPECT_TRUE(world.journal.contains("keys.resolve prompt=1"));
}

}  // namespace
}  // namespace sonavel::testing
