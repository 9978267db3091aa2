#pragma once
// Reading the destination at the start of a turn, and finding and re-activating it when the
// text is inserted. Everything goes through a DestinationPlatform; without one (no display,
// no macOS) the reader gives an empty context and activation does nothing.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "destination/destination_context.h"
#include "destination/destination_platform.h"

namespace sonavel {

// The focused text field: the element, its whole value, and the selection within it in
// UTF-16 code units of the value (the unit the accessibility range uses).
struct FocusedTextField {
  std::shared_ptr<void> element;
  std::string value;
  std::int64_t location = 0;
  std::int64_t length = 0;
};

// Absent for a password field, a non-text element, a missing or out-of-range selection, or
// any failure. Shared with accessibility insertion.
std::optional<FocusedTextField> copy_focused_text_field(DestinationPlatform* platform);
// The same checks over a reading already taken.
std::optional<FocusedTextField> focused_text_field_of(
    const std::optional<FocusedElementReading>& reading);

// The running application the context names (never this application itself).
std::optional<RunningApplication> running_application(
    DestinationPlatform* platform, const std::optional<DestinationContext>& context);

std::optional<std::int64_t> destination_process_id(
    DestinationPlatform* platform, const std::optional<DestinationContext>& context);

// Brings the target to the front; true when it is (now) active. An application that is
// already active is left alone: re-activating some editors moves focus out of their composer.
bool activate_destination(DestinationPlatform* platform,
                          const std::optional<DestinationContext>& context);

// The focused application at the start of a turn, and bringing it back for insertion.
// Main thread only.
class DestinationAccess {
 public:
  virtual ~DestinationAccess() = default;
  virtual DestinationContext read_context() = 0;
  // True when the destination is (now) the active application.
  virtual bool activate(const DestinationContext& context) = 0;
};

class DestinationContextReader : public DestinationAccess {
 public:
  // `platform` may be null: every read then gives an empty context.
  explicit DestinationContextReader(std::shared_ptr<DestinationPlatform> platform);

  DestinationContext read() const;
  DestinationPlatform* platform() const { return platform_.get(); }

  DestinationContext read_context() override { return read(); }
  bool activate(const DestinationContext& context) override {
    return activate_destination(platform_.get(), context);
  }

 private:
  std::shared_ptr<DestinationPlatform> platform_;
};

// The macOS reader keeps its name; it is the same reader over the macOS adapter.
using MacDestinationContextReader = DestinationContextReader;

}  // namespace sonavel
