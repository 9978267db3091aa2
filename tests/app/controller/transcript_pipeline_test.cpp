// The transcript's way from the session's final text to the cursor, and turn control.
#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "common/log.h"
#include "controller_fixture.h"
#include "text/polish.h"

namespace sonavel::testing {
namespace {

using Mode = FakePaster::Mode;

// A row with a failing polisher or paster still expects text in pasted, so the table covers what
// the user sees and what is delivered on the bad paths too.
struct PipelineCase {
  const char* name;
  PolishMode polish_mode;
  // Makes the fake polisher throw. It matters just for rows whose mode is not off, since with off
  // no polishing status appears and the text lacks " today".
  bool polish_fails;
  Mode paste;
  // Compared as a whole, so a repeated, missing or reordered status fails the row. Its length is
  // also how many statuses the test waits for before comparing.
  std::vector<std::string> statuses;  // on the capsule, in order
  // Holds the text offered to the paster, even when the paster refuses it or throws. A row with
  // recovery_card set needs at least one entry, because the expected card text is taken from
  // pasted.back().
  std::vector<std::string> pasted;
  bool recovery_card;
};

// GoogleTest finds this by argument-dependent lookup and prints the name for a failing row;
// without it the parameter would be shown as raw bytes.
void PrintTo(const PipelineCase& c, std::ostream* os) {
  *os << c.name;
}

class PipelineTable : public ControllerTest, public ::testing::WithParamInterface<PipelineCase> {};

// "  hello sonavel  " is trimmed by formatting, the polisher appends " today" with blanks
// around (formatted again), the vocabulary capitalises the product name, and the text
// before the cursor ("Hi") asks for one leading space.
TEST_P(PipelineTable, RunsFormattingPolishVocabularyAndSpacingInOrder) {
  const PipelineCase& c = GetParam();
  set_polish_mode(c.polish_mode, false);
  world.paster->mode = c.paste;
  // Has to be set before on_start() below, which takes the reading used for this turn. "Hi" ends
  // without a blank, so "hello Sonavel" is delivered as " hello Sonavel".
  world.destination->context.text_before_cursor = "Hi";
  auto corrector = std::make_shared<FakeCorrector>();
  corrector->replacements = {{"sonavel", "Sonavel"}};
  world.vocabulary->loaded.corrector = corrector;
  world.configure_polisher = [&](FakePolisher& p) {
    // The flag is copied into the answer function, so that function holds no reference to anything
    // local to this test.
    p.answer = [fail = c.polish_fails](const std::string& text) -> std::string {
      // The exception's text ends up in the warning, after "using the transcription: ", and the
      // unpolished text goes on through vocabulary and spacing. The failing row therefore expects
      // " hello Sonavel" rather than an empty or missing paste.
      if (fail) throw PolishingError("timed out");
      // Traced for the standard row: "hello sonavel" comes in, "  hello sonavel today  " goes out,
      // the second formatting trims it, the vocabulary makes it "hello Sonavel today", and spacing
      // gives " hello Sonavel today". Without the second formatting the outer blanks would reach
      // the cursor.
      return "  " + text + " today  ";
    };
  };
  // All rows run with this model and effort, yet just the contextual row names them in its status.
  // The standard row must still show gpt-5.6-luna with effort none, which proves that standard
  // mode ignores the configured model.
  start(DictationConfig{}.with([](DictationConfig& cfg) {
    cfg.polish_model = "gpt-custom";
    cfg.polish_reasoning_effort = "medium";
  }));
  world.hotkey->request.on_start();  // reads the destination of this turn
  dictate("  hello sonavel  ");
  // Waiting for "at least" the expected number lets a surplus status show up as a readable
  // mismatch in the comparison below. The assertion stops the test when statuses are missing,
  // before partial results are compared.
  ASSERT_TRUE(pump_until([&] { return world.overlay->statuses().size() >= c.statuses.size(); }));

  EXPECT_EQ(world.overlay->statuses(), c.statuses);
  EXPECT_EQ(world.paster->pasted, c.pasted);
  if (c.recovery_card) {
    // The card gets its own wait because it may arrive on the main loop after the last status.
    ASSERT_TRUE(pump_until([&] { return !world.journal.with_prefix("card.recovery").empty(); }));
    EXPECT_EQ(world.journal.with_prefix("card.recovery"),
              std::vector<std::string>{"card.recovery " + c.pasted.back()});
  } else {
    // An absence cannot be waited for, so the loop runs a little longer to let a wrongly posted
    // card appear before the check.
    loop.run_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(world.journal.with_prefix("card.recovery").empty());
  }
  EXPECT_FALSE(app->output_busy());
}

// When the paster throws, the user is first sent to the copy pop-up and then told the cause, so
// that row has two statuses where a plain refusal has one. The last argument uses the row's name
// as the test name, so names must be unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, PipelineTable,
    ::testing::Values(
        PipelineCase{"off_skips_polish",
                     PolishMode::off,
                     false,
                     Mode::inserted,
                     {"ready: Ready"},
                     {" hello Sonavel"},
                     false},
        PipelineCase{"standard_uses_pinned_model",
                     PolishMode::standard,
                     false,
                     Mode::inserted,
                     {"finishing: Polishing with gpt-5.6-luna (none)…", "ready: Ready"},
                     {" hello Sonavel today"},
                     false},
        PipelineCase{"contextual_uses_configured_model",
                     PolishMode::contextual,
                     false,
                     Mode::inserted,
                     {"finishing: Polishing with gpt-custom (medium)…", "ready: Ready"},
                     {" hello Sonavel today"},
                     false},
        PipelineCase{
            "polish_failure_still_delivers",
            PolishMode::standard,
            true,
            Mode::inserted,
            {"finishing: Polishing with gpt-5.6-luna (none)…",
             "warning: AI polishing failed; using the transcription: timed out", "ready: Ready"},
            {" hello Sonavel"},
            false},
        PipelineCase{"not_inserted_offers_recovery",
                     PolishMode::off,
                     false,
                     Mode::not_inserted,
                     {"warning: Text wasn’t inserted. Use the copy pop-up."},
                     {" hello Sonavel"},
                     true},
        PipelineCase{"delivery_error_offers_recovery_then_reports",
                     PolishMode::off,
                     false,
                     Mode::throws,
                     {"warning: Text wasn’t inserted. Use the copy pop-up.",
                      "error: Could not paste: pasteboard unavailable"},
                     {" hello Sonavel"},
                     true}),
    [](const auto& info) { return std::string(info.param.name); });

// The session hands the transcript over as the provider wrote it: spoken lists become lists
// here, before polishing, and so does a list the polisher answers with.
struct FormattingCase {
  const char* name;
  PolishMode polish_mode;
  const char* transcript;
  const char* polisher_answer;  // null: the polisher returns what it was given
  // The texts the polisher received, in order. Empty for a row with polishing off, which proves
  // that it was not asked at all.
  std::vector<std::string> polished;
  std::string pasted;
};

void PrintTo(const FormattingCase& c, std::ostream* os) {
  *os << c.name;
}

class SpokenLists : public ControllerTest, public ::testing::WithParamInterface<FormattingCase> {};

TEST_P(SpokenLists, AreFormattedByThePipeline) {
  const FormattingCase& c = GetParam();
  set_polish_mode(c.polish_mode, false);
  std::vector<std::string> polished;
  // Recording the input separately from the paste tells the two formatting passes apart: polished
  // shows the result of the first, pasted the result of both.
  world.configure_polisher = [&](FakePolisher& p) {
    p.answer = [&polished, answer = c.polisher_answer](const std::string& text) {
      polished.push_back(text);
      return answer != nullptr ? std::string(answer) : text;
    };
  };
  start();
  // The checks follow without another wait, so they rely on dictate() returning after the text has
  // been delivered.
  dictate(c.transcript);
  EXPECT_EQ(polished, c.polished);
  EXPECT_EQ(world.paster->pasted, std::vector<std::string>{c.pasted});
}

// In "unpolished" the words before the first number become a heading with a colon and a blank
// line. In "before_polish" the ordinals "First" and "Second" are already "1." and "2." when the
// polisher sees them. In "polisher_answer" the transcript has no spoken numbers and passes
// unchanged, and the list arises from the answer alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpokenLists,
    ::testing::Values(FormattingCase{"unpolished",
                                     PolishMode::off,
                                     "my list number one milk number two eggs",
                                     nullptr,
                                     {},
                                     "my list:\n\n1. Milk.\n2. Eggs."},
                      FormattingCase{"before_polish",
                                     PolishMode::standard,
                                     " First, buy milk. Second, call the bank. ",
                                     nullptr,
                                     {"1. Buy milk.\n2. Call the bank."},
                                     "1. Buy milk.\n2. Call the bank."},
                      FormattingCase{"polisher_answer",
                                     PolishMode::contextual,
                                     "call mom then buy bread",
                                     "Number one call mom number two buy bread",
                                     {"call mom then buy bread"},
                                     "1. Call mom.\n2. Buy bread."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ControllerTest, PolishRequestCarriesModeCleanLanguageAndSettings) {
  set_polish_mode(PolishMode::contextual, false);
  set_clean_language(false, false);
  start(DictationConfig{}.with([](DictationConfig& c) {
    c.polish_model = "gpt-x";
    c.polish_reasoning_effort = "high";
  }));
  dictate("hello");
  // The blank at the end of the prefix matters: it keeps entries such as "polish.context" and
  // "polisher.instructions" out of the comparison, which expects exactly one request.
  EXPECT_EQ(world.journal.with_prefix("polish "),
            std::vector<std::string>{"polish mode=contextual clean=0 model=gpt-x effort=high"});
}

TEST_F(ControllerTest, NoPasteInDevelopmentRunPrintsExactlyTheTextAndANewline) {
  options.no_paste = true;
  set_polish_mode(PolishMode::off, false);
  start();
  dictate("  first line  ");
  // The surrounding blanks are trimmed, and no leading space is added as it would be for a paste
  // after "Hi". The turn still ends as "Ready", since with pasting disabled nothing has failed.
  EXPECT_EQ(world.transcript_out.str(), "first line\n");
  EXPECT_EQ(world.overlay->statuses(), std::vector<std::string>{"ready: Ready"});
  EXPECT_TRUE(world.paster->pasted.empty());
}

TEST_F(ControllerTest, NoPasteInPackagedBuildOnlyLogs) {
  options.no_paste = true;
  world.packaged = true;
  set_polish_mode(PolishMode::off, false);
  start();
  dictate("secret words");
  // A packaged build must not write the words anywhere: the output stream stays empty and the log
  // gets a fixed sentence instead. The loop below goes through all log lines, so a line that mixes
  // the words with other text is caught too.
  EXPECT_EQ(world.transcript_out.str(), "");
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "transcript ready; paste disabled"), logs.end());
  for (const auto& line : logs) EXPECT_EQ(line.find("secret words"), std::string::npos) << line;
}

