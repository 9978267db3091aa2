/*
 * Runs prepare_launch on argument lists and checks the ways a start can end: a thrown error, an
 * exit status after a report or listing, or a LaunchPlan holding the dictation configuration and
 * the controller options. The fixture points the data folder into a temporary directory and swaps
 * the two one-shot reports for lambdas that record their names. A launch also changes process-wide
 * polish, clean-language and listen-cue settings; some tests read these back, and TearDown resets
 * them. The tests after the fixture's cover device parsing, number formatting and the help text
 * without a launch.
 */
#include "app/launch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/preferences.h"
#include "desktop/listen_cues.h"
#include "support/temp_dir.h"

namespace sonavel {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

// Every launch reads preferences from an empty temporary data folder.
class LaunchTest : public ::testing::Test {
 protected:
  // Launches leave these settings behind in process-wide state, so without the reset a later test
  // in the same process would start from this one's choices.
  void TearDown() override {
    detail::reset_listen_cue_settings();
    set_polish_mode(DEFAULT_POLISH_MODE, false);
    set_clean_language(DEFAULT_CLEAN_LANGUAGE, false);
  }

  // A fresh parser serves each call, so no option carries over from an earlier launch in the same
  // test. The int alternative is an exit status, meaning the start is over; a LaunchPlan means it
  // goes on.
  std::variant<int, LaunchPlan> launch(const std::vector<std::string>& args) {
    CommandLineParser parser;
    return prepare_launch(parser, args, reports_);
  }
  // For command lines that must go on to a plan. An early end is recorded as a failure and a
  // default plan is returned, so the caller's checks still run. A UsageError is not caught here
  // and passes to the test framework.
  LaunchPlan plan(const std::vector<std::string>& args) {
    auto result = launch(args);
    if (!std::holds_alternative<LaunchPlan>(result)) {
      ADD_FAILURE() << "the launch ended early";
      return {};
    }
    return std::get<LaunchPlan>(result);
  }
  // The usage error's message, or "(accepted)".
  std::string usage_error(const std::vector<std::string>& args) {
    // Only UsageError is turned into text. Another kind of exception leaves this helper and fails
    // the test instead of passing for a refusal.
    try {
      launch(args);
      return "(accepted)";
    } catch (const UsageError& error) {
      return error.what();
    }
  }

  // Members are built in this order and destroyed in reverse: data_ needs dir_ for its path, and
  // the lambdas in reports_ write to reports_run_, so both must be declared ahead of their users.
  TempDir dir_;
  ScopedEnv data_{"BRIMBLE_DICTATION_DATA", (dir_ / "data").string()};
  std::vector<std::string> reports_run_;
  // The two reports return different statuses, 1 and 0, so a test can tell from the launch result
  // alone which report's status was passed on.
  OneShotReports reports_{[this] {
                            reports_run_.push_back("check");
                            return 1;
                          },
                          [this] {
                            reports_run_.push_back("devices");
                            return 0;
                          }};
};

TEST_F(LaunchTest, OwnUsageErrorsHaveTheirExactMessages) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // The value nan needs its own case because it compares false with zero in both directions: a
  // check written as `value <= 0` would let it through. The cue volume limits are inclusive, so 0
  // and 1 are accepted while -0.1 and 1.5 are not. A switch that turns a feature off also turns
  // off the check of its values, as with --no-polish and an empty model, or --no-listen-cue and an
  // unknown cue.
  const Case cases[] = {
      {{"--polish-timeout", "0"}, "--polish-timeout must be greater than zero."},
      {{"--polish-timeout", "-2.5"}, "--polish-timeout must be greater than zero."},
      {{"--polish-timeout", "nan"}, "--polish-timeout must be greater than zero."},
      {{"--listen-cue-volume", "1.5"}, "--listen-cue-volume must be between 0 and 1."},
      {{"--listen-cue-volume", "-0.1"}, "--listen-cue-volume must be between 0 and 1."},
      {{"--hotkey", "+"}, "The hotkey must contain at least one key."},
      {{"--hotkey", ""}, "The hotkey must contain at least one key."},
      {{"--polish-mode", "standard", "--polish-model", "  "},
       "--polish-model must not be empty when polishing is enabled."},
      {{"--listen-cue-on", "Bogus Cue"},
       "Unknown listen cue 'Bogus Cue' for --listen-cue-on. Use --list-listen-cues to see "
       "names, or pass a sound file path."},
      {{"--listen-cue-off", "~/Sounds/tap.aiff"},
       "Unknown listen cue '~/Sounds/tap.aiff' for --listen-cue-off. Use --list-listen-cues to "
       "see names, or pass a sound file path."},
      // Accepted edges.
      {{"--no-polish", "--polish-model", ""}, "(accepted)"},
      {{"--listen-cue-volume", "0"}, "(accepted)"},
      {{"--listen-cue-volume", "1"}, "(accepted)"},
      {{"--no-listen-cue", "--listen-cue-on", "bogus"}, "(accepted)"},
      {{"--listen-cue-on", "Mic-Unmute", "--listen-cue-off", "mic unmute"}, "(accepted)"},
  };
  for (const Case& c : cases) {
    std::string joined;
    // Quoting each argument keeps empty ones visible in a failure: the second hotkey case prints
    // as '--hotkey' ''.
    for (const auto& arg : c.args) joined += "'" + arg + "' ";
    EXPECT_EQ(usage_error(c.args), c.message) << joined;
  }
}

