/*
 * Normalises vocabulary entries and rejects sets in which identifiers, preferred forms or spoken
 * forms clash. Text keeps its own spelling for display, while equality is decided on a comparison
 * key that ignores case, spacing differences and compatibility variants. A whole list is checked
 * in two passes; the incremental validator applies the same rules one entry at a time against maps
 * of what it has already accepted. Both rely on entries having been normalised when they were
 * built. The remaining helpers fold and classify single code points and render JSON values for
 * messages.
 */
#include "text/vocabulary.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cstdio>
#include <unordered_set>

#include "common/json_writer.h"
#include "common/strings.h"

namespace sonavel {
namespace {

const char* const kIdLabel = "Entry identifier";
const char* const kPreferredLabel = "Preferred form";

// Ill-formed UTF-8 becomes U+FFFD so that nothing we write is unreadable later.
std::string well_formed(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUTF8String(out);
  return out;
}

// Repairs the encoding, then trims, then tests for empty, so "   " is rejected. Case and inner
// spacing are left as typed.
std::string normalize_field(std::string_view raw, const char* label) {
  std::string text = trim(well_formed(raw));
  if (text.empty()) throw VocabularyError(std::string(label) + " cannot be empty.");
  return text;
}

std::string text_field(const nlohmann::ordered_json& value, const char* label) {
  if (!value.is_string()) throw VocabularyError(std::string(label) + " must be text.");
  return normalize_field(value.get_ref<const std::string&>(), label);
}

// Blank forms are dropped, not rejected, and the first spelling of a duplicate wins: "Foo Bar", "
// ", "foo  bar" gives just "Foo Bar". The keys within one entry are therefore distinct, which the
// validators can count on.
std::vector<std::string> normalize_spoken_forms(const std::vector<std::string>& forms) {
  std::vector<std::string> out;
  std::unordered_set<std::string> keys;
  for (const auto& raw : forms) {
    std::string form = trim(well_formed(raw));
    if (form.empty()) continue;
    // The key is computed before the form is moved from; the order matters.
    if (keys.insert(detail::comparison_key(form)).second) out.push_back(std::move(form));
  }
  return out;
}

std::string quoted(std::string_view form) {
  return "“" + std::string(form) + "”";
}

[[noreturn]] void throw_spoken_conflict(std::string_view form, std::string_view preferred) {
  throw VocabularyConflictError("Spoken form " + quoted(form) + " conflicts with preferred form " +
                                quoted(preferred) + ".");
}

[[noreturn]] void throw_spoken_taken(std::string_view form, std::string_view preferred) {
  throw VocabularyConflictError("Spoken form " + quoted(form) + " is already assigned to " +
                                quoted(preferred) + ".");
}

// The identifier is shown as an escaped literal, so control characters in it stay visible in the
// message.
[[noreturn]] void throw_duplicate_id(std::string_view id) {
  throw VocabularyConflictError("Entry identifier " + detail::literal_text(std::string(id)) +
                                " is already in use.");
}

[[noreturn]] void throw_duplicate_preferred(std::string_view preferred, std::string_view earlier) {
  throw VocabularyConflictError("Preferred form " + quoted(preferred) + " duplicates " +
                                quoted(earlier) + ".");
}

bool is_printable(char32_t cp) {
  // The plain space is itself a space separator, so it has to be let through before the switch
  // refuses that category.
  if (cp == U' ') return true;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Follows Python's quoting: single quotes by default, double quotes when the text holds a single
// quote and no double one. So it's becomes "it's", and text holding both kinds keeps single quotes
// outside and escapes the ones inside.
std::string quoted_literal(const std::string& text) {
  bool has_single = text.find('\'') != std::string::npos;
  bool has_double = text.find('"') != std::string::npos;
  char quote = has_single && !has_double ? '"' : '\'';
  std::string out(1, quote);
  for (char32_t cp : utf8_to_u32(text)) {
    char buf[16];
    if (cp == U'\\' || cp == static_cast<char32_t>(quote)) {
      out += '\\';
      out += static_cast<char>(cp);
    } else if (cp == U'\n') {
      out += "\\n";
    } else if (cp == U'\r') {
      out += "\\r";
    } else if (cp == U'\t') {
      out += "\\t";
    } else if (is_printable(cp)) {
      append_utf8(out, cp);
    } else {
      if (cp <= 0xFF)
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      else if (cp <= 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      else
        std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  out += quote;
  return out;
}

}  // namespace

VocabularyEntry::VocabularyEntry(std::string_view id, std::string_view preferred,
                                 const std::vector<std::string>& spoken_forms)
    : id_(normalize_field(id, kIdLabel)),
      preferred_(normalize_field(preferred, kPreferredLabel)),
      spoken_forms_(normalize_spoken_forms(spoken_forms)) {}

// Builds an entry from untyped JSON, checking the identifier, then the preferred form, then the
// spoken forms, so the first bad field is the one reported. Null spoken forms mean none. A bare
// string is refused, not taken as a single form.
VocabularyEntry VocabularyEntry::from_values(const nlohmann::ordered_json& id,
                                             const nlohmann::ordered_json& preferred,
                                             const nlohmann::ordered_json& spoken_forms) {
  VocabularyEntry entry;
  entry.id_ = text_field(id, kIdLabel);
  entry.preferred_ = text_field(preferred, kPreferredLabel);
  std::vector<std::string> forms;
  if (spoken_forms.is_string() || (!spoken_forms.is_null() && !spoken_forms.is_array()))
    throw VocabularyError("Spoken forms must be provided as separate values.");
  if (spoken_forms.is_array()) {
    for (const auto& form : spoken_forms) {
      if (!form.is_string()) throw VocabularyError("Spoken forms must be text.");
      forms.push_back(form.get<std::string>());
    }
  }
  entry.spoken_forms_ = normalize_spoken_forms(forms);
  return entry;
}

VocabularyEntry VocabularyEntry::create(std::string_view preferred,
                                        const std::vector<std::string>& spoken_forms) {
  return VocabularyEntry(detail::new_entry_id(), preferred, spoken_forms);
}

// Keeps the identifier, so the result still stands for the same entry; this object is unchanged.
// Clashes with other entries are not checked here.
VocabularyEntry VocabularyEntry::edited(std::string_view preferred,
                                        const std::vector<std::string>& spoken_forms) const {
  return VocabularyEntry(id_, preferred, spoken_forms);
}

std::vector<VocabularyEntry> validate_entries(const std::vector<VocabularyEntry>& entries) {
  // Entries are normalised when they are made and never change, so a copy is normalised too.
  std::vector<VocabularyEntry> out = entries;

  // All preferred forms are gathered before any spoken form is looked at, because a spoken form
  // may clash with an entry further down the list. Identifiers are compared exactly, preferred
  // forms by comparison key.
  std::unordered_map<std::string, size_t> ids;
  std::unordered_map<std::string, size_t> preferred_by_key;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!ids.emplace(out[i].id(), i).second) throw_duplicate_id(out[i].id());
    // A failed emplace keeps the earlier index, which lets the message name the entry that came
    // first.
    auto [it, fresh] = preferred_by_key.emplace(detail::comparison_key(out[i].preferred()), i);
    if (!fresh) throw_duplicate_preferred(out[i].preferred(), out[it->second].preferred());
  }

  std::unordered_map<std::string, size_t> spoken_by_key;
  for (size_t i = 0; i < out.size(); ++i) {
    for (const auto& form : out[i].spoken_forms()) {
      std::string key = detail::comparison_key(form);
      auto owner = preferred_by_key.find(key);
      // An entry may list its own preferred form as a spoken form; only a match with another
      // entry's is a conflict.
      if (owner != preferred_by_key.end() && owner->second != i)
        throw_spoken_conflict(form, out[owner->second].preferred());
      auto [claimed, fresh] = spoken_by_key.emplace(std::move(key), i);
      if (!fresh && claimed->second != i)
        throw_spoken_taken(form, out[claimed->second].preferred());
    }
  }
  return out;
}

// Base keywords are offered first, so their spelling wins: base "KUBECTL" and preferred "kubectl"
// yield just "KUBECTL". Spoken forms are not included.
std::vector<std::string> vocabulary_keywords(const std::vector<std::string>& base_keywords,
                                             const std::vector<VocabularyEntry>& entries) {
  std::vector<std::string> out;
  std::unordered_set<std::string> taken;
  auto offer = [&](const std::string& keyword) {
    if (taken.insert(detail::comparison_key(keyword)).second) out.push_back(keyword);
  };
  for (const auto& keyword : base_keywords) offer(keyword);
  for (const auto& entry : entries) offer(entry.preferred());
  return out;
}

namespace detail {

// Trims, squeezes each run of whitespace to one space, then applies NFKC and case folding. "  Foo
// BAR " becomes "foo bar", and "Straße" gets the same key as "STRASSE". Both branches must agree
// on plain text, or equal forms would stop matching.
std::string comparison_key(std::string_view text) {
  // Plain ASCII is already NFKC and folds to lower case: skip ICU for the common case.
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    for (char c : text) {
      if (is_unicode_space(static_cast<unsigned char>(c))) {
        // A space is remembered only once text has begun and is written only before the next
        // character, so leading and trailing whitespace vanish.
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out += ' ';
      pending_space = false;
      out += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    }
    return out;
  }
  icu::UnicodeString collapsed;
  bool pending_space = false;
  for (char32_t cp : utf8_to_u32(text)) {
    if (is_unicode_space(cp)) {
      pending_space = !collapsed.isEmpty();
      continue;
    }
    if (pending_space) collapsed.append(static_cast<UChar>(u' '));
    pending_space = false;
    collapsed.append(static_cast<UChar32>(cp));
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString normalized =
      U_SUCCESS(status) ? nfkc->normalize(collapsed, status) : collapsed;
  // If normalisation fails, the key is built from the collapsed text and still case-folded; no
  // error reaches the caller.
  if (U_FAILURE(status)) normalized = collapsed;
  normalized.foldCase();
  std::string out;
  normalized.toUTF8String(out);
  return out;
}

// Writes the full case folding of one code point and returns how many were written, one to three;
// the caller must supply room for three. U+00DF gives two, both "s". Input that cannot be encoded
// or folded comes back unchanged with a count of one.
int fold_code_point(char32_t cp, char32_t out[3]) {
  if (cp < 0x80) {
    out[0] = cp >= U'A' && cp <= U'Z' ? cp + 32 : cp;
    return 1;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(cp), error);
  if (error) {
    out[0] = cp;
    return 1;
  }
  // Three code points need at most six UTF-16 units, so eight are enough.
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strFoldCase(dst, 8, src, src_len, U_FOLD_CASE_DEFAULT, &status);
  if (U_FAILURE(status) || len <= 0) {
    out[0] = cp;
    return 1;
  }
  int count = 0;
  for (int32_t i = 0; i < len && count < 3;) {
    UChar32 c;
    U16_NEXT(dst, i, len, c);
    out[count++] = static_cast<char32_t>(c);
  }
  return count;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) {
    return (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z') || (cp >= U'0' && cp <= U'9') ||
           cp == U'_';
  }
  // Letters and numbers of any script count, but combining marks do not: U+00E9 is a word
  // character, U+0301 is not.
  return (U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

// Renders a JSON value in Python's literal style, recursing into containers: [1, "a", null]
// becomes [1, 'a', None]. Numbers take the default branch and go through the JSON writer.
std::string literal_text(const nlohmann::ordered_json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return quoted_literal(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
      return "None";
    case nlohmann::json::value_t::array: {
      std::string out = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i) out += ", ";
        out += literal_text(value[i]);
      }
      return out + "]";
    }
    case nlohmann::json::value_t::object: {
      std::string out = "{";
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += quoted_literal(it.key()) + ": " + literal_text(it.value());
      }
      return out + "}";
    }
    default:
      return write_json(nlohmann::ordered_json(value), kCompactAscii);
  }
}

std::string new_entry_id() {
  uuid_t raw;
  uuid_generate_random(raw);
  // A UUID's text is 36 characters, and the terminating null makes 37.
  char text[37];
  uuid_unparse_lower(raw, text);
  return text;
}

// Every conflict check comes before the first change to the members, so an entry refused with a
// conflict leaves the accepted set as it was.
void IncrementalVocabularyValidator::accept(const VocabularyEntry& entry) {
  const size_t index = entries_.size();
  if (ids_.count(entry.id())) throw_duplicate_id(entry.id());
  std::string preferred_key = comparison_key(entry.preferred());
  if (auto it = preferred_by_key_.find(preferred_key); it != preferred_by_key_.end())
    throw_duplicate_preferred(entry.preferred(), entries_[it->second].preferred());
  // An earlier entry's spoken form equal to the new preferred form is the first conflict a
  // full validation would meet.
  if (auto it = spoken_by_key_.find(preferred_key); it != spoken_by_key_.end()) {
    // The map holds the entry's index and the form's position within it, so the message can quote
    // the spoken form as it was written, not its folded key.
    auto [owner, form] = it->second;
    throw_spoken_conflict(entries_[owner].spoken_forms()[form], entry.preferred());
  }
  // The new entry's keys are held back until all its forms pass. Its own preferred form is not yet
  // in the map, so repeating it as a spoken form is accepted, as in the full validation.
  std::vector<std::string> form_keys;
  for (const auto& form : entry.spoken_forms()) {
    std::string key = comparison_key(form);
    if (auto it = preferred_by_key_.find(key); it != preferred_by_key_.end())
      throw_spoken_conflict(form, entries_[it->second].preferred());
    if (auto it = spoken_by_key_.find(key); it != spoken_by_key_.end())
      throw_spoken_taken(form, entries_[it->second.first].preferred());
    form_keys.push_back(std::move(key));
  }
  entries_.push_back(entry);
  ids_.emplace(entry.id(), index);
  preferred_by_key_.emplace(std::move(preferred_key), index);
  // No form is skipped in the loop above, so position f in the keys matches position f in the
  // entry's spoken forms.
  for (size_t f = 0; f < form_keys.size(); ++f)
    spoken_by_key_.emplace(std::move(form_keys[f]), std::make_pair(index, f));
}

}  // namespace detail
}  // namespace sonavel