// Until the recovery panel exists everywhere, a text that did not land is printed as
// --no-paste prints it (never in a packaged build's log), and the warning stays.
struct PrintCase {
  const char* name;
  bool packaged;
  Mode mode;
  const char* printed;
  // Defaults to false so that rows without a panel can leave it out.
  bool panel = false;
};

class NotInsertedText : public ControllerTest, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(NotInsertedText, IsPrintedInADevelopmentRunWithoutAPanelOnly) {
  world.packaged = GetParam().packaged;
  world.cards->panel = GetParam().panel;
  world.paster->mode = GetParam().mode;
  set_polish_mode(PolishMode::off, false);
  start();
  dictate("kept words");
  EXPECT_EQ(world.transcript_out.str(), GetParam().printed);
  // The expected status depends on the paste result alone. Whether the text was printed or a panel
  // exists must not change the warning.
  EXPECT_EQ(world.overlay->statuses().back(),
            GetParam().mode == Mode::inserted
                ? "ready: Ready"
                : "warning: Text wasn’t inserted. Use the copy pop-up.");
  // Checked in all rows, including the one that prints: the words may go to the output stream but
  // not to the log.
  for (const auto& line : world.logs()) EXPECT_EQ(line.find("kept words"), std::string::npos);
}

// The last three rows each change one condition of the "development" row (the paste result, the
// build, the panel), and any one of them is enough to suppress the printing.
INSTANTIATE_TEST_SUITE_P(Runs, NotInsertedText,
                         ::testing::Values(PrintCase{"development", false, Mode::not_inserted,
                                                     "kept words\n"},
                                           PrintCase{"inserted", false, Mode::inserted, ""},
                                           PrintCase{"packaged", true, Mode::not_inserted, ""},
                                           PrintCase{"panel", false, Mode::not_inserted, "", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A pending clipboard insertion keeps the output busy; a new press is refused without a cue,
// and the confirmation decides between "Ready" and the recovery panel.
struct PendingCase {
  bool confirmed;
  std::string final_status;
  bool recovery_card;
};

class PendingConfirmation : public ControllerTest,
                            public ::testing::WithParamInterface<PendingCase> {};

TEST_P(PendingConfirmation, KeepsOutputBusyUntilThePasterAnswers) {
  set_polish_mode(PolishMode::off, false);
  world.paster->mode = Mode::pending;
  start();
  dictate("hello");
  // dictate() returns while the insertion is still unanswered, so the turn is over for the session
  // but not for the output.
  EXPECT_TRUE(app->output_busy());
  EXPECT_EQ(world.overlay->statuses().back(), "finishing: Confirming insertion…");

  // Counted before the press, so cues from earlier in the test do not matter and just a new one
  // fails the check.
  int cues_before = static_cast<int>(world.journal.with_prefix("cue ").size());
  world.hotkey->request.on_start();
  EXPECT_EQ(static_cast<int>(world.journal.with_prefix("cue ").size()), cues_before);
  EXPECT_EQ(world.overlay->statuses().back(), "busy: Still finishing the previous dictation…");
  // The whole journal is searched, so this also relies on dictate() above not having gone through
  // start_turn.
  EXPECT_FALSE(world.journal.contains("session.start_turn locked=0"));

  // The answer is given by hand, and the checks follow without pumping: the output must be free
  // and the final status set by the time this call returns. Just the recovery card comes later
  // through the loop.
  world.paster->pending_done(GetParam().confirmed);
  EXPECT_FALSE(app->output_busy());
  EXPECT_EQ(world.overlay->statuses().back(), GetParam().final_status);
  if (GetParam().recovery_card) {
    EXPECT_TRUE(pump_until([&] { return world.journal.contains("card.recovery hello"); }));
  }
}

// A failure past polishing ends the turn with an error and frees the output for the next one.
TEST_F(ControllerTest, AFailureInThePipelineEndsTheTurnWithAnError) {
  set_polish_mode(PolishMode::off, false);
  auto corrector = std::make_shared<FakeCorrector>();
  // Unlike a polishing failure, which falls back to the transcription, a failing corrector gives
  // up the text: nothing is pasted and the exception's message is shown after "Could not finish
  // dictation: ".
  corrector->throws = true;
  world.vocabulary->loaded.corrector = corrector;
  start();
  dictate("hello");
  EXPECT_EQ(world.overlay->statuses().back(), "error: Could not finish dictation: matcher broke");
  EXPECT_FALSE(app->output_busy());
  EXPECT_TRUE(world.paster->pasted.empty());
}

// A main thread that does not answer within the limit: the text goes to the recovery path at
// once, and the delivery that runs later must not paste behind it.
TEST_F(ControllerTest, AMainThreadPastItsLimitGetsTheTextToRecoveryAndNoLatePaste) {
  set_polish_mode(PolishMode::off, false);
  // The app is built by hand instead of with start(), because the limit has to be changed in the
  // parts before they are moved into the app.
  DictationAppParts parts = world.parts();
  // 0.2 s against the 600 ms sleep below leaves three times the limit, so the worker has given up
  // before the loop first runs.
  parts.main_thread_timeout = 0.2;
  app = std::make_unique<DictationApp>(options, DictationConfig{}, std::move(parts));
  app->run();
  // The callback is invoked directly so that the test decides when the main loop runs; any pumping
  // here would let the delivery through in time.
  world.session->request.callbacks.on_final("hello");
  // The main loop is busy elsewhere: nothing is pumped until well after the worker gave up.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_TRUE(world.paster->pasted.empty());
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("card.recovery hello"); }));
  ASSERT_TRUE(pump_until([&] { return !app->output_busy(); }));
  // The expired delivery may still be queued on the loop. Running it for another 50 ms gives it
  // the chance to paste, and the repeated check then shows that it does not.
  loop.run_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(world.paster->pasted.empty());
  EXPECT_EQ(world.overlay->statuses().back(),
            "error: Could not paste: timed out waiting for the main thread");
}

