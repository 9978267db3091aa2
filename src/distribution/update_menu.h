#pragma once
// The update menu item and the quiet checks behind it: the first 3 s after start-up, then
// daily, each on a background thread; the known release and the busy mark (checking or
// downloading) decide the item's title. A menu bar adapter shows `title()` and calls
// `activate()`.
//
// Threads: everything here on the main thread; checks and installs run on their own
// threads and report back through the main loop. `stop` joins them.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/threads.h"
#include "distribution/latest_release.h"
#include "distribution/update_cards.h"
#include "runtime/main_loop.h"

namespace sonavel {

struct UpdateMenuPorts {
  // A newer release, or nothing; throws UpdateError. Background thread.
  std::function<std::optional<LatestRelease>()> check;
  std::function<bool(const LatestRelease&)> is_required;
  // Downloads and opens the release (or opens its page); throws UpdateError. Background
  // thread.
  std::function<void(const LatestRelease&)> install;
  // A release that must be installed: the controller caches it, presents it and closes.
  std::function<void(const LatestRelease&)> on_required;
  // The title or enablement changed.
  std::function<void()> on_title_changed;
  double first_check_delay = 3.0;   // CHECK_START_DELAY_SECONDS
  double check_interval = 86400.0;  // CHECK_INTERVAL_SECONDS
};

class UpdateMenu {
 public:
  UpdateMenu(MainLoop& loop, std::shared_ptr<const UpdateCards> cards, UpdateMenuPorts ports);
  ~UpdateMenu();
  UpdateMenu(const UpdateMenu&) = delete;
  UpdateMenu& operator=(const UpdateMenu&) = delete;

  // Schedules the quiet checks.
  void start();
  // Cancels them and joins every worker; results still on their way are dropped.
  void stop();

  std::string title() const;
  bool enabled() const { return !checking_ && !downloading_; }
  const std::optional<LatestRelease>& known_release() const { return known_; }

  // The menu item: offer the known release, or check first.
  void activate();

  // Replaces `on_title_changed` (a menu bar that exists only after the updates part does).
  void set_on_title_changed(std::function<void()> listener) {
    ports_.on_title_changed = std::move(listener);
  }

 private:
  void quiet_check();
  void run_in_background(const char* name, std::function<std::function<void()>()> work);
  void offer(const LatestRelease& release);
  void set_busy(bool checking, bool downloading);

  MainLoop& loop_;
  std::shared_ptr<const UpdateCards> cards_;
  UpdateMenuPorts ports_;
  std::optional<LatestRelease> known_;
  bool checking_ = false;  // the menu's own check, shown in the title
  bool quiet_checking_ = false;
  bool downloading_ = false;
  ScheduledCall first_check_;
  ScheduledCall daily_check_;
  // Dropped by `stop`: results that arrive later find it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  WorkerThreads workers_;
};

}  // namespace sonavel
