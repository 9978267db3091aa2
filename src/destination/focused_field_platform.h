#pragma once
// A window system's view of applications with the focused field read elsewhere: X11 shows no
// text to other clients, the accessibility bus does. Everything but the focused element goes
// to `windows`; the focused element comes from `read_field`.
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "destination/destination_platform.h"

namespace sonavel {

class FocusedFieldPlatform final : public DestinationPlatform {
 public:
  using FieldReader = std::function<std::optional<FocusedElementReading>()>;

  FocusedFieldPlatform(std::shared_ptr<DestinationPlatform> windows, FieldReader read_field)
      : windows_(std::move(windows)), read_field_(std::move(read_field)) {}

  std::optional<RunningApplication> frontmost_application() override {
    return windows_ ? windows_->frontmost_application() : std::nullopt;
  }
  std::vector<RunningApplication> running_applications() override {
    return windows_ ? windows_->running_applications() : std::vector<RunningApplication>{};
  }
  bool activate(const RunningApplication& app) override {
    return windows_ && windows_->activate(app);
  }
  // The reader's answer, else the window system's own.
  std::optional<FocusedElementReading> focused_element() override {
    if (read_field_)
      if (auto reading = read_field_()) return reading;
    return windows_ ? windows_->focused_element() : std::nullopt;
  }

 private:
  std::shared_ptr<DestinationPlatform> windows_;
  FieldReader read_field_;
};

}  // namespace sonavel