// The paster may answer on the main loop right after it returned; the capsule must still end
// on that answer, not on a "finishing" posted late from the worker.
TEST_F(ControllerTest, AnAnswerRightAfterThePasteIsTheLastStatus) {
  set_polish_mode(PolishMode::off, false);
  world.paster->mode = Mode::answers_soon;
  // The fake needs the loop to post its answer there, just after its paste call has returned.
  world.paster->loop = &loop;
  start();
  world.session->request.callbacks.on_final("hello");
  ASSERT_TRUE(pump_until([&] { return !app->output_busy(); }));
  // Waiting for the output to become free is not enough, as a late "finishing" could still be
  // queued. These 50 ms let it arrive, where it would replace "Ready" as the last status.
  loop.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(world.overlay->statuses().back(), "ready: Ready");
}

INSTANTIATE_TEST_SUITE_P(
    Answers, PendingConfirmation,
    ::testing::Values(PendingCase{true, "ready: Ready", false},
                      PendingCase{false, "warning: Text wasn’t inserted. Use the copy pop-up.",
                                  true}));

// A key replaced while running is the one a polisher made later uses.
TEST_F(ControllerTest, LazyPolisherUsesTheKeyInUseNow) {
  set_polish_mode(PolishMode::off, false);
  start();  // polishing off: no polisher yet
  world.cards->entered_key = "sk-replaced-abcdefghijklmnop";
  app->edit_api_key();
  set_polish_mode(PolishMode::standard, false);
  dictate("plain");
  // Exactly one request shows that no polisher was made at start with the earlier key. The
  // assertion also protects the index access below.
  ASSERT_EQ(world.polisher_requests.size(), 1u);
  EXPECT_EQ(world.polisher_requests[0].api_key, "sk-replaced-abcdefghijklmnop");
  // The replaced key stays inside the app and must not be put into the process environment, where
  // child processes would inherit it.
  EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
}

