#pragma once
// The last transcripts of this run, newest first, so one outlives its recovery panel row: in
// memory only, never written anywhere. Any thread.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace sonavel {

inline constexpr std::size_t RECENT_DICTATIONS_KEPT = 20;

class RecentDictations {
 public:
  void add(const std::string& text) {
    if (text.empty()) return;
    std::lock_guard lock(mutex_);
    texts_.push_front(text);
    if (texts_.size() > RECENT_DICTATIONS_KEPT) texts_.pop_back();
  }
  std::vector<std::string> newest_first() const {
    std::lock_guard lock(mutex_);
    return {texts_.begin(), texts_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> texts_;
};

}  // namespace sonavel
