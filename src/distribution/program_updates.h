#pragma once
// Updates as the running program has them: the feed and cache of one data folder, the
// cards on the program's card runner, the start-up check of the minimum version and the
// update menu item with its quiet checks.
#include <atomic>
#include <filesystem>
#include <memory>

#include "common/threads.h"
#include "distribution/update_cards.h"
#include "distribution/update_gate.h"
#include "distribution/update_menu.h"
#include "distribution/updates.h"

namespace sonavel {

struct ProgramUpdatesSettings {
  UpdateSettings service{};  // `cancel` is set here: stop() ends transfers under way
  CardRunner run_card{};
  UpdatePresentation presentation = UpdatePresentation::download_page;
  std::string opener = "xdg-open";  // the system's program that opens an address or a file
  OpenCommand open = system_open_command();
  // The start-up check's feed; the product site's when empty (the environment does not
  // steer it).
  std::string required_feed_url{};
  double first_check_delay = CHECK_START_DELAY_SECONDS;
  double check_interval = CHECK_INTERVAL_SECONDS;
};

class ProgramUpdates final : public UpdateGate {
 public:
  ProgramUpdates(MainLoop& loop, ProgramUpdatesSettings settings);
  ~ProgramUpdates() override;

  void start(bool check_required, std::function<void(const RequiredRelease&)> on_required) override;
  void stop() override;
  void cache_required(const RequiredRelease& release) override;
  void present_required(const RequiredRelease& release) override;

  // The menu item, for a menu bar adapter. Main thread.
  UpdateMenu& menu() { return *menu_; }
  const UpdateService& service() const { return *service_; }

 private:
  void install(const LatestRelease& release) const;

  MainLoop& loop_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<const UpdateService> service_;
  std::shared_ptr<const UpdateCards> cards_;
  UpdatePresentation presentation_;
  std::string opener_;
  OpenCommand open_;
  std::string required_feed_url_;
  std::function<void(const RequiredRelease&)> on_required_;
  std::unique_ptr<UpdateMenu> menu_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  WorkerThreads workers_;
};

}  // namespace sonavel