TEST_F(ControllerTest, LazyPolisherIsCreatedOnceAndFollowsThePrompt) {
  set_polish_mode(PolishMode::off, false);
  start(DictationConfig{}.with([](DictationConfig& c) { c.polish_prompt = "Be brief."; }));
  set_polish_mode(PolishMode::standard, false);
  dictate("one");
  dictate("two");
  // Two dictations share one polisher: the first one after polishing is switched on creates it and
  // the second reuses it.
  ASSERT_EQ(world.polisher_requests.size(), 1u);
  EXPECT_EQ(world.polisher_requests[0].api_key, "sk-test-key-0123456789abcdef");
  EXPECT_EQ(world.polisher_requests[0].instructions, "Be brief.");
  // No polish model is configured here, and the mode is standard, so the request carries the same
  // pinned model that the pipeline table expects.
  EXPECT_EQ(world.polisher_requests[0].model, "gpt-5.6-luna");
  EXPECT_EQ(world.journal.with_prefix("polisher.instructions"),
            std::vector<std::string>{"polisher.instructions Be brief."});
}

TEST_F(ControllerTest, AccessibilityOffLogsEachDeliveryAndAlertsOnceAfterSuccess) {
  set_polish_mode(PolishMode::off, false);
  world.permissions->trusted = false;
  start();
  dictate("a");
  dictate("b");
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("card.accessibility"); }));
  // Gives a second card time to appear. The log and the alert are counted differently on purpose:
  // two deliveries make two log lines but one alert.
  loop.run_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.journal.with_prefix("card.accessibility").size(), 1u);
  auto logs = world.logs();
  EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                          [](const std::string& l) {
                            // rfind() with position 0 can match just at the start of the line, so
                            // this is a prefix test and the rest of the message may vary.
                            return l.rfind("Accessibility is off for this binary", 0) == 0;
                          }),
            2);
}

