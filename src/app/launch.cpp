/*
 * Turns the arguments into an exit status or a plan. Help and the reports answer first, before the
 * option checks; after that, checks that throw UsageError alternate with settings installed for
 * the process. Those settings live outside the plan, so a later check that throws leaves the
 * earlier ones installed. The plan itself carries the options and the configuration built from
 * them.
 */
#include "app/launch.h"

#include <cstdio>
#include <string>
#include <utility>

#include "app/preferences.h"
#include "common/errors.h"
#include "common/openai_api.h"
#include "common/strings.h"
#include "desktop/listen_cues.h"
#include "hotkey/hotkey_chord.h"

namespace sonavel {
namespace {

void print_stdout(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

}  // namespace

std::variant<int, LaunchPlan> prepare_launch(CommandLineParser& parser,
                                             const std::vector<std::string>& args,
                                             const OneShotReports& reports) {
  CommandLineParser::Result parsed = parser.parse(args);
  if (parsed.help) {
    print_stdout(parser.help());
    return 0;
  }
  CommandLineOptions& o = parsed.options;
  if (o.check) return reports.run_check();
  if (o.list_devices) return reports.list_devices();
  if (o.list_listen_cues) {
    print_stdout(format_listen_cue_list() + "\n");
    return 0;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; 0 and 1
  // themselves pass.
  if (!(o.listen_cue_volume >= 0.0 && o.listen_cue_volume <= 1.0))
    throw UsageError("--listen-cue-volume must be between 0 and 1.");

  // With cues turned off the names are not looked up, so an unknown one does not stop the launch.
  if (!o.no_listen_cue) {
    for (auto [value, flag] : {std::pair{&o.listen_cue_on, "--listen-cue-on"},
                               std::pair{&o.listen_cue_off, "--listen-cue-off"}}) {
      if (!listen_cue_is_known(*value))
        throw UsageError("Unknown listen cue '" + *value + "' for " + flag +
                         ". Use --list-listen-cues to see names, or pass a sound file path.");
    }
  }
  bool cues_enabled = !o.no_listen_cue && load_listen_cue_preference().value_or(true);
  configure_listen_cues(cues_enabled, o.listen_cue_on, o.listen_cue_off, o.listen_cue_volume);
  if (o.preview_listen_cues) {
    preview_listen_cues();
    return 0;
  }

  try {
    // Parsed for its exceptions alone: the result is dropped and the text stays in the options.
    parse_hotkey(o.hotkey);
  } catch (const std::exception& error) {
    throw UsageError(error.what());
  }
  if (!(o.polish_timeout > 0.0)) throw UsageError("--polish-timeout must be greater than zero.");

  // Turning polishing off wins over an explicit mode; after those come the saved choice and then
  // the default.
  if (o.no_polish)
    set_polish_mode(PolishMode::off, false);
  else if (o.polish_mode)
    set_polish_mode(*o.polish_mode, false);
  else
    set_polish_mode(load_polish_mode_preference().value_or(DEFAULT_POLISH_MODE), false);
  set_clean_language(
      o.clean_language.value_or(load_clean_language_preference().value_or(DEFAULT_CLEAN_LANGUAGE)),
      false);
  // Asked after the mode is installed, since an empty model matters only when the resulting mode
  // polishes.
  if (polish_is_enabled() && trim(o.polish_model).empty())
    throw UsageError("--polish-model must not be empty when polishing is enabled.");

  std::vector<std::string> languages = comma_separated(o.language);
  if (languages.empty()) languages = {"en"};
  std::vector<std::string> keywords = DEFAULT_KEYWORDS;
  for (auto& keyword : comma_separated(o.keyword)) keywords.push_back(std::move(keyword));

  DictationConfig config = DictationConfig{}.with([&](DictationConfig& c) {
    c.model = o.model;
    c.delay = o.delay;
    c.prompt = o.prompt;
    c.polish_model = o.polish_model;
    c.polish_reasoning_effort = o.polish_reasoning_effort;
    c.polish_prompt = o.polish_prompt;
    c.polish_timeout = o.polish_timeout;
    c.languages = std::move(languages);
    c.keywords = std::move(keywords);
  });
  // Both the session and polishing would send the key there: refuse before either starts.
  if (auto problem = openai_base_problem(openai_api_base())) throw Error(*problem);
  // The options can be moved here because the configuration has already copied what it needs from
  // them.
  return LaunchPlan{std::move(o), with_current_polish_choice(config)};
}

}  // namespace sonavel