TEST_F(LaunchTest, ParserRefusesMalformedCommandLines) {
  // Covers unknown options, stray words, a missing value, values outside a fixed choice, text that
  // is not a number, and two switches that exclude each other.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"stray"},
      {"--hotkey"},
      {"--model", "whisper"},
      {"--delay", "fast"},
      {"--polish-mode", "loud"},
      {"--polish-reasoning-effort", "max"},
      {"--listening-style", "neon"},
      {"--polish-timeout", "soon"},
      {"--listen-cue-volume", "loud"},
      {"--clean-language", "--no-clean-language"},
      // Flags take no value, numbers are decimal.
      {"--check=no"},
      {"--no-polish=false"},
      {"--list-devices=1"},
      {"--polish-timeout", "0x10"},
      {"--polish-timeout=1_0"},
      {"--listen-cue-volume", "0x0.8p0"},
      {"--listen-cue-volume", "0b1"},
  };
  // The wording of these refusals is left open. It is enough that the launch throws a UsageError
  // and that its message is not empty.
  for (const auto& args : cases) {
    std::string message = usage_error(args);
    EXPECT_NE(message, "(accepted)") << args.front();
    EXPECT_FALSE(message.empty()) << args.front();
  }
}

// "--opt=" is the empty value, exactly like "--opt ''", and never swallows the next argument.
TEST_F(LaunchTest, AnEmptyValueAfterTheEqualsSignIsTheEmptyValue) {
  EXPECT_EQ(usage_error({"--hotkey="}), "The hotkey must contain at least one key.");
  EXPECT_EQ(usage_error({"--hotkey", ""}), "The hotkey must contain at least one key.");
  // --no-polish has to be in this list: with polishing enabled, the empty --polish-model would be
  // refused and no plan would come back.
  LaunchPlan empty =
      plan({"--prompt=", "--language=", "--input-device=", "--polish-prompt=", "--no-polish",
            "--polish-model="});
  EXPECT_EQ(empty.config.prompt, "");
  EXPECT_EQ(empty.config.polish_prompt, "");
  EXPECT_EQ(empty.config.polish_model, "");
  // An empty language adds no code, so the default en remains instead of a list holding one empty
  // string.
  EXPECT_EQ(empty.config.languages, std::vector<std::string>{"en"});
  // This is a device name that happens to be empty, which differs from InputDevice(), the value
  // when the option is not given at all.
  EXPECT_EQ(empty.options.input_device, InputDevice(std::string()));
  // The next argument stays an option of its own.
  auto checked = launch({"--prompt=", "--check"});
  // Had --prompt= taken --check as its value, the launch would have returned a plan and run no
  // report.
  ASSERT_TRUE(std::holds_alternative<int>(checked));
  EXPECT_EQ(reports_run_, std::vector<std::string>{"check"});
  // The exponent form is decimal, 12.5 times 0.1, and 1.25 has an exact binary form, so plain
  // equality is sound. The volume shows that a number may start with its point.
  EXPECT_EQ(plan({"--polish-timeout", "12.5e-1", "--listen-cue-volume=.25"}).config.polish_timeout,
            1.25);
}

