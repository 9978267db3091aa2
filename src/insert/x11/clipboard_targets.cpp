/*
 * Holds the target tables and the conversions that the X11 adapter uses to answer selection
 * requests, filter snapshots and recognise the reader of a promise. The functions keep no state
 * and make no X calls.
 */
#include "insert/x11/clipboard_targets.h"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace sonavel {

namespace {

constexpr std::array<std::string_view, 6> kTextTargets = {
    "UTF8_STRING", "text/plain;charset=utf-8", "STRING", "TEXT", "text/plain", "COMPOUND_TEXT"};

constexpr std::array<std::string_view, 12> kMetaTargets = {
    "TARGETS",       "MULTIPLE",         "TIMESTAMP",         "SAVE_TARGETS",
    "DELETE",        "INSERT_SELECTION", "INSERT_PROPERTY",   "INCR",
    "CLIENT_WINDOW", "LENGTH",           "_GTK_SELECTION_ID", "SELECTION_PENDING"};

}  // namespace

// X11Clipboard's convert sets text_read from this, so a request for TARGETS alone never confirms a
// paste.
bool is_text_target(std::string_view target) {
  return std::find(kTextTargets.begin(), kTextTargets.end(), target) != kTextTargets.end();
}

bool is_meta_target(std::string_view target) {
  return std::find(kMetaTargets.begin(), kMetaTargets.end(), target) != kMetaTargets.end();
}

PasteboardItem transcript_offer(const std::string& text) {
  PasteboardItem item;
  item.values = {
      {"UTF8_STRING", text, "", 8},
      {"text/plain;charset=utf-8", text, "", 8},
      {"STRING", latin1_from_utf8(text), "", 8},
      {"TEXT", text, "UTF8_STRING", 8},
      {std::string(CONCEALED_TARGET), std::string(CONCEALED_VALUE), "", 8},
  };
  return item;
}

std::string latin1_from_utf8(std::string_view text) {
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::string out;
  out.reserve(text.size());
  for (int32_t i = 0; i < units.length();) {
    UChar32 c = units.char32At(i);
    out.push_back(c <= 0xFF ? static_cast<char>(c) : '?');
    // Steps over both halves of a surrogate pair, so an emoji becomes one '?', not two.
    i += U16_LENGTH(c);
  }
  return out;
}

bool same_x_client(std::uint64_t a, std::uint64_t b, std::uint64_t resource_mask) {
  if (a == 0 || b == 0) return false;
  // With mask 0x1FFFFF, 0x3A00007 and 0x3A00010 both reduce to 0x3A00000, hence one client.
  return (a & ~resource_mask) == (b & ~resource_mask);
}

}  // namespace sonavel
