#include "insert/insertion_resolution.h"

#include <utility>

namespace sonavel {

void InsertionResolution::finish(bool inserted) {
  std::function<void(bool)> callback;
  {
    std::lock_guard lock(mutex_);
    if (result_) return;
    result_ = inserted;
    if (returned_) callback = std::exchange(on_done_, nullptr);
  }
  if (callback) callback(inserted);
}

std::optional<bool> InsertionResolution::return_result() {
  std::lock_guard lock(mutex_);
  returned_ = true;
  // Answered synchronously: the callback must never run as well.
  if (result_) on_done_ = nullptr;
  return result_;
}

}  // namespace sonavel
