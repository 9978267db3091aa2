/*
 * Turns a transcript whose spoken markers count up from one without a gap into a numbered list, so
 * "Buy number one milk number two eggs" becomes "Buy:", a blank line, "1. Milk." and "2. Eggs.".
 * format_transcript finds the markers with one pattern, checks them as a whole, then cuts out the
 * text between one marker's end and the next one's start for format_item. A check that fails
 * returns the trimmed text, so no half-built list gets out. Marker offsets count UTF-16 units of
 * one UnicodeString and hold for that string alone.
 */
#include "session/transcript_formatting.h"

#include <unicode/locid.h>
#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

#include "common/strings.h"

namespace sonavel {

namespace {

constexpr std::array<const char*, 12> kNumberWords = {"one",  "two", "three",  "four",
                                                      "five", "six", "seven",  "eight",
                                                      "nine", "ten", "eleven", "twelve"};
constexpr std::array<const char*, 12> kOrdinalWords = {"first", "second", "third",    "fourth",
                                                       "fifth", "sixth",  "seventh",  "eighth",
                                                       "ninth", "tenth",  "eleventh", "twelfth"};

// Group 1: a number word or digits after "number"; group 2: an ordinal word. The separator
// (punctuation with optional blanks, else blanks) belongs to the marker, so a word at the
// very end of the text is no marker.
const icu::RegexPattern& marker_pattern() {
  // Compiled once, on first use, under the lock C++ puts on static initialisation; calls share the
  // pattern but each makes its own matcher.
  static const std::unique_ptr<icu::RegexPattern> pattern = [] {
    std::string numbers, ordinals;
    for (const char* word : kNumberWords) numbers += std::string(numbers.empty() ? "" : "|") + word;
    for (const char* word : kOrdinalWords) {
      ordinals += std::string(ordinals.empty() ? "" : "|") + word;
    }
    // The word boundary after the groups stops short matches: "number sixteen" is not read as six,
    // nor "number 123" as 12.
    std::string source = "\\b(?:number\\s+(" + numbers + "|\\d{1,2})|(" + ordinals +
                         "))\\b(?:\\s*[,.:;)\\]\\-]\\s*|\\s+)";
    UErrorCode status = U_ZERO_ERROR;
    UParseError parse_error;
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(source), UREGEX_CASE_INSENSITIVE, parse_error, status));
    if (U_FAILURE(status)) throw std::logic_error("list marker pattern does not compile");
    return compiled;
  }();
  return *pattern;
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// For "number one milk number two eggs" the markers span 0 to 11 and 16 to 27, which leaves "milk
// " and "eggs" as items.
struct Marker {
  int32_t start;  // UTF-16 offsets into the trimmed text
  int32_t end;    // after the separator
  int value;
  bool ordinal;
};

// Folds case because the pattern matches in either case. A word not in the table gives 0, which no
// list position equals.
int word_value(const icu::UnicodeString& word, const std::array<const char*, 12>& words) {
  icu::UnicodeString folded(word);
  folded.foldCase();
  for (size_t i = 0; i < words.size(); ++i) {
    if (folded == icu::UnicodeString(words[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Reads digits of other scripts too, by code point; the pattern allows two, so 99 is the most. The
// first character that is no digit sends the whole text to the word table.
int number_value(const icu::UnicodeString& text) {
  int value = 0;
  for (int32_t i = 0; i < text.length();) {
    UChar32 cp = text.char32At(i);
    int digit = u_charDigitValue(cp);
    if (digit < 0) return word_value(text, kNumberWords);
    value = value * 10 + digit;
    i += U16_LENGTH(cp);
  }
  return value;
}

std::vector<Marker> find_markers(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> matcher(marker_pattern().matcher(text, status));
  std::vector<Marker> markers;
  if (U_FAILURE(status)) return markers;
  while (matcher->find(status) && U_SUCCESS(status)) {
    Marker marker{matcher->start(status), matcher->end(status), 0, false};
    // A group that took no part in the match starts at -1, which tells an ordinal from a number.
    if (matcher->start(1, status) >= 0) {
      marker.value = number_value(matcher->group(1, status));
    } else {
      marker.ordinal = true;
      marker.value = word_value(matcher->group(2, status), kOrdinalWords);
    }
    markers.push_back(marker);
  }
  return markers;
}

// The marker swallows only one punctuation mark, so "number one, - milk" leaves "- milk" to be
// stripped here.
bool is_item_lead(char32_t cp) {
  return is_unicode_space(cp) || cp == U',' || cp == U'.' || cp == U':' || cp == U';' ||
         cp == U'-' || cp == U'\u2013' || cp == U'\u2014';
}

// The item text cleaned up, or nothing when it is empty.
std::optional<std::string> format_item(const std::string& raw) {
  std::u32string item = utf8_to_u32(raw);
  size_t lead = 0;
  while (lead < item.size() && is_item_lead(item[lead])) ++lead;
  item = utf8_to_u32(trim(u32_to_utf8(item.substr(lead))));
  if (item.empty()) return std::nullopt;

  std::string out;
  bool capitalised = false;
  for (char32_t cp : item) {
    // Only the first letter is raised, wherever it stands: "3 eggs" gives "3 Eggs.". The root
    // locale keeps the result independent of the system language.
    if (!capitalised && u_isalpha(static_cast<UChar32>(cp))) {
      icu::UnicodeString letter(static_cast<UChar32>(cp));
      out += to_utf8(letter.toUpper(icu::Locale::getRoot()));
      capitalised = true;
    } else {
      append_utf8(out, cp);
    }
  }
  char32_t last = item.back();
  if (last != U'.' && last != U'!' && last != U'?' && last != U':' && last != U';') out += '.';
  return out;
}

}  // namespace

std::string format_transcript(std::string_view transcript) {
  std::string cleaned = trim(transcript);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(
      icu::StringPiece(cleaned.data(), static_cast<int32_t>(cleaned.size())));
  std::vector<Marker> markers = find_markers(text);
  if (markers.size() < 2) return cleaned;

  // Ordinals are common in plain prose, so a list of them must open the text or follow a colon;
  // "At first ..." is left alone.
  if (markers.front().ordinal) {
    std::string before = to_utf8(text.tempSubString(0, markers.front().start));
    std::u32string lead = utf8_to_u32(trim(before));
    if (!lead.empty() && lead.back() != U':') return cleaned;
  }
  for (size_t i = 0; i < markers.size(); ++i) {
    // Position i must hold i + 1, so a gap, a repeat or a wrong order (first, third) drops the
    // whole list.
    if (markers[i].value != static_cast<int>(i) + 1) return cleaned;
  }

  std::string items;
  for (size_t i = 0; i < markers.size(); ++i) {
    int32_t from = markers[i].end;
    int32_t to = i + 1 < markers.size() ? markers[i + 1].start : text.length();
    std::optional<std::string> item = format_item(to_utf8(text.tempSubString(from, to - from)));
    if (!item) return cleaned;
    if (!items.empty()) items += '\n';
    items += std::to_string(markers[i].value) + ". " + *item;
  }

  std::string prefix = trim(to_utf8(text.tempSubString(0, markers.front().start)));
  if (prefix.empty()) return items;
  char last = prefix.back();  // an ASCII mark is a whole character in UTF-8
  if (last != '.' && last != '!' && last != '?' && last != ':') prefix += ':';
  return prefix + "\n\n" + items;
}

}  // namespace sonavel
