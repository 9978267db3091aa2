#pragma once
// Open at Login and uninstall over the system's login items. The port is what the
// controller and the menu need from the system; uninstall is plain logic over it.
//
// Threads: main thread only (menu actions and start-up). Failures read as "off" or "not
// done"; nothing here throws to the menu.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sonavel {

class LoginItems {
 public:
  virtual ~LoginItems() = default;
  // Running as the installed copy (on macOS the bundle in /Applications; elsewhere a
  // packaged build).
  virtual bool is_installed_application() = 0;
  virtual std::optional<std::string> bundle_path() = 0;
  virtual bool adopt_modern_login_item() = 0;
  // True only when the system now starts the program at login (enable), or no longer does
  // and nothing of the entry is left (disable).
  virtual bool set_open_at_login(bool enabled) = 0;
  // Read back from the system each time, never remembered.
  virtual bool open_at_login_enabled() { return false; }
  // Deletes the installed copy of the program; true when nothing of it is left. Where a
  // package manager owns the program's files there is nothing of ours to delete.
  virtual bool remove_installed_app() { return true; }
};

// What removing the data folder did: `removed` when none of the program's files is left;
// `kept` names what the folder also held that the program did not write (left in place,
// with the folder).
struct DataRemoval {
  bool removed = false;
  std::vector<std::string> kept;
};

struct UninstallResult {
  bool login_removed = false;
  bool data_removed = false;
  bool app_removed = false;
  std::vector<std::string> errors;
  std::vector<std::string> kept_files;  // the data folder's files that were not ours
  bool succeeded() const { return errors.empty(); }
};

// The three independent steps: Open at Login off, the data folder (`remove_data`, which
// refuses unsafe folders and reports whether everything is gone), the installed copy. A
// failure or an error in one never stops the next; each adds its name to `errors`
// ("Open at Login", "saved settings", "Applications copy").
UninstallResult uninstall_application(LoginItems& login,
                                      const std::function<DataRemoval()>& remove_data);

}  // namespace sonavel
