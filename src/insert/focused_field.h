#pragma once
// The focused text field's own insertion, verified by reading the field back: the
// accessibility route, tried before the clipboard. The platform's accessibility interface
// (AT-SPI on Linux) sits behind FocusedFieldAccess; without one the paster goes straight to
// the clipboard.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "destination/destination_platform.h"
#include "destination/destination_reader.h"

namespace sonavel {

enum class FieldInsertion {
  inserted,   // the field's value changed exactly as the insertion should change it
  not_taken,  // nothing was written, or the field is as it was: another route may try
  altered,    // the field changed, but not as expected: another route would add a second copy
};

class FocusedFieldRoute {
 public:
  virtual ~FocusedFieldRoute() = default;
  // Main thread; never throws.
  virtual FieldInsertion insert_text_at_focused_cursor(const std::string& text) = 0;
};

// Port to the accessibility interface's focused field. Main thread; every call is bounded
// in time (a hung application must not hang the caller) and fails soft.
class FocusedFieldAccess {
 public:
  virtual ~FocusedFieldAccess() = default;
  // The focused element as read now: nullopt when there is none, it is not editable text,
  // or it cannot be read; a password field is reported as secure with nothing read from it.
  virtual std::optional<FocusedElementReading> focused_element() = 0;
  // Replaces the field's selection (an empty one is the caret) with `text`; false when the
  // application refused or did not answer.
  virtual bool replace_selection(const FocusedTextField& field, const std::string& text) = 0;
};

// The route over a FocusedFieldAccess: read, write, read again, and compare with
// insertion_updated_value. No field, a password field, a refused or ignored write, or a field
// gone on read-back is not_taken, and the paster moves on silently; a value that changed
// otherwise (a length limit, an autocorrection) is altered.
class AccessibilityInsertion final : public FocusedFieldRoute {
 public:
  explicit AccessibilityInsertion(std::shared_ptr<FocusedFieldAccess> access);
  FieldInsertion insert_text_at_focused_cursor(const std::string& text) override;

 private:
  std::shared_ptr<FocusedFieldAccess> access_;
};

// `value` with the range [location, location + length) replaced by `text`; location and
// length in UTF-16 code units, clamped to the value.
std::string insertion_updated_value(const std::string& value, std::int64_t location,
                                    std::int64_t length, const std::string& text);

}  // namespace sonavel
