/*
 * Turns opening at login on and off through one desktop entry in the user's autostart folder, and
 * tells the current state by reading that entry back. Nothing about the state is cached, so every
 * question goes to the disk again. The folders and the program path are gathered once and then
 * held by the object. Writing encodes the path with `desktop_exec_value` and reading decodes it
 * with `desktop_exec_program`, so the two must stay exact inverses or a fresh entry would read as
 * off.
 */
#include "desktop/xdg/xdg_autostart.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>

#include "common/product.h"
#include "common/strings.h"
#include "common/user_paths.h"
#include "common/xdg_dirs.h"

namespace sonavel {
namespace fs = std::filesystem;
namespace {

// Keys of the [Desktop Entry] group; nothing when the file cannot be read.
std::optional<std::map<std::string, std::string>> read_entry(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::map<std::string, std::string> keys;
  std::string line;
  bool in_group = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    size_t equals = line.find('=');
    if (!in_group || equals == std::string::npos) continue;
    // `emplace` keeps the first value when a key is repeated.
    keys.emplace(trim(line.substr(0, equals)), trim(line.substr(equals + 1)));
  }
  return keys;
}

// Value-level escapes of a desktop entry string (\s \n \t \r \\).
std::string unescape_value(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it stands.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      // Covers the doubled backslash; an unknown escape loses its backslash and keeps the
      // character.
      default:
        out += next;
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec_value(const fs::path& program) {
  const std::string path = program.string();
  bool needs_quotes = false;
  for (unsigned char c : path) {
    // A newline in the path would end the `Exec` line early. The empty result makes `write_entry`
    // refuse before it touches the disk.
    if (c < 0x20 || c == 0x7f) return "";
    if (std::string_view(" \"'\\><~|&;$*?#()`").find(static_cast<char>(c)) !=
        std::string_view::npos)
      needs_quotes = true;
  }
  // Two layers: `/opt/a$b` is first quoted as `"/opt/a\$b"`, then stored in the file as
  // `"/opt/a\\$b"`.
  std::string exec;
  if (needs_quotes) exec += '"';
  for (char c : path) {
    if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) exec += '\\';
    exec += c;
    if (c == '%') exec += '%';  // a bare % would be a field code
  }
  if (needs_quotes) exec += '"';
  // The file's own string escaping comes on top of the quoting rules.
  return replace_all(exec, "\\", "\\\\");
}

// Undoes the layers of `desktop_exec_value` in reverse: the file's escapes, then the quoting, then
// the doubled percent signs.
std::string desktop_exec_program(const std::string& value) {
  std::string exec = unescape_value(value);
  std::string program;
  size_t i = 0;
  if (!exec.empty() && exec[0] == '"') {
    for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      // The escaped character is taken literally, so `\"` does not end the program.
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  } else {
    for (; i < exec.size() && exec[i] != ' '; ++i) program += exec[i];
  }
  return replace_all(program, "%%", "%");
}

XdgAutostartPlaces xdg_autostart_places(bool packaged) {
  XdgAutostartPlaces places;
  places.packaged = packaged;
  places.config_home = xdg_home_folder("XDG_CONFIG_HOME", ".config");
  places.config_dirs = xdg_folder_list("XDG_CONFIG_DIRS", "/etc/xdg");
  std::error_code ec;
  // A failed read leaves the path empty, which `open_at_login_enabled` and `write_entry` both
  // answer with false.
  places.executable = fs::read_symlink("/proc/self/exe", ec);
  return places;
}

fs::path XdgAutostart::entry_path() const {
  return places_.config_home / "autostart" / (std::string(BUNDLE_ID) + ".desktop");
}

bool XdgAutostart::open_at_login_enabled() {
  std::error_code ec;
  if (!fs::is_regular_file(entry_path(), ec)) return false;
  auto keys = read_entry(entry_path());
  if (!keys) return false;
  if (auto hidden = keys->find("Hidden"); hidden != keys->end() && hidden->second == "true")
    return false;
  auto exec = keys->find("Exec");
  if (exec == keys->end() || places_.executable.empty()) return false;
  fs::path program = desktop_exec_program(exec->second);
  // Whole paths are compared, so an entry that starts another copy of the program counts as off.
  return program.is_absolute() && program == places_.executable;
}

bool XdgAutostart::write_entry(bool hidden) {
  std::string exec = desktop_exec_value(places_.executable);
  if (!places_.executable.is_absolute() || exec.empty()) return false;
  std::ostringstream text;
  text << "[Desktop Entry]\n"
       << "Type=Application\n"
       << "Version=1.0\n"
       << "Name=" << APP_NAME << "\n"
       << "Comment=Hold-to-talk dictation\n"
       << "Exec=" << exec << "\n"
       << "Terminal=false\n"
       << "X-GNOME-Autostart-enabled=" << (hidden ? "false" : "true") << "\n";
  // A hidden entry counts as deleted and also masks the system entry of the same name.
  if (hidden) text << "Hidden=true\n";
  std::error_code ec;
  fs::path folder = entry_path().parent_path();
  fs::create_directories(folder, ec);
  if (ec) return false;
  // Written beside the entry and renamed over it, so a session starting meanwhile never
  // reads half a file.
  fs::path temporary = folder / ("." + entry_path().filename().string() + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text.str();
    // Pushes buffered text out so that a full disk shows in the stream's state before the rename;
    // leaving the block then closes the file.
    out.flush();
    if (!out) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, entry_path(), ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temporary, ignored);
    return false;
  }
  return true;
}

bool XdgAutostart::set_open_at_login(bool enabled) {
  std::error_code ec;
  if (enabled) {
    if (!fs::exists(places_.executable, ec)) return false;
    // Success means the entry was written and also reads back as on.
    return write_entry(false) && open_at_login_enabled();
  }
  bool system_entry = false;
  for (const fs::path& dir : places_.config_dirs) {
    if (fs::exists(dir / "autostart" / entry_path().filename(), ec)) system_entry = true;
  }
  if (system_entry) return write_entry(true) && !open_at_login_enabled();
  // Removing a missing file is no error, so switching off twice succeeds.
  fs::remove(entry_path(), ec);
  return !ec && !fs::exists(entry_path(), ec);
}

}  // namespace sonavel
