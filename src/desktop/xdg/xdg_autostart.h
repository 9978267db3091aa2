#pragma once
// Open at Login on freedesktop systems: an XDG autostart entry
// `$XDG_CONFIG_HOME/autostart/<BUNDLE_ID>.desktop` (default ~/.config/autostart) that runs
// the program by its absolute path. On = that file exists, is not hidden and runs this very
// binary; off = the file is gone. Only when a system-wide entry of the same name exists
// ($XDG_CONFIG_DIRS/autostart, default /etc/xdg/autostart) is a `Hidden=true` entry left in
// its place, since deleting ours would let the system's start us again.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/login_items.h"

namespace sonavel {

struct XdgAutostartPlaces {
  std::filesystem::path config_home;               // holds `autostart/`
  std::vector<std::filesystem::path> config_dirs;  // system folders, each holding `autostart/`
  std::filesystem::path executable;                // absolute path of the running program
  bool packaged = false;                           // a packaged build: the installed copy
};

// The places from the environment (XDG_CONFIG_HOME, XDG_CONFIG_DIRS) and /proc/self/exe.
XdgAutostartPlaces xdg_autostart_places(bool packaged);

class XdgAutostart final : public LoginItems {
 public:
  explicit XdgAutostart(XdgAutostartPlaces places) : places_(std::move(places)) {}

  bool is_installed_application() override { return places_.packaged; }
  std::optional<std::string> bundle_path() override { return std::nullopt; }
  // Nothing older to move over: earlier versions wrote no autostart entry.
  bool adopt_modern_login_item() override { return false; }
  bool set_open_at_login(bool enabled) override;
  bool open_at_login_enabled() override;

  std::filesystem::path entry_path() const;

 private:
  bool write_entry(bool hidden);
  XdgAutostartPlaces places_;
};

// The `Exec` value that runs `program` with no arguments, quoted and escaped as desktop
// entries require; empty when the path cannot be written safely (control characters).
std::string desktop_exec_value(const std::filesystem::path& program);
// The program an `Exec` value runs (its first argument, unescaped and unquoted).
std::string desktop_exec_program(const std::string& value);

}  // namespace sonavel
