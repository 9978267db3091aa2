#include "app/idle_guard.h"

#include <utility>

#include "common/escaped_errors.h"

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
    log_escaped_error("idle guard start");
  }
}

void IdleGuard::stop() {
  if (!started_) return;
  started_ = false;
  try {
    events_->end();
  } catch (...) {
    // Also the destructor's path; a guard that will not end is being dropped anyway.
  }
}

}  // namespace sonavel