TEST_F(ControllerTest, ActivatedDestinationIsLoggedBeforeThePaste) {
  set_polish_mode(PolishMode::off, false);
  world.destination->activates = true;
  world.destination->context.app_name = "Editor";
  start();
  // The press is what reads the destination. It has to come after the context is set up and before
  // the dictation that uses it.
  world.hotkey->request.on_start();
  dictate("x");
  // The target must come to the front first, otherwise the text would land in whatever application
  // has the focus.
  EXPECT_LT(world.journal.index_of("destination.activate Editor"), world.journal.index_of("paste"));
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(), "paste target activated"), logs.end());
}

TEST_F(ControllerTest, TurnUsesTheDestinationReadWhenItStarted) {
  set_polish_mode(PolishMode::off, false);
  world.destination->activates = true;
  world.destination->context.app_name = "Mail";
  start();
  world.hotkey->request.on_start();
  // Changes the live context after the turn has taken its reading. Activation must still name
  // "Mail", so the turn has to keep its own values instead of asking again at delivery.
  world.destination->context.app_name = "Terminal";  // the user switched while speaking
  dictate("x");
  EXPECT_TRUE(world.journal.contains("destination.activate Mail"));
}

TEST_F(ControllerTest, StartTurnPlaysCueReadsContextAndPassesLockAndHold) {
  start();
  world.hotkey->locked = true;
  world.hotkey->request.on_start();
  auto entries = world.journal.entries();
  int cue = world.journal.index_of("cue on");
  int read = world.journal.index_of("destination.read");
  int turn = world.journal.index_of("session.start_turn locked=1");
  // With the cue at 0 or above, the two comparisons also force the later indices above 0, so all
  // three steps must have happened and not merely be in order.
  ASSERT_GE(cue, 0);
  EXPECT_LT(cue, read);
  EXPECT_LT(read, turn);
  // The session's question is answered from the hotkey's present state, not from the state at the
  // press: it changes from false to true with the field, without a new turn.
  world.hotkey->held = false;
  EXPECT_FALSE(world.session->still_held());
  world.hotkey->held = true;
  EXPECT_TRUE(world.session->still_held());

  world.hotkey->request.on_stop();
  EXPECT_LT(world.journal.index_of("cue off"), world.journal.index_of("session.stop_turn"));
}

