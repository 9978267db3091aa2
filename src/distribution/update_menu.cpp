/*
 * Runs update checks and installs on worker threads and brings their results back to the main
 * loop. Each worker returns a closure instead of changing the object, so the known release and the
 * busy flags change on the main thread alone and need no lock. The alive_ token ties these
 * closures to the object's running time: once `stop` drops it, a late result does nothing.
 * quiet_checking_ stays apart from the two busy flags, so a quiet check neither disables the menu
 * item nor holds up a click.
 */
#include "distribution/update_menu.h"

#include <exception>

#include "common/log.h"
#include "distribution/updates.h"

namespace sonavel {

UpdateMenu::UpdateMenu(MainLoop& loop, std::shared_ptr<const UpdateCards> cards,
                       UpdateMenuPorts ports)
    : loop_(loop), cards_(std::move(cards)), ports_(std::move(ports)) {}

UpdateMenu::~UpdateMenu() {
  stop();
}

void UpdateMenu::start() {
  first_check_ = loop_.schedule(ports_.first_check_delay, [this] {
    quiet_check();
    daily_check_ = loop_.schedule(
        ports_.check_interval, [this] { quiet_check(); }, true);
  });
}

// The order matters: cancelled timers can start no more workers, then dropping alive_ makes
// finished work discard its result, and the join comes last because workers reach this object's
// ports through `this`.
void UpdateMenu::stop() {
  first_check_.cancel();
  daily_check_.cancel();
  alive_.reset();
  workers_.join_all();
}

std::string UpdateMenu::title() const {
  return update_menu_title(checking_, downloading_, known_.has_value());
}

void UpdateMenu::set_busy(bool checking, bool downloading) {
  checking_ = checking;
  downloading_ = downloading;
  if (ports_.on_title_changed) ports_.on_title_changed();
}

// `work` runs on a new thread and returns what to do on the main thread afterwards.
void UpdateMenu::run_in_background(const char* name, std::function<std::function<void()>()> work) {
  if (!alive_) return;
  std::weak_ptr<int> alive = alive_;
  workers_.start(name, [this, alive, name, work = std::move(work)] {
    std::function<void()> then;
    try {
      then = work();
    } catch (const std::exception& error) {
      log_stage(std::string(name) + " failed: " + friendly_exception(error));
      // Resets all three flags, or an escaped exception would leave the item disabled and later
      // quiet checks skipped.
      then = [this] {
        quiet_checking_ = false;
        set_busy(false, false);
      };
    }
    if (alive.expired()) return;
    schedule_soon(loop_, [alive, then = std::move(then)] {
      // Tested again because `stop` may run between the queueing and this call; both happen on the
      // main thread, so the token cannot go between the test and the call.
      if (!alive.expired()) then();
    });
  });
}

void UpdateMenu::quiet_check() {
  if (quiet_checking_ || checking_ || downloading_) return;
  quiet_checking_ = true;
  run_in_background("dictation-update-check", [this]() -> std::function<void()> {
    std::optional<LatestRelease> found;
    try {
      found = ports_.check();
    } catch (const std::exception&) {
      // Quiet: a failed check keeps what was known.
      return [this] { quiet_checking_ = false; };
    }
    return [this, found] {
      quiet_checking_ = false;
      // An empty answer clears a release known from before, so the title returns to "Check for
      // Updates…".
      known_ = found;
      if (ports_.on_title_changed) ports_.on_title_changed();
      if (found && ports_.is_required(*found) && ports_.on_required) ports_.on_required(*found);
    };
  });
}

void UpdateMenu::activate() {
  if (checking_ || downloading_) return;
  if (known_) return offer(*known_);
  set_busy(true, false);
  run_in_background("dictation-update-check", [this]() -> std::function<void()> {
    try {
      std::optional<LatestRelease> found = ports_.check();
      return [this, found] {
        set_busy(false, false);
        if (!found) return cards_->show_up_to_date();
        if (ports_.is_required(*found) && ports_.on_required) return ports_.on_required(*found);
        // Stored before the card is shown, so after "Later" the title still offers it and the next
        // click skips the check.
        known_ = found;
        if (ports_.on_title_changed) ports_.on_title_changed();
        offer(*found);
      };
    } catch (const std::exception& error) {
      log_stage("update check failed: " + friendly_exception(error));
      return [this] {
        set_busy(false, false);
        cards_->show_update_failed("Could not check for updates.");
      };
    }
  });
}

void UpdateMenu::offer(const LatestRelease& release) {
  if (!cards_->confirm_update(release)) return;
  set_busy(false, true);
  run_in_background("dictation-update-download", [this, release]() -> std::function<void()> {
    try {
      ports_.install(release);
      return [this] {
        set_busy(false, false);
        if (cards_->texts().notice_when_ready) cards_->show_update_ready();
      };
    } catch (const std::exception& error) {
      log_stage("update download failed: " + friendly_exception(error));
      return [this] {
        set_busy(false, false);
        cards_->show_update_failed("Could not download the update.");
      };
    }
  });
}

}  // namespace sonavel