TEST_F(LaunchTest, AnApiBaseThatWouldLeakTheKeyStopsTheStart) {
  ScopedEnv base("OPENAI_BASE_URL", "http://api.example/v1");
  // The refusal must be an exception other than UsageError, since the command line itself is fine.
  // Handlers are tried in order, so the specific type has to stand before the general one.
  try {
    launch({});
    ADD_FAILURE() << "started";
  } catch (const UsageError&) {
    ADD_FAILURE() << "not a usage error";
  } catch (const std::exception& error) {
    EXPECT_NE(std::string(error.what()).find("unencrypted"), std::string::npos) << error.what();
  }
}

TEST_F(LaunchTest, ReportsEndTheLaunchAndCheckWinsOverDevices) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> ran;
  };
  // The last case has a volume far outside 0 to 1 and still ends with status 0, which shows that a
  // report runs before the option values are checked.
  const Case cases[] = {
      {{"--check", "--list-devices"}, 1, {"check"}},
      {{"--list-devices"}, 0, {"devices"}},
      {{"--list-devices", "--listen-cue-volume", "7"}, 0, {"devices"}},
  };
  for (const Case& c : cases) {
    // The fixture lives for the whole test, so names recorded by the previous case have to be
    // dropped first.
    reports_run_.clear();
    auto result = launch(c.args);
    ASSERT_TRUE(std::holds_alternative<int>(result));
    EXPECT_EQ(std::get<int>(result), c.status);
    EXPECT_EQ(reports_run_, c.ran);
  }
}

TEST_F(LaunchTest, ListsListenCuesAndExits) {
  ::testing::internal::CaptureStdout();
  auto result = launch({"--list-listen-cues"});
  // The capture ends before the first assertion, because a failed ASSERT returns at once and would
  // otherwise leave stdout captured.
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(std::holds_alternative<int>(result));
  EXPECT_EQ(std::get<int>(result), 0);
  // rfind with position 0 can match only at the very start, so this is a prefix test. The cue
  // names that follow are left open.
  EXPECT_EQ(out.rfind("Listen cues for --listen-cue-on / --listen-cue-off\n", 0), 0u);
  EXPECT_EQ(out.back(), '\n');
}

TEST_F(LaunchTest, LanguagesAndKeywordsFollowTheCommaRule) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> languages;
    std::vector<std::string> extra_keywords;
  };
  // Options may repeat and each value is split at commas, with blanks trimmed and empty pieces
  // dropped: "en, de" and then "fr" give three codes, while " , ," gives none and falls back to
  // en. Given languages replace the default, whereas given keywords are added to the built-in
  // ones.
  const Case cases[] = {
      {{}, {"en"}, {}},
      {{"--language", "en, de", "--language", "fr"}, {"en", "de", "fr"}, {}},
      {{"--language", " , ,"}, {"en"}, {}},
      {{"--keyword", "Sonavel,Kubernetes", "--keyword", "  "}, {"en"}, {"Sonavel", "Kubernetes"}},
  };
  for (const Case& c : cases) {
    LaunchPlan p = plan(c.args);
    EXPECT_EQ(p.config.languages, c.languages);
    // The defaults come first and the user's words after them in the order given, so the
    // comparison checks order as well as content.
    std::vector<std::string> keywords = DEFAULT_KEYWORDS;
    keywords.insert(keywords.end(), c.extra_keywords.begin(), c.extra_keywords.end());
    EXPECT_EQ(p.config.keywords, keywords);
  }
}

