#pragma once
// A private D-Bus session bus for one test, with a throw-away GNOME Keyring on it (or with no
// Secret Service at all), living in a temporary home. Nothing on the bus is activatable, so
// only what this starts answers. Everything is stopped and removed with the object.
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sonavel::testing {

class PrivateKeyring {
 public:
  struct Options {
    bool with_keyring = true;  // false: a bus without any Secret Service
  };

  explicit PrivateKeyring(Options options);
  PrivateKeyring() : PrivateKeyring(Options{}) {}
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // Empty when everything came up; otherwise why not.
  const std::string& error() const { return error_; }
  const std::string& bus_address() const { return bus_address_; }
  const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
  const std::filesystem::path& home() const { return dir_.path(); }
  // The bus daemon and the keyring daemon.
  std::vector<pid_t> children() const;

  // Locks the keyring through the Secret Service's own Lock call; false on failure.
  bool lock();
  // Freezes and thaws the keyring daemon: it keeps its bus name but answers nothing.
  void freeze();
  void thaw();

 private:
  bool start_bus();
  bool start_keyring();
  void stop(pid_t& pid);

  TempDir dir_;
  std::filesystem::path runtime_dir_;
  std::vector<std::string> environment_;
  std::string bus_address_;
  pid_t bus_pid_ = -1;
  pid_t keyring_pid_ = -1;
  std::string error_;
};

}  // namespace sonavel::testing
