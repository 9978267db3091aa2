#include "desktop/login_items.h"

#include "common/errors.h"
#include "common/log.h"

namespace sonavel {
namespace {

// Runs one step; an error counts as "not done" and is logged.
bool step(const char* what, const std::function<bool()>& work) {
  try {
    return work();
  } catch (const std::exception& error) {
    log_stage(std::string("uninstall: ") + what + ": " + friendly_exception(error));
  } catch (...) {
    log_stage(std::string("uninstall: ") + what + " failed");
  }
  return false;
}

}  // namespace

UninstallResult uninstall_application(LoginItems& login,
                                      const std::function<DataRemoval()>& remove_data) {
  UninstallResult result;
  result.login_removed = step("Open at Login", [&] {
    bool done = login.set_open_at_login(false);
    // Read back: a switch that reports success while the entry still starts us is a failure.
    return done && !login.open_at_login_enabled();
  });
  if (!result.login_removed) result.errors.emplace_back("Open at Login");
  result.data_removed = step("saved settings", [&] {
    DataRemoval removal = remove_data();
    result.kept_files = std::move(removal.kept);
    return removal.removed;
  });
  if (!result.data_removed) result.errors.emplace_back("saved settings");
  result.app_removed = step("Applications copy", [&] { return login.remove_installed_app(); });
  if (!result.app_removed) result.errors.emplace_back("Applications copy");
  return result;
}

}  // namespace sonavel
