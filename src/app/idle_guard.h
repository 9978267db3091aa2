#pragma once
// Keeps the realtime connection responsive while the display sleeps.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/ports/desktop.h"

namespace sonavel {

// Keeps the realtime connection responsive while the display sleeps and refreshes it after
// a wake. Only macOS has the system activity and wake notifications it needs; given no
// WakeEvents (every other system) start and stop do nothing.
class IdleGuard {
 public:
  IdleGuard(std::function<void()> on_resume, std::unique_ptr<WakeEvents> events);
  ~IdleGuard();
  void start();
  void stop();

 private:
  std::function<void()> on_resume_;
  std::unique_ptr<WakeEvents> events_;
  bool started_ = false;
};

}  // namespace sonavel