TEST_F(LaunchTest, PolishAndCleanLanguageComeFromOptionsThenPreferences) {
  struct Case {
    std::optional<PolishMode> saved_mode;
    std::optional<bool> saved_clean;
    std::vector<std::string> args;
    PolishMode mode;
    bool clean;
  };
  // An option beats the saved choice, and the saved choice beats the built-in default of standard
  // polish with clean language on. Between the options themselves, --no-polish wins over
  // --polish-mode, whatever mode is named.
  const Case cases[] = {
      {std::nullopt, std::nullopt, {}, PolishMode::standard, true},
      {PolishMode::contextual, false, {}, PolishMode::contextual, false},
      {PolishMode::contextual,
       false,
       {"--polish-mode", "off", "--clean-language"},
       PolishMode::off,
       true},
      {PolishMode::contextual,
       true,
       {"--no-polish", "--polish-mode", "standard"},
       PolishMode::off,
       true},
      {std::nullopt, true, {"--no-clean-language"}, PolishMode::standard, false},
  };
  for (const Case& c : cases) {
    // Removing the whole folder clears what the previous case saved; otherwise a case with nullopt
    // would launch with the earlier case's choice.
    fs::remove_all(dir_ / "data");
    if (c.saved_mode) save_polish_mode_preference(*c.saved_mode);
    if (c.saved_clean) save_clean_language_preference(*c.saved_clean);
    LaunchPlan p = plan(c.args);
    EXPECT_EQ(p.config.polish_mode, c.mode);
    // The choice must arrive twice, in the returned configuration and in the process-wide setting,
    // and the two must agree.
    EXPECT_EQ(current_polish_mode(), c.mode);
    EXPECT_EQ(p.config.clean_language, c.clean);
    EXPECT_EQ(clean_language_is_enabled(), c.clean);
  }
  // Options apply to one launch: the saved choices are untouched.
  EXPECT_EQ(load_polish_mode_preference(), std::nullopt);
  // The last case saved only true for clean language and then launched with --no-clean-language.
  // The file still says true, and no polish mode appeared in it.
  EXPECT_EQ(load_clean_language_preference(), true);
}

TEST_F(LaunchTest, ListenCuesFollowTheSwitchAndTheSavedPreference) {
  struct Case {
    std::optional<bool> saved;
    std::vector<std::string> args;
    bool enabled;
  };
  // Cues are on when nothing is saved. The switch only turns them off, so it beats a saved true.
  const Case cases[] = {
      {std::nullopt, {}, true},
      {false, {}, false},
      {true, {"--no-listen-cue"}, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_ / "data");
    if (c.saved) save_listen_cue_preference(*c.saved);
    // The plan itself is not needed here: the launch is run for its effect on the process-wide cue
    // settings read below.
    plan(c.args);
    EXPECT_EQ(listen_cues_enabled(), c.enabled);
  }
  plan({"--listen-cue-on", "Mic-Unmute", "--listen-cue-off", "Tink", "--listen-cue-volume", "0.3"});
  // Cue names are stored in one normal form, lower case with an underscore for the separator, so
  // "Mic-Unmute" becomes mic_unmute.
  EXPECT_EQ(listen_cue_sound_name("on"), "mic_unmute");
  EXPECT_EQ(listen_cue_sound_name("off"), "tink");
  // 0.3 has no exact binary form, but equality holds because the option text and the literal round
  // to the same double.
  EXPECT_EQ(listen_cue_volume(), 0.3);
}

