#pragma once
// The one-shot outcome of one insertion: it resolves exactly once, either through the
// insertion call's return value or later through exactly one callback, never both.
#include <functional>
#include <mutex>
#include <optional>

namespace sonavel {

class InsertionResolution {
 public:
  explicit InsertionResolution(std::function<void(bool)> on_done) : on_done_(std::move(on_done)) {}

  // Only the first call counts. Once the insertion call has returned, the callback gets the
  // outcome (outside the lock).
  void finish(bool inserted);
  // Marks the insertion call as returned; the outcome so far, or nothing while pending.
  std::optional<bool> return_result();

 private:
  std::mutex mutex_;
  std::function<void(bool)> on_done_;
  std::optional<bool> result_;
  bool returned_ = false;
};

}  // namespace sonavel
