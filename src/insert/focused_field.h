#pragma once
// Port to the focused text field's own insertion, verified by reading the field back
// (Accessibility on macOS). No adapter exists on Linux: the paster then goes straight to the
// clipboard.
#include <cstdint>
#include <string>

namespace sonavel {

class FocusedFieldRoute {
 public:
  virtual ~FocusedFieldRoute() = default;
  // True only when the field's value changed exactly as the insertion should change it.
  // Main thread; never throws.
  virtual bool insert_text_at_focused_cursor(const std::string& text) = 0;
};

// `value` with the range [location, location + length) replaced by `text`; location and
// length in UTF-16 code units, clamped to the value.
std::string insertion_updated_value(const std::string& value, std::int64_t location,
                                    std::int64_t length, const std::string& text);

}  // namespace sonavel
