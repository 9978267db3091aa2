/*
 * Declares the command line once with CLI11 and derives parsing, the usage line and the help from
 * those declarations. The constructor binds each option to a field of the parser's private
 * Bindings. Parsing first rewrites the raw arguments where CLI11 would read them differently, lets
 * CLI11 fill the bound fields, then copies them into the result and settles the options that have
 * a third, "not given" state. CLI11's parse errors leave as UsageError, while a help request is an
 * ordinary result.
 */
#include "app/command_line.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <initializer_list>

#include "common/dictation_config.h"
#include "common/product.h"
#include "common/strings.h"
#include "desktop/listen_cues.h"
#include "overlay/glow.h"

namespace sonavel {
namespace {

std::string fill_default(std::string_view help, std::string_view value) {
  return replace_all(help, "{default}", value);
}

// argparse-style metavar for a set of choices: {a,b,c}.
std::string choice_text(std::initializer_list<const char*> choices) {
  // A size above 1 means that a choice already follows the brace, so a comma is due.
  std::string text = "{";
  for (const char* choice : choices) {
    if (text.size() > 1) text += ',';
    text += choice;
  }
  return text + "}";
}

// The list is copied into a vector that the lambda owns, because the array behind an
// initializer_list is gone by the time CLI11 runs the check. In CLI11 an empty return value
// accepts the argument and any other text is the error message.
CLI::Validator choices_validator(std::initializer_list<const char*> choices) {
  std::vector<std::string> allowed(choices.begin(), choices.end());
  return CLI::Validator(
      [allowed](std::string& value) -> std::string {
        if (std::find(allowed.begin(), allowed.end(), value) != allowed.end()) return {};
        std::string list;
        for (const auto& choice : allowed) list += (list.empty() ? "'" : ", '") + choice + "'";
        return "invalid choice: '" + value + "' (choose from " + list + ")";
      },
      "");
}

// Numbers on our command line are decimals; the library would also take hex and binary.
// "nan" and "inf" pass on to the range checks, whose messages say what is wrong with them.
CLI::Validator decimal_validator() {
  // Scans sign, digits, fraction and exponent by hand and accepts only when the scan ends at the
  // end of the text. "1.5e-3" passes with one whole digit, one fraction digit and one exponent
  // digit; "0x10" stops at the x and is refused.
  return CLI::Validator(
      [](std::string& value) -> std::string {
        std::string_view text = value;
        size_t i = 0;
        // Advances i past a run of digits and returns its length, which may be 0.
        auto digits = [&] {
          size_t start = i;
          while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
          return i - start;
        };
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        size_t whole = digits();
        size_t fraction = 0;
        if (i < text.size() && text[i] == '.') {
          ++i;
          fraction = digits();
        }
        // One digit on either side of the point is enough: ".5" and "5." pass, "." does not.
        bool ok = whole + fraction > 0;
        if (ok && i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
          ++i;
          if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
          // An exponent mark needs digits after it, so "1e" and "1e+" are refused.
          ok = digits() > 0;
        }
        if (ok && i == text.size()) return {};
        // One sign is dropped before the comparison, so "-inf" and "+NaN" pass like the bare
        // words.
        std::string_view unsigned_text = text;
        if (!unsigned_text.empty() && (unsigned_text[0] == '+' || unsigned_text[0] == '-'))
          unsigned_text.remove_prefix(1);
        std::string word = to_lower_ascii(unsigned_text);
        if (word == "nan" || word == "inf" || word == "infinity") return {};
        return "invalid float value: '" + value + "'";
      },
      "");
}

// Lays out the help page in place of CLI11's own format. It keeps a reference to the parser, which
// owns the CLI11 app that uses this formatter and can't be copied.
class HelpFormatter : public CLI::Formatter {
 public:
  explicit HelpFormatter(const CommandLineParser& parser) : parser_(parser) {
    column_width(34);
    label("Options", "options");
  }
  // The usage line comes from the parser, so the help page and usage errors show the same one. It
  // is built when help is asked for, by which time the options are all registered.
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode mode) const override {
    std::string options = make_groups(app, mode);
    // Leading line ends of the option groups are cut, which leaves exactly one blank line after
    // the description.
    size_t start = options.find_first_not_of('\n');
    return parser_.usage() + "\n\n" + std::string(PARSER_DESCRIPTION) + "\n\n" +
           (start == std::string::npos ? "" : options.substr(start));
  }
  // Short names come first, joined by commas: "-h, --help".
  std::string make_option_name(const CLI::Option* option, bool) const override {
    std::string names;
    for (const auto& name : option->get_snames()) names += (names.empty() ? "-" : ", -") + name;
    for (const auto& name : option->get_lnames()) names += (names.empty() ? "--" : ", --") + name;
    return names;
  }
  // The metavar alone: no type names, defaults or exclusion notes.
  std::string make_option_opts(const CLI::Option* option) const override {
    return option->get_option_text().empty() ? "" : " " + option->get_option_text();
  }