TEST_F(LaunchTest, OptionsReachTheConfigurationAndTheController) {
  LaunchPlan p = plan({"--hotkey",
                       "ctrl+space",
                       "--model",
                       "gpt-live-transcribe",
                       "--delay",
                       "high",
                       "--prompt",
                       "Notes",
                       "--polish-model",
                       "m2",
                       "--polish-reasoning-effort",
                       "high",
                       "--polish-prompt",
                       "Be brief",
                       "--polish-timeout",
                       "7.5",
                       "--input-device",
                       "3",
                       "--listening-style",
                       "glow",
                       "--no-paste",
                       "--model",
                       "gpt-transcribe"});
  EXPECT_EQ(p.config.model, "gpt-transcribe");  // a repeated option keeps its last value
  EXPECT_EQ(p.config.delay, "high");
  EXPECT_EQ(p.config.prompt, "Notes");
  EXPECT_EQ(p.config.polish_model, "m2");
  EXPECT_EQ(p.config.polish_reasoning_effort, "high");
  EXPECT_EQ(p.config.polish_prompt, "Be brief");
  EXPECT_EQ(p.config.polish_timeout, 7.5);
  EXPECT_EQ(p.options.hotkey, "ctrl+space");
  // The text "3" has become an index here, not a device named "3".
  EXPECT_EQ(p.options.input_device, InputDevice(3));
  EXPECT_EQ(p.options.listening_style, ListeningLook::glow);
  EXPECT_TRUE(p.options.no_paste);

  LaunchPlan defaults = plan({});
  // Comparing the whole structure with a default-built one catches an option default that differs
  // from the configuration's own. It relies on the empty data folder, since a saved choice would
  // change the result.
  EXPECT_EQ(defaults.config, DictationConfig{});
  EXPECT_EQ(defaults.options.input_device, InputDevice());
  // No style stays unset instead of becoming a particular look, which leaves room for the last
  // saved choice that the help text promises.
  EXPECT_EQ(defaults.options.listening_style, std::nullopt);
}

TEST(ParseDeviceTest, WholeNumbersAreIndexesOtherTextIsAName) {
  struct Case {
    std::optional<std::string> text;
    InputDevice expected;
  };
  // The whole text, apart from blanks around it, must be an integer to count as an index; a sign
  // is allowed, so "-1" is an index too. "2.0" and "3 mics" only begin with digits and stay names.
  // The twenty-digit number does not fit an int and also stays a name instead of overflowing. An
  // absent option and an empty text give different values.
  const Case cases[] = {
      {std::nullopt, std::monostate{}},
      {"0", 0},
      {" 12 ", 12},
      {"+4", 4},
      {"-1", -1},
      {"2.0", std::string("2.0")},
      {"3 mics", std::string("3 mics")},
      {"MacBook Pro Microphone", std::string("MacBook Pro Microphone")},
      {"", std::string("")},
      {"99999999999999999999", std::string("99999999999999999999")},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_device(c.text), c.expected) << c.text.value_or("-");
}

TEST(FormatShortestTest, Numbers) {
  // A whole number loses its point and zeros, and a fraction keeps just the digits it needs.
  EXPECT_EQ(format_shortest(20.0), "20");
  EXPECT_EQ(format_shortest(0.5), "0.5");
  EXPECT_EQ(format_shortest(7.25), "7.25");
}