TEST_F(ControllerTest, MenuListenLatchesUntilChosenAgain) {
  start();
  world.overlay->request.callbacks.on_toggle_listen();
  // A start from the menu runs off the main thread, so it has to be waited for, while the hotkey
  // start in the previous test can be checked at once.
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("session.start_turn locked=0"); }));
  world.hotkey->held = false;
  // For a turn started from the menu no key is down, so the answer must come from the latch. If it
  // followed the hotkey, the turn would end as soon as it began.
  EXPECT_TRUE(world.session->still_held());  // the pointer started it

  // The second choice releases the latch and stops the turn before it returns, hence no wait
  // before these checks.
  world.overlay->request.callbacks.on_toggle_listen();
  EXPECT_TRUE(world.journal.contains("hotkey.cancel"));
  EXPECT_TRUE(world.journal.contains("session.stop_turn"));
  EXPECT_FALSE(world.session->still_held());
}

// A session that is still reconnecting keeps the start waiting (up to 8 s). Chosen from a
// menu, that wait must not stop the main loop: the capsule's frames keep coming, and choosing
// Listen again ends the wait.
TEST_F(ControllerTest, MenuListenWaitsForTheSessionOffTheMainThread) {
  start();
  // Atomic because the session's wait runs on another thread than the one that reads these flags.
  std::atomic<bool> waiting{false}, gave_up{false};
  // Stands in for a session that cannot start yet: it polls held() every 2 ms until the latch is
  // released or 8 s have passed.
  world.session->while_starting = [&](const std::function<bool()>& held) {
    waiting = true;
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (held() && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Taken from held() and not simply set to true, so a wait that ran into the time limit does
    // not count as given up.
    gave_up = !held();
  };
  // A plain int is enough here: the timer runs on the loop that this test pumps, so both use one
  // thread.
  int frames = 0;
  ScheduledCall frame_timer = loop.schedule(
      0.005, [&] { ++frames; }, true);

  world.overlay->request.callbacks.on_toggle_listen();
  ASSERT_TRUE(pump_until([&] { return waiting.load(); }));
  int before = frames;
  // Ten more frames at 5 ms are about 50 ms of a running loop during the wait. The next check
  // confirms that the session was still waiting all that time.
  ASSERT_TRUE(pump_until([&] { return frames >= before + 10; }));
  EXPECT_FALSE(gave_up.load());

  world.overlay->request.callbacks.on_toggle_listen();
  EXPECT_TRUE(pump_until([&] { return gave_up.load(); }));
  // The timer repeats and refers to the local counter, so it is cancelled before the counter goes
  // out of scope.
  frame_timer.cancel();
}

TEST_F(ControllerTest, MenuListenStopsATurnTheCapsuleShowsAsListening) {
  start();
  // No turn was started from the menu, so there is no latch to release; the state shown on the
  // capsule alone must make the choice mean "stop".
  world.overlay->shown = StatusState::listening;  // a hotkey turn
  world.overlay->request.callbacks.on_toggle_listen();
  EXPECT_TRUE(world.journal.contains("session.stop_turn"));
  EXPECT_FALSE(world.journal.contains("session.start_turn locked=0"));
}

TEST_F(ControllerTest, StatusesAreLoggedRememberedAndMicrophoneAlertShownOnce) {
  start();
  auto report = [&] {
    world.session->request.callbacks.on_status(StatusState::error,
                                               "Could not start the microphone: device busy",
                                               FailureReason::microphone_unavailable);
  };
  report();
  report();
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("card.microphone"); }));
  // Lets a second card surface before counting. Both reports are logged, but the alert is shown
  // for the first one and not repeated.
  loop.run_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.journal.with_prefix("card.microphone").size(), 1u);
  auto logs = world.logs();
  EXPECT_EQ(
      std::count(logs.begin(), logs.end(), "error: Could not start the microphone: device busy"),
      2);
  EXPECT_EQ(world.overlay->statuses().back(), "error: Could not start the microphone: device busy");
}