 private:
  const CommandLineParser& parser_;
};

}  // namespace

std::string format_shortest(double value) {
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits easily in 64 characters.
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

// The storage CLI11 writes into. The app keeps references to these fields, so they live on the
// heap at a fixed address, and the parser declares them before the app so that they are destroyed
// after it.
struct CommandLineParser::Bindings {
  CommandLineOptions options;
  std::string input_device;
  bool clean_language = false;
  bool no_clean_language = false;
  // Kept so that parse() can tell an option that was not given from one given with an empty value.
  CLI::Option* input_device_option = nullptr;
  std::vector<std::string> flags;  // long names of the options that take no value
};

CommandLineParser::CommandLineParser()
    : bindings_(std::make_unique<Bindings>()), app_(std::make_unique<CLI::App>()) {
  // The order below matters: CLI11 copies option_defaults() into an option when it is added, so
  // the keep-last policy must be set before the options that rely on it.
  const DictationConfig defaults;
  CLI::App& app = *app_;
  app.name(std::string(PROGRAM_NAME));
  app.description(std::string(PARSER_DESCRIPTION));
  app.set_help_flag("-h,--help", "show this help message and exit");
  app.formatter(std::make_shared<HelpFormatter>(*this));
  // A repeated option keeps its last value, as is usual on command lines.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  CommandLineOptions& o = bindings_->options;
  std::vector<std::string>& flags = bindings_->flags;
  // CLI11 adds the help option through its own call, so its name is recorded here by hand.
  flags.push_back("--help");
  // Registers the name in two places: parse() needs the list to refuse "--flag=value". A flag
  // added directly on the app would miss that check.
  auto flag = [&](const char* name, bool& target, const char* help) {
    flags.push_back(name);
    return app.add_flag(name, target, help);
  };
  auto text = [&](const char* name, std::string& target, const std::string& help,
                  const char* metavar) {
    return app.add_option(name, target, help)->option_text(metavar);
  };
  // One list feeds both the check and the metavar, so the help can't show a choice that the parser
  // refuses.
  auto choice = [&](const char* name, std::string& target, const std::string& help,
                    std::initializer_list<const char*> choices) {
    return app.add_option(name, target, help)
        ->check(choices_validator(choices))
        ->option_text(choice_text(choices));
  };
  // Each occurrence takes exactly one value; without allow_extra_args(false) a vector option would
  // also swallow the words after it. TakeAll replaces the keep-last policy, so "--language en
  // --language de" gives both. A comma stays inside its value here.
  auto list = [&](const char* name, std::vector<std::string>& target, const std::string& help,
                  const char* metavar) {
    return app.add_option(name, target, help)
        ->option_text(metavar)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };

  text("--hotkey", o.hotkey,
       "Hold-to-talk key or chord (default: fn). Fn and f13 remain interchangeable triggers; a "
       "single f13 tap types Return.",
       "HOTKEY");
  choice("--model", o.model,
         "Transcription model (default: gpt-transcribe; use gpt-live-transcribe for partial "
         "text while speaking).",
         {"gpt-transcribe", "gpt-live-transcribe"});
  choice("--delay", o.delay, "Live-model latency/accuracy tradeoff (default: minimal).",
         {"minimal", "low", "medium", "high", "xhigh"});
  bindings_->input_device_option =
      text("--input-device", bindings_->input_device,
           "Microphone device index or name. On macOS the built-in mic is used by default so "
           "Bluetooth headphones stay in stereo. Use --list-devices to inspect options.",
           "INPUT_DEVICE");
  list("--language", o.language, "Expected language code; repeat or comma-separate (default: en).",
       "LANGUAGE");
  list("--keyword", o.keyword, "Vocabulary hint; repeat or comma-separate.", "KEYWORD");
  // The starting value comes from DictationConfig; CLI11 leaves a bound field alone when its
  // option is absent, so this is what remains.
  o.prompt = defaults.prompt;
  text("--prompt", o.prompt, "Short context describing the dictation setting.", "PROMPT");
  flag("--no-polish", o.no_polish, "Skip AI cleanup and use only deterministic formatting.");
  // A callback instead of a bound field, since the value is normalized before it is stored. It
  // runs after the check has accepted the word, and only when the option was given; otherwise
  // polish_mode keeps its initial value.
  app.add_option(
         "--polish-mode",
         [&o](const CLI::results_t& values) {
           o.polish_mode = normalize_polish_mode(values.back());
           return true;
         },
         "Polish mode: off, standard (default), or contextual. Overrides the saved menu "
         "choice for this launch.")
      ->check(choices_validator({"off", "standard", "contextual"}))
      ->option_text(choice_text({"off", "standard", "contextual"}));
  CLI::Option* clean =
      flag("--clean-language", bindings_->clean_language,
           "Replace spoken profanity with mild workplace-safe language for this launch.");
  CLI::Option* no_clean = flag("--no-clean-language", bindings_->no_clean_language,
                               "Preserve spoken profanity as dictated for this launch.");
  // One call covers both directions: CLI11 makes exclusion mutual, so giving both flags in either
  // order is a parse error.
  clean->excludes(no_clean);
  o.polish_model = defaults.polish_model;
  text("--polish-model", o.polish_model,
       fill_default("Responses API model used for Contextual polish; Standard polish always uses "
                    "gpt-5.6-luna (default: {default}).",
                    defaults.polish_model),
       "POLISH_MODEL");
  o.polish_reasoning_effort = defaults.polish_reasoning_effort;
  choice("--polish-reasoning-effort", o.polish_reasoning_effort,
         fill_default("Reasoning effort used for Contextual polish; Standard polish always uses "
                      "none (default: {default}).",
                      defaults.polish_reasoning_effort),
         {"none", "low", "medium", "high"});
  o.polish_prompt = defaults.polish_prompt;
  text("--polish-prompt", o.polish_prompt, "Override the selected dictation-editing instructions.",
       "POLISH_PROMPT");
  o.polish_timeout = defaults.polish_timeout;
  // The check looks at the spelling only: "--polish-timeout=-5" is a well-formed decimal and
  // passes here.
  app.add_option("--polish-timeout", o.polish_timeout,
                 fill_default("Seconds to wait for AI cleanup (default: {default}).",
                              format_shortest(defaults.polish_timeout)))
      ->check(decimal_validator())
      ->option_text("POLISH_TIMEOUT");
  app.add_option(
         "--listening-style",
         [&o](const CLI::results_t& values) {
           o.listening_style = normalize_listening_style(values.back());
           return true;
         },
         "Listening overlay look: classic wave, luminous glow, anamorphic, or alien orb "
         "(default: last saved choice, or alien). Right-click the capsule to switch "
         "while the app is running.")
      ->check(choices_validator({"classic", "glow", "anamorphic", "alien"}))
      ->option_text(choice_text({"classic", "glow", "anamorphic", "alien"}));
  flag("--no-paste", o.no_paste, "Print final transcripts instead of inserting at the cursor.");
  // The same constant sets the value and fills the help text, so the two can't drift apart.
  o.listen_cue_on = std::string(DEFAULT_LISTEN_CUE_ON);
  text("--listen-cue-on", o.listen_cue_on,
       fill_default("Sound when listening starts (default: {default}). Name, or a local sound "
                    "file. Use --list-listen-cues to see names.",
                    DEFAULT_LISTEN_CUE_ON),
       "NAME");
  o.listen_cue_off = std::string(DEFAULT_LISTEN_CUE_OFF);
  text("--listen-cue-off", o.listen_cue_off,
       fill_default("Sound when listening stops (default: {default}; use none for silence).",
                    DEFAULT_LISTEN_CUE_OFF),
       "NAME");
  o.listen_cue_volume = DEFAULT_LISTEN_CUE_VOLUME;
  app.add_option("--listen-cue-volume", o.listen_cue_volume,
                 fill_default("Listen-cue volume from 0 to 1 (default: {default}).",
                              format_shortest(DEFAULT_LISTEN_CUE_VOLUME)))
      ->check(decimal_validator())
      ->option_text("0-1");
  flag("--no-listen-cue", o.no_listen_cue, "Disable the Fn start/stop sounds.");
  flag("--list-listen-cues", o.list_listen_cues,
       "List listen-cue names, including chess-style taps, and exit.");
  flag("--preview-listen-cues", o.preview_listen_cues,
       "Play the configured on/off listen cues and exit.");
  flag("--check", o.check, "Check local dependencies, microphone access, and key presence.");
  flag("--list-devices", o.list_devices, "List audio devices and exit.");
}

CommandLineParser::~CommandLineParser() = default;

CommandLineParser::Result CommandLineParser::parse(const std::vector<std::string>& args) {
  // The library reads "--opt=" as "--opt" and so takes the next argument as the value, and
  // lets "--flag=no" set a flag: "--opt=" means the empty value, and flags take none.
  const auto& flags = bindings_->flags;
  // The rewritten arguments. "--prompt=" becomes the two entries "--prompt" and "", while
  // "--keyword=a=b" stays whole because only the first equals sign separates name from value.
  std::vector<std::string> normalized;
  bool options_ended = false;
  for (const std::string& arg : args) {
    size_t equals = arg.find('=');
    // Arguments without an equals sign and short options pass through unchanged, as does
    // everything after a bare "--".
    if (options_ended || !arg.starts_with("--") || equals == std::string::npos) {
      options_ended = options_ended || arg == "--";
      normalized.push_back(arg);
      continue;
    }
    std::string name = arg.substr(0, equals);
    // Thrown before CLI11 sees anything, so this error comes ahead of any other, even when --help
    // is also given.
    if (std::find(flags.begin(), flags.end(), name) != flags.end())
      throw UsageError("argument " + name + ": ignored explicit argument '" +
                       arg.substr(equals + 1) + "'");
    if (equals + 1 == arg.size()) {
      normalized.push_back(name);
      normalized.emplace_back();
    } else {
      normalized.push_back(arg);
    }
  }
  // CLI11 takes the arguments last-first.
  std::vector<std::string> reversed(normalized.rbegin(), normalized.rend());
  // CallForHelp derives from ParseError in CLI11, so its handler has to come first or a help
  // request would end as a usage error.
  try {
    app_->parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // --help is a request, not an error.
    return {true, bindings_->options};
  } catch (const CLI::ParseError& error) {
    throw UsageError(error.what());
  }
  Result result{false, bindings_->options};
  // The count decides, not the text: "--input-device=" counts as given and goes to parse_device()
  // as an empty name.
  if (bindings_->input_device_option->count() > 0)
    result.options.input_device = parse_device(bindings_->input_device);
  // With neither flag, clean_language keeps its initial value, which is neither forced on nor off
  // here. The flags exclude each other, so the order of these two lines doesn't matter.
  if (bindings_->clean_language) result.options.clean_language = true;
  if (bindings_->no_clean_language) result.options.clean_language = false;
  return result;
}

std::string CommandLineParser::usage() const {
  std::string line = "usage: " + std::string(PROGRAM_NAME) + " [-h]";
  for (const CLI::Option* option : app_->get_options()) {
    // The help option is skipped because "[-h]" already opens the line.
    if (option == app_->get_help_ptr()) continue;
    line += " [" + option->get_name(false, true);
    // Flags carry no option text and show as "[--check]"; the others add their metavar, as in
    // "[--hotkey HOTKEY]".
    if (!option->get_option_text().empty()) line += " " + option->get_option_text();
    line += "]";
  }
  return line;
}

std::string CommandLineParser::help() const {
  // Goes through HelpFormatter::make_help, which in turn calls usage().
  return app_->help();
}

std::string CommandLineParser::format_usage_error(std::string_view message) const {
  return usage() + "\n" + std::string(PROGRAM_NAME) + ": error: " + std::string(message) + "\n";
}

std::unique_ptr<CommandLineParser> build_parser() {
  return std::make_unique<CommandLineParser>();
}

InputDevice parse_device(const std::optional<std::string>& text) {
  if (!text) return std::monostate{};
  // A whole decimal number (blanks and a sign allowed around it) is an index.
  std::string trimmed = trim(*text);
  // from_chars takes a minus but no plus, so a leading plus is removed, except in "+-2", which
  // would otherwise turn into -2. " +2 " gives index 2. "2nd mic" stops after the first digit, and
  // a number too large for int fails; both are taken as names and returned with their blanks.
  std::string_view digits = trimmed;
  if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
  int value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (!digits.empty() && ec == std::errc() && end == digits.data() + digits.size()) return value;
  return *text;
}

}  // namespace sonavel
