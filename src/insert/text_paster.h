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
  // Puts the text on the clipboard for the user to paste by hand; the clipboard they had
  // comes back once that paste has read it.
  virtual void offer_for_hand_paste(const std::string& text) { (void)text; }
  // A text left for pasting by hand is no longer wanted there: the user's clipboard comes
  // back now.
  virtual void give_back_clipboard() {}
};

}  // namespace sonavel
