/*
 * Serialises an ordered_json tree by recursion into one string, taking separators, indentation and
 * escaping from a JsonStyle. write_json starts write_value at depth 0; objects and arrays call it
 * again one level deeper, strings and keys go through json_quote, and ordinary numbers through
 * append_number. Integers too wide for 64 bits travel as tagged binary values, which
 * raw_json_number makes, raw_json_number_bytes recognises and write_value copies out unquoted.
 */
#include "common/json_writer.h"

#include <cmath>
#include <cstdio>

#include "common/strings.h"

namespace sonavel {
namespace {

// Binary values never come from our JSON text otherwise; this subtype marks a raw number.
constexpr std::uint8_t kRawNumberSubtype = 0x52;

void append_u_escape(std::string& out, unsigned unit) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

void append_number(std::string& out, const nlohmann::ordered_json& v) {
  // dump() writes null for a non-finite float, so those are spelled out before it is reached.
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isnan(d)) {
      out += "NaN";
      return;
    }
    if (std::isinf(d)) {
      out += d > 0 ? "Infinity" : "-Infinity";
      return;
    }
  }
  out += v.dump();  // shortest round-trip form, "20.0" for whole floats
}

// `depth` is the level of the value itself: members go at depth + 1 and the closing bracket
// returns to depth. With indent 2, a member of the root gets 2 spaces and a member of that member
// gets 4.
void write_value(std::string& out, const nlohmann::ordered_json& v, const JsonStyle& s, int depth) {
  auto newline = [&](int level) {
    out += '\n';
    // Call this only when indent >= 0: a negative product would become a huge size_t. Indent 0
    // gives line breaks without spaces.
    out.append(static_cast<size_t>(s.indent * level), ' ');
  };
  switch (v.type()) {
    case nlohmann::json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += s.item_separator;
        first = false;
        if (s.indent >= 0) newline(depth + 1);
        out += json_quote(it.key(), s.ensure_ascii);
        out += s.key_separator;
        write_value(out, it.value(), s, depth + 1);
      }
      if (s.indent >= 0) newline(depth);
      out += '}';
      return;
    }
    case nlohmann::json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& item : v) {
        if (!first) out += s.item_separator;
        first = false;
        if (s.indent >= 0) newline(depth + 1);
        write_value(out, item, s, depth + 1);
      }
      if (s.indent >= 0) newline(depth);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::string:
      out += json_quote(v.get_ref<const std::string&>(), s.ensure_ascii);
      return;
    case nlohmann::json::value_t::number_float:
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      append_number(out, v);
      return;
    case nlohmann::json::value_t::binary:
      if (const auto* raw = raw_json_number_bytes(v)) {
        out.append(raw->begin(), raw->end());
        return;
      }
      out += "null";  // no other binary value is ever written as JSON
      return;
    default:
      out += v.dump();  // null, true, false
  }
}

}  // namespace

std::string json_quote(std::string_view text, bool ensure_ascii) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char32_t cp : utf8_to_u32(text)) {
    // Each `continue` moves on to the next code point, so a short escape skips the general
    // handling below the switch.
    switch (cp) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      default:
        break;
    }
    if (cp < 0x20 || (ensure_ascii && cp >= 0x7F)) {
      if (cp >= 0x10000) {
        char32_t v = cp - 0x10000;
        append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
        append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        append_u_escape(out, static_cast<unsigned>(cp));
      }
    } else {
      append_utf8(out, cp);
    }
  }
  out += '"';
  return out;
}

// Stores the characters themselves, unchecked, so the caller must pass a valid number such as
// "18446744073709551616" (2^64).
nlohmann::ordered_json raw_json_number(std::string_view literal) {
  return nlohmann::ordered_json::binary(std::vector<std::uint8_t>(literal.begin(), literal.end()),
                                        kRawNumberSubtype);
}

// The pointer leads into `value`, so use it only while that value lives unchanged. Binary data
// without the marker subtype gives nullptr.
const std::vector<std::uint8_t>* raw_json_number_bytes(const nlohmann::ordered_json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& bytes = value.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kRawNumberSubtype) return nullptr;
  return &bytes;
}

std::string write_json(const nlohmann::ordered_json& value, const JsonStyle& style) {
  std::string out;
  write_value(out, value, style, 0);
  return out;
}

}  // namespace sonavel