// A provider error may quote the key it refused: the capsule shows it hidden, as the log does.
TEST_F(ControllerTest, AKeyInAStatusNeverReachesTheCapsule) {
  start();
  const std::string key = "sk-proj-AbCdEf0123456789GhIjKlMnOpQrStUv";
  world.session->request.callbacks.on_status(
      StatusState::error, "Incorrect API key provided: " + key + ".", FailureReason::none);
  std::string shown = world.overlay->statuses().back();
  EXPECT_EQ(shown.find("AbCdEf0123456789"), std::string::npos) << shown;
  // The exact text shows that the replacement covers the key and nothing else: the sentence before
  // it and the full stop after it survive.
  EXPECT_EQ(shown, "error: Incorrect API key provided: [OpenAI key hidden].");
}

TEST_F(ControllerTest, MicrophoneAlertGoesByTheReasonNotTheMessage) {
  start();
  auto& report = world.session->request.callbacks.on_status;
  // Wording and reason are crossed: this report sounds like a microphone failure but carries no
  // reason, and the next one has the reason without the wording.
  report(StatusState::error, "Could not start the microphone: busy", FailureReason::none);
  report(StatusState::error, "Audio device gone", FailureReason::microphone_unavailable);
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("card.microphone"); }));
  loop.run_for(std::chrono::milliseconds(5));
  EXPECT_EQ(world.journal.with_prefix("card.microphone").size(), 1u);
  EXPECT_EQ(world.overlay->statuses().back(), "error: Audio device gone");
}

TEST_F(ControllerTest, VocabularyEditSwapsMatcherAndKeywordHints) {
  world.vocabulary->loaded.merge_keywords = [](const std::vector<std::string>& base) {
    auto out = base;
    out.push_back("Quorvin");
    return out;
  };
  set_polish_mode(PolishMode::off, false);
  start();
  // The hints from the loaded vocabulary are already in the configuration the session starts with,
  // appended after the base list.
  EXPECT_EQ(world.session->request.config.keywords.back(), "Quorvin");

  auto corrector = std::make_shared<FakeCorrector>();
  corrector->replacements = {{"kubectl", "Kubectl"}};
  VocabularyState edited;
  edited.corrector = corrector;
  edited.warnings = {"old warning"};
  edited.merge_keywords = [](const std::vector<std::string>& base) {
    auto out = base;
    out.push_back("Kubectl");
    return out;
  };
  // The session declines to refresh now. The new configuration is still handed over, and the log
  // tells that the reconnection waits for idle.
  world.session->refresh_result = false;  // a turn is running
  app->open_vocabulary();
  // A burst of edits: the corrections apply at once, the keyword hints reconnect once.
  world.vocabulary->on_change(edited);
  world.vocabulary->on_change(edited);
  world.vocabulary->on_change(edited);
  // Checked directly after the three edits: none of them may reach the session at once, or a burst
  // would reconnect repeatedly.
  EXPECT_TRUE(world.journal.with_prefix("session.update_config").empty());
  ASSERT_TRUE(pump_until([&] { return world.journal.contains("session.update_config"); }));
  // Long enough for a second update to show, should the edits have been queued one by one instead
  // of merged.
  loop.run_for(std::chrono::milliseconds(50));
  EXPECT_EQ(world.journal.with_prefix("session.update_config").size(), 1u);

  ASSERT_TRUE(world.session->updated_config);
  auto keywords = world.session->updated_config->keywords;
  EXPECT_EQ(keywords.back(), "Kubectl");
  // The merge has to start from the default keywords, not from the running configuration.
  // Otherwise "Quorvin" would survive the edit, and three edits could add "Kubectl" three times;
  // the size check expects exactly one extra entry.
  EXPECT_EQ(std::count(keywords.begin(), keywords.end(), "Quorvin"), 0);
  EXPECT_EQ(keywords.size(), DEFAULT_KEYWORDS.size() + 1);
  auto logs = world.logs();
  EXPECT_NE(std::find(logs.begin(), logs.end(),
                      "vocabulary updated; transcription refresh deferred until idle"),
            logs.end());
  // The corrections do not depend on the deferred refresh: the new matcher is already in use, so
  // "kubectl" is pasted as "Kubectl".
  dictate("run kubectl");
  EXPECT_EQ(world.paster->pasted.back(), "run Kubectl");
}

struct KeyEditCase {
  // How many times the keychain refuses before it accepts. In all rows this is also the number of
  // error cards, one for each refusal.
  int store_failures;
  // How many times the user chooses to try again. With one failure, one retry reaches the
  // successful store, and none ends the edit unsaved.
  int retries;
  bool saved;
};

class EditApiKey : public ControllerTest, public ::testing::WithParamInterface<KeyEditCase> {};

