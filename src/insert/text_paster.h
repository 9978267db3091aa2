#pragma once
// The controller's port for putting the final text at the destination's cursor.
#include <functional>
#include <optional>
#include <string>

#include "destination/destination_context.h"

namespace sonavel {

// Inserts at the focused cursor (main thread). Answers true or false at once, or nothing
// when the answer comes later through `on_done`, exactly once.
class TextPaster {
 public:
  virtual ~TextPaster() = default;
  virtual std::optional<bool> paste_with_confirmation(const std::string& text,
                                                      const DestinationContext& context,
                                                      std::function<void(bool)> on_done) = 0;
};

}  // namespace sonavel
