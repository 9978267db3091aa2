/*
 * Connects one update service, its cards and the update menu to the running program. The menu
 * reaches the service through callbacks set in the constructor, and a release below the minimum
 * version, found by the start-up worker or by the menu, ends in the same on_required_ callback.
 * stop() ends both paths, and the destructor runs it too.
 */
#include "distribution/program_updates.h"

#include "common/errors.h"
#include "common/log.h"

namespace sonavel {

ProgramUpdates::ProgramUpdates(MainLoop& loop, ProgramUpdatesSettings settings)
    : loop_(loop),
      presentation_(settings.presentation),
      opener_(std::move(settings.opener)),
      open_(std::move(settings.open)),
      required_feed_url_(settings.required_feed_url.empty() ? built_in_update_feed_url()
                                                            : settings.required_feed_url) {
  // Must be set before the settings are moved into the service. It captures the shared flag, not
  // this object, so the service can still read it if it outlives the object.
  settings.service.cancel = [stopping = stopping_] { return stopping->load(); };
  service_ = std::make_shared<const UpdateService>(std::move(settings.service));
  cards_ = std::make_shared<const UpdateCards>(
      std::move(settings.run_card), service_->current_version(),
      presentation_ == UpdatePresentation::disk_image ? UpdateTexts{} : browser_update_texts());
  UpdateMenuPorts ports;
  ports.check = [service = service_] { return service->check_for_update(); };
  ports.is_required = [service = service_](const LatestRelease& release) {
    return service->is_update_required(release);
  };
  ports.install = [this](const LatestRelease& release) { install(release); };
  ports.on_required = [this](const LatestRelease& release) {
    if (on_required_) on_required_(release);
  };
  ports.first_check_delay = settings.first_check_delay;
  ports.check_interval = settings.check_interval;
  menu_ = std::make_unique<UpdateMenu>(loop_, cards_, std::move(ports));
}

ProgramUpdates::~ProgramUpdates() {
  stop();
}

void ProgramUpdates::start(bool check_required,
                           std::function<void(const RequiredRelease&)> on_required) {
  // Stored before the menu starts, because the menu's port calls it.
  on_required_ = std::move(on_required);
  menu_->start();
  if (!check_required || !alive_) return;
  // The worker and the callback it queues hold only a weak reference, which expires once stop()
  // resets alive_.
  std::weak_ptr<int> alive = alive_;
  workers_.start("dictation-update-required", [this, alive] {
    std::optional<LatestRelease> required;
    try {
      required = service_->check_required_update(required_feed_url_);
    } catch (const std::exception& error) {
      // Only network failures are expected here; anything else must not stop the program.
      log_stage("update check failed: " + friendly_exception(error));
    }
    if (!required || alive.expired()) return;
    log_stage("version " + service_->current_version() + " is below the required " +
              required->minimum_version);
    // Hands the result to the loop. Expiry is tested again there, since stop() may run between
    // queueing and the call.
    schedule_soon(loop_, [this, alive, release = *required] {
      if (!alive.expired() && on_required_) on_required_(release);
    });
  });
}

void ProgramUpdates::stop() {
  // Raised before the join, so a transfer under way can cancel instead of holding up join_all().
  stopping_->store(true);
  alive_.reset();
  menu_->stop();
  workers_.join_all();
}

void ProgramUpdates::cache_required(const RequiredRelease& release) {
  service_->cache_update_policy(release);
}

void ProgramUpdates::present_required(const RequiredRelease& release) {
  cards_->handle_required_update(release, [this](const LatestRelease& chosen) {
    if (presentation_ == UpdatePresentation::download_page)
      return open_release_page(chosen, opener_, open_, service_->prefixes());
    // Unlike install(), this hands the download to the opener and fetches no image itself.
    open_update_download(chosen, opener_, open_, service_->prefixes());
  });
}

void ProgramUpdates::install(const LatestRelease& release) const {
  if (presentation_ == UpdatePresentation::download_page)
    return open_release_page(release, opener_, open_, service_->prefixes());
  std::filesystem::path image = service_->download_release(release);
  open_downloaded_update(image, opener_, open_);
}

}  // namespace sonavel
