#pragma once
// Start-up helpers of the controller: the hotkey's display label and the idle guard.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ports/desktop.h"

namespace sonavel {

// "ctrl+option+space" -> "Ctrl + Option + Space", "fn" -> "Fn", "f13" -> "F13".
std::string hotkey_label(std::string_view hotkey);

// Keeps the realtime connection responsive while the display sleeps and refreshes it after
// a wake. Only macOS has the system activity and wake notifications it needs; given no
// WakeEvents (every other system) start and stop do nothing.
class MacIdleGuard {
 public:
  MacIdleGuard(std::function<void()> on_resume, std::unique_ptr<WakeEvents> events);
  ~MacIdleGuard();
  void start();
  void stop();

 private:
  std::function<void()> on_resume_;
  std::unique_ptr<WakeEvents> events_;
  bool started_ = false;
};

}  // namespace sonavel