TEST_P(EditApiKey, StoresAndInstallsTheKeyOrStopsAfterTheKeychainRefuses) {
  start();
  // The blanks around the key are typed input; the trimmed form is what must be stored, installed
  // and sent to the session.
  world.cards->entered_key = "  sk-new-key-abcdefghijklmnop  ";
  world.key_store->store_failures = GetParam().store_failures;
  world.cards->keychain_retries = GetParam().retries;
  app->edit_api_key();
  const std::string key = "sk-new-key-abcdefghijklmnop";
  // Compared with saved in both directions, so a key the keychain refused must not be used by the
  // session either.
  EXPECT_EQ(world.journal.contains("session.set_api_key " + key), GetParam().saved);
  EXPECT_EQ(world.journal.with_prefix("card.keychain_error").size(),
            static_cast<size_t>(GetParam().store_failures));
  auto statuses = world.overlay->statuses();
  if (GetParam().saved) {
    EXPECT_EQ(app->api_key(), key);
    EXPECT_EQ(std::getenv("OPENAI_API_KEY"), nullptr);
    EXPECT_EQ(sanitize_log_message(key).find("abcdefghijklmnop"), std::string::npos);
    EXPECT_EQ(world.key_store->stored, key);
    // The key goes in before the refresh, since a refresh ahead of it could reconnect with the old
    // key.
    EXPECT_LT(world.journal.index_of("session.set_api_key " + key),
              world.journal.index_of("session.refresh"));
    EXPECT_EQ(statuses.back(), "ready: API key saved in Keychain");
  } else {
    // A refused key leaves the running connection alone; there is nothing new to reconnect with.
    EXPECT_FALSE(world.journal.contains("session.refresh"));
    EXPECT_EQ(statuses.back(), "warning: Keychain could not save the OpenAI API key");
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, EditApiKey,
                         ::testing::Values(KeyEditCase{0, 0, true}, KeyEditCase{1, 1, true},
                                           KeyEditCase{1, 0, false}));

TEST_F(ControllerTest, PolishSettingsChangeCopiesTheChoiceAndRefreshesBothMenus) {
  start();
  set_polish_mode(PolishMode::contextual, false);
  set_clean_language(false, false);
  // The callback carries no values, so the app has to fetch the current choices itself and copy
  // them into its configuration before both menus are redrawn.
  world.overlay->request.callbacks.on_polish_settings_changed();
  EXPECT_EQ(app->config().polish_mode, PolishMode::contextual);
  EXPECT_FALSE(app->config().clean_language);
  EXPECT_TRUE(world.journal.contains("overlay.refresh_polish"));
  EXPECT_TRUE(world.journal.contains("menubar.refresh_polish"));
}

// While the hotkey is held the field may show nothing (on X11 its grab leaves the application
// unfocused): contextual polishing reads it again once the key is up, from the same window
// only.
TEST_F(ControllerTest, ContextualPolishReadsTheFieldAgainWhenTheTurnsStartShowedNothing) {
  set_polish_mode(PolishMode::contextual, false);
  start();
  // The passes differ just in the window at the second reading: 7 and 7 may use the field's text,
  // 7 and 8 must not, because that text belongs to another window.
  for (bool same_window : {true, false}) {
    SCOPED_TRACE(same_window ? "same window" : "another window");
    // Clears what the previous pass left in the field; otherwise the second turn would start with
    // text and no second reading would be needed.
    world.destination->context = {};
    world.destination->context.window = 7;
    world.hotkey->request.on_start();
    world.destination->context.window = same_window ? 7 : 8;
    world.destination->context.text_before_cursor = "Dear Zoë, ";
    world.destination->context.selected_text = "thanks";
    const std::size_t pasted = world.paster->pasted.size();
    // The journal keeps the entries of both passes, so the count is taken first and compared by
    // growth: 0 to 1 in the first pass, 1 to 1 in the second.
    const std::size_t told = world.journal.with_prefix("polish.context Dear Zoë, |thanks|").size();
    dictate("many thanks");
    // The paste is awaited in both passes, which shows that the text is still delivered when the
    // context is rejected.
    ASSERT_TRUE(pump_until([&] { return world.paster->pasted.size() > pasted; }));
    EXPECT_EQ(world.journal.with_prefix("polish.context Dear Zoë, |thanks|").size(),
              told + (same_window ? 1 : 0));
  }
}

TEST_F(ControllerTest, WakeRefreshesTheConnection) {
  start();
  // A connection may not survive the machine's sleep, so waking asks for a refresh at once instead
  // of leaving it to the next dictation.
  app->on_system_resume();
  EXPECT_TRUE(world.journal.contains("session.refresh"));
}

}  // namespace
}  // namespace sonavel::testing
