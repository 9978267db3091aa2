#pragma once
// Scripted destination port: what is in front, what runs, what the focused field holds, and
// which applications were asked to activate.
#include <stdexcept>

#include "destination/destination_platform.h"

namespace sonavel::testing {

class FakeDestinationPlatform : public DestinationPlatform {
 public:
  std::optional<RunningApplication> frontmost;
  std::vector<RunningApplication> running;
  std::optional<FocusedElementReading> focused;
  bool activation_answer = true;
  bool throws = false;
  std::vector<std::int64_t> activated;  // process ids, in call order

  std::optional<RunningApplication> frontmost_application() override {
    if (throws) throw std::runtime_error("frontmost");
    return frontmost;
  }
  std::vector<RunningApplication> running_applications() override {
    if (throws) throw std::runtime_error("running");
    return running;
  }
  bool activate(const RunningApplication& app) override {
    activated.push_back(app.process_id.value_or(-1));
    return activation_answer;
  }
  std::optional<FocusedElementReading> focused_element() override {
    if (throws) throw std::runtime_error("focused");
    return focused;
  }
};

}  // namespace sonavel::testing
