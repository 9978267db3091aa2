/*
 * Builds both halves of a polish request and turns the answer into text ready to insert.
 * build_polish_instructions picks a base prompt and ends it with a language clause, while
 * build_polish_input packs the transcript, with the destination's details in contextual mode, into
 * JSON. After the request, extract_output_text collects the answer's text and
 * apply_destination_spacing fits it to the characters around the cursor. Spacing belongs last,
 * because trimming the text afterwards would take the added spaces off again. The functions share
 * no mutable state; what ties them together is the prompt texts, whose wording must match the JSON
 * written here.
 */
#include "text/polish.h"

#include <unicode/uchar.h>

#include <algorithm>

#include "common/json_writer.h"
#include "common/strings.h"
#include "common/text_case.h"

namespace sonavel {
namespace {

// Letters and numbers in the Unicode sense (any L* or N* category, or a numeric value).
bool is_letter_or_digit(char32_t cp) {
  // The mask has a single bit set, that of the code point's own category, so one AND tests it
  // against all letter and number categories together.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  if (mask & (U_GC_L_MASK | U_GC_N_MASK)) return true;
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// Tells whether a word placed right after this character needs a space. Closing punctuation does,
// as in "Done." followed by "Next"; an opening bracket, a quote, a hyphen or a slash is not in the
// set, so "(" followed by "word" stays joined.
bool may_touch_a_word(char32_t cp) {
  return is_letter_or_digit(cp) ||
         std::u32string_view(U".,!?;:)]}").find(cp) != std::u32string_view::npos;
}

}  // namespace

std::string normalize_polish_reasoning_effort(std::string_view effort) {
  return known_choice_or(effort, POLISH_REASONING_EFFORTS, DEFAULT_POLISH_REASONING_EFFORT);
}

// A std::string converts implicitly to both string_view and json, so without this exact overload
// such a call would be ambiguous. The explicit string_view below selects the first overload
// instead of recursing.
std::string normalize_polish_reasoning_effort(const std::string& effort) {
  return normalize_polish_reasoning_effort(std::string_view(effort));
}

// Null is read as empty text, because constructing a string_view from a null pointer is undefined
// behaviour.
std::string normalize_polish_reasoning_effort(const char* effort) {
  return normalize_polish_reasoning_effort(std::string_view(effort ? effort : ""));
}

std::string normalize_polish_reasoning_effort(const nlohmann::json& effort) {
  // Must come before get_ref, which throws when the JSON value is not a string; a number, null or
  // object in the settings therefore gives the default.
  if (!effort.is_string()) return std::string(DEFAULT_POLISH_REASONING_EFFORT);
  return normalize_polish_reasoning_effort(std::string_view(effort.get_ref<const std::string&>()));
}

namespace detail {

// Removes the clause so that build_polish_instructions can append the current one; a saved prompt
// would otherwise carry two, possibly contradicting each other. "Be brief.", a blank line and a
// clause come back as "Be brief.", the outer trim dropping the blank line. A prompt that is
// nothing but a clause comes back empty, which the caller treats as no customisation.
std::string prompt_without_language_clause(std::string_view prompt) {
  std::string text = trim(prompt);
  if (text == POLISH_CLEAN_LANGUAGE_INSTRUCTION || text == POLISH_PRESERVE_LANGUAGE_INSTRUCTION)
    return {};
  // At most one clause is removed, and just from the end: the loop returns at its first match, and
  // a clause in the middle of the prompt stays.
  for (std::string_view clause :
       {POLISH_CLEAN_LANGUAGE_INSTRUCTION, POLISH_PRESERVE_LANGUAGE_INSTRUCTION}) {
    if (ends_with(text, clause))
      return trim(std::string_view(text).substr(0, text.size() - clause.size()));
  }
  return text;
}

// Tolerates any shape of JSON: a missing or mistyped field is skipped instead of throwing, so an
// answer without usable text yields an empty string that the caller has to check for.
std::string extract_output_text(const nlohmann::json& response) {
  std::string out;
  if (!response.is_object()) return out;
  auto output = response.find("output");
  if (output == response.end() || !output->is_array()) return out;
  for (const auto& item : *output) {
    // The default is a null JSON value, not a string, on purpose: value() with a string default
    // would throw if "type" held a number, whereas comparing JSON values is just unequal.
    if (!item.is_object() || item.value("type", nlohmann::json()) != "message") continue;
    auto content = item.find("content");
    if (content == item.end() || !content->is_array()) continue;
    for (const auto& part : *content) {
      if (!part.is_object() || part.value("type", nlohmann::json()) != "output_text") continue;
      auto text = part.find("text");
      // Parts are joined with no separator, so "Hello" and " world" give "Hello world"; spacing
      // between parts has to be in the parts.
      if (text != part.end() && text->is_string()) out += text->get_ref<const std::string&>();
    }
  }
  return out;
}

}  // namespace detail

std::string build_polish_instructions(PolishMode mode, bool clean_language,
                                      const std::optional<std::string>& custom_prompt) {
  const std::string_view builtin =
      mode == PolishMode::contextual ? CONTEXTUAL_POLISH_PROMPT : STANDARD_POLISH_PROMPT;
  std::string custom_base;
  if (custom_prompt && !trim(*custom_prompt).empty()) {
    // The clause goes first so that the comparison below can recognise a built-in text. For
    // example, default_polish_prompt() passed back in contextual mode loses its clause, equals
    // STANDARD_POLISH_PROMPT, is cleared, and the contextual prompt is used. A real custom prompt
    // replaces the built-in one entirely, in either mode.
    custom_base = detail::prompt_without_language_clause(*custom_prompt);
    // Our own texts are not a customisation: the mode's own prompt applies.
    if (custom_base == STANDARD_POLISH_PROMPT || custom_base == CONTEXTUAL_POLISH_PROMPT)
      custom_base.clear();
  }
  std::string out = custom_base.empty() ? std::string(builtin) : custom_base;
  out += "\n\n";
  out += clean_language ? POLISH_CLEAN_LANGUAGE_INSTRUCTION : POLISH_PRESERVE_LANGUAGE_INSTRUCTION;
  return out;
}

std::string default_polish_prompt() {
  return build_polish_instructions(PolishMode::standard, true);
}

std::string build_polish_input(std::string_view transcript,
                               const std::optional<DestinationContext>& context, PolishMode mode) {
  // The ordered type keeps insertion order, so the transcript comes first; plain nlohmann::json
  // would sort the keys and put destination_category ahead of it.
  nlohmann::ordered_json input = nlohmann::ordered_json::object();
  input["transcript"] = std::string(transcript);
  // In standard mode a context is ignored even when given, which keeps the promise in
  // STANDARD_POLISH_PROMPT that the object has only a transcript field. In contextual mode the
  // category is written even without a context, since that prompt chooses its rule by it.
  if (mode == PolishMode::contextual) {
    input["destination_category"] =
        std::string(destination_category_word(classify_destination(context)));
    if (context) {
      // Kept in a named variable because items() refers to the object it is called on; looping
      // over a temporary's items() would leave that reference dangling.
      const nlohmann::ordered_json details = context->as_dict();
      for (const auto& [key, value] : details.items()) input[key] = value;
    }
  }
  return write_json(input, kCompactUtf8);
}

std::string apply_destination_spacing(std::string_view text,
                                      const std::optional<DestinationContext>& context) {
  // With a selection the text replaces existing words, so it is returned unchanged. The empty
  // check also guards the front() and back() calls below.
  if (text.empty() || !context || !context->selected_text.empty()) return std::string(text);
  // Works in UTF-32 so that the first and last elements are whole code points; the last byte of
  // UTF-8 text may be just part of a character.
  std::u32string out = utf8_to_u32(text);
  const std::u32string before = utf8_to_u32(context->text_before_cursor);
  const std::u32string after = utf8_to_u32(context->text_after_cursor);
  if (!before.empty()) {
    const char32_t last = before.back();
    // "Hello," before the cursor and "world" as text give " world". Text that starts with
    // punctuation gets no space, so "Hello" followed by ", world" joins directly.
    if (!is_unicode_space(last) && is_letter_or_digit(out.front()) && may_touch_a_word(last))
      out.insert(out.begin(), U' ');
  }
  if (!after.empty()) {
    const char32_t first = after.front();
    // The same rule with the sides swapped: the new text is now on the left. "Done." before "Next"
    // becomes "Done. ", while text before ", then" gets nothing because a comma is not a letter or
    // digit.
    if (!is_unicode_space(first) && is_letter_or_digit(first) && may_touch_a_word(out.back()))
      out.push_back(U' ');
  }
  return u32_to_utf8(out);
}

}  // namespace sonavel
