#include "app/idle_guard.h"

#include <utility>

namespace sonavel {

IdleGuard::IdleGuard(std::function<void()> on_resume, std::unique_ptr<WakeEvents> events)
    : on_resume_(std::move(on_resume)), events_(std::move(events)) {}

IdleGuard::~IdleGuard() {
  stop();
}

void IdleGuard::start() {
  if (!events_ || started_) return;
  try {
    events_->begin(on_resume_);
    started_ = true;
  } catch (...) {
    // The guard is a comfort, never a reason to stop.
  }
}

void IdleGuard::stop() {
  if (!started_) return;
  started_ = false;
  try {
    events_->end();
  } catch (...) {
  }
}

}  // namespace sonavel
