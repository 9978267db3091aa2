#include "insert/focused_field.h"

#include <unicode/unistr.h>

#include <algorithm>

namespace sonavel {

std::string insertion_updated_value(const std::string& value, std::int64_t location,
                                    std::int64_t length, const std::string& text) {
  icu::UnicodeString units = icu::UnicodeString::fromUTF8(value);
  const std::int64_t size = units.length();
  const auto start = static_cast<int32_t>(std::clamp<std::int64_t>(location, 0, size));
  const auto end = static_cast<int32_t>(std::clamp<std::int64_t>(location + length, start, size));
  units.replace(start, end - start, icu::UnicodeString::fromUTF8(text));
  std::string out;
  units.toUTF8String(out);
  return out;
}

}  // namespace sonavel