TEST(HelpTest, ListsEveryOptionInOrderWithItsHelpText) {
  CommandLineParser parser;
  // Help is reported as a flag in the result, so parse() returns normally even when other options
  // come before -h.
  CommandLineParser::Result result = parser.parse({"--hotkey", "f13", "-h"});
  EXPECT_TRUE(result.help);
  std::string help = parser.help();
  EXPECT_EQ(help.rfind(parser.usage() + "\n\n" + std::string(PARSER_DESCRIPTION) + "\n", 0), 0u);
  // Each option followed (on its line) by its help text, in this order.
  const std::pair<const char*, const char*> rows[] = {
      {"-h, --help", "show this help message and exit"},
      {"--hotkey HOTKEY",
       "Hold-to-talk key or chord (default: fn). Fn and f13 remain interchangeable triggers; a "
       "single f13 tap types Return."},
      {"--model {gpt-transcribe,gpt-live-transcribe}",
       "Transcription model (default: gpt-transcribe; use gpt-live-transcribe for partial text "
       "while speaking)."},
      {"--delay {minimal,low,medium,high,xhigh}",
       "Live-model latency/accuracy tradeoff (default: minimal)."},
      {"--input-device INPUT_DEVICE",
       "Microphone device index or name. On macOS the built-in mic is used by default so Bluetooth "
       "headphones stay in stereo. Use --list-devices to inspect options."},
      {"--language LANGUAGE", "Expected language code; repeat or comma-separate (default: en)."},
      {"--keyword KEYWORD", "Vocabulary hint; repeat or comma-separate."},
      {"--prompt PROMPT", "Short context describing the dictation setting."},
      {"--no-polish", "Skip AI cleanup and use only deterministic formatting."},
      {"--polish-mode {off,standard,contextual}",
       "Polish mode: off, standard (default), or contextual. Overrides the saved menu choice for "
       "this launch."},
      {"--clean-language",
       "Replace spoken profanity with mild workplace-safe language for this launch."},
      {"--no-clean-language", "Preserve spoken profanity as dictated for this launch."},
      {"--polish-model POLISH_MODEL",
       "Responses API model used for Contextual polish; Standard polish always uses gpt-5.6-luna "
       "(default: gpt-5.6-luna)."},
      {"--polish-reasoning-effort {none,low,medium,high}",
       "Reasoning effort used for Contextual polish; Standard polish always uses none (default: "
       "low)."},
      {"--polish-prompt POLISH_PROMPT", "Override the selected dictation-editing instructions."},
      {"--polish-timeout POLISH_TIMEOUT", "Seconds to wait for AI cleanup (default: 20)."},
      {"--listening-style {classic,glow,anamorphic,alien}",
       "Listening overlay look: classic wave, luminous glow, anamorphic, or alien orb (default: "
       "last saved choice, or alien). Right-click the capsule to switch while the app is running."},
      {"--no-paste", "Print final transcripts instead of inserting at the cursor."},
      {"--listen-cue-on NAME",
       "Sound when listening starts (default: chess_move). Name, or a local sound file. Use "
       "--list-listen-cues to see names."},
      {"--listen-cue-off NAME",
       "Sound when listening stops (default: none; use none for silence)."},
      {"--listen-cue-volume 0-1", "Listen-cue volume from 0 to 1 (default: 0.5)."},
      {"--no-listen-cue", "Disable the Fn start/stop sounds."},
      {"--list-listen-cues", "List listen-cue names, including chess-style taps, and exit."},
      {"--preview-listen-cues", "Play the configured on/off listen cues and exit."},
      {"--check", "Check local dependencies, microphone access, and key presence."},
      {"--list-devices", "List audio devices and exit."},
  };
  // Starts at the blank line after the description. The usage text at the top names the options
  // too, and a search from the beginning could match there.
  size_t at = help.find("\n\n", help.find(PARSER_DESCRIPTION));
  for (const auto& [option, text] : rows) {
    // The option's entry runs to the next line that starts another option.
    size_t start = help.find("\n  " + std::string(option), at);
    ASSERT_NE(start, std::string::npos) << option << " in\n" << help;
    // The search starts one past `start` so that it does not find this entry's own newline. For
    // the last option find() returns npos, and min() turns that into the end of the text.
    size_t end = std::min(help.find("\n  -", start + 1), help.size());
    // Skips the newline and the two blanks of indentation: with start 100 and end 150 the entry is
    // the 47 characters from 103 to 149.
    std::string entry = help.substr(start + 3, end - start - 3);
    EXPECT_NE(entry.find(text), std::string::npos) << entry;
    std::string after_name = entry.substr(std::string(option).size());
    // Only blanks and newlines may stand between the option and its text, so the text may follow
    // on the same line or begin on the next, but nothing else may come first.
    EXPECT_TRUE(after_name.find_first_not_of(" \n") == after_name.find(text)) << entry;
    // `end` is the newline before the next option, which that option's search pattern needs to
    // match. Moving forward only is also what enforces the order of the rows.
    at = end;
  }
}

}  // namespace
}  // namespace sonavel
