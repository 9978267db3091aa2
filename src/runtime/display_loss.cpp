#include "runtime/display_loss.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>

#include "common/log.h"

namespace sonavel {
namespace {
std::atomic<bool> g_lost{false};
std::mutex g_close_mutex;
std::function<void()> g_close;
}  // namespace

void note_display_lost(std::string_view who) {
  if (g_lost.exchange(true)) return;
  log_stage("lost the X display (" + std::string(who) + "); closing");
}

bool display_was_lost() {
  return g_lost.load();
}

void set_display_loss_close(std::function<void()> close) {
  std::lock_guard lock(g_close_mutex);
  g_close = std::move(close);
}

void close_after_display_loss() {
  std::function<void()> close;
  {
    std::lock_guard lock(g_close_mutex);
    close = std::exchange(g_close, nullptr);
  }
  try {
    if (close) close();
  } catch (...) {
    // Nothing more can be done on the way out.
  }
  std::fflush(nullptr);
  // Not exit(): static destructors would run into the window system's broken state again.
  ::_exit(1);
}

void reset_display_loss() {
  g_lost.store(false);
}

}  // namespace sonavel
