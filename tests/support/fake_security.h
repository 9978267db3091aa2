#pragma once
// A stand-in for the macOS `security` tool: a shell script in a fresh temporary folder that
// records every call (argv and standard input) and serves a stored password.
#include <filesystem>
#include <optional>
#include <string>

namespace sonavel::test_support {

class FakeSecurity {
 public:
  FakeSecurity();
  ~FakeSecurity();
  FakeSecurity(const FakeSecurity&) = delete;
  FakeSecurity& operator=(const FakeSecurity&) = delete;

  std::string tool_path() const { return (dir_ / "security").string(); }

  // What find-generic-password prints; nothing: it exits with status 44 (item not found).
  void set_stored(const std::optional<std::string>& password);
  // The secret of the last successful `-i` add, as the fake parsed it.
  std::optional<std::string> stored() const;
  // Makes `-i` fail with this text on standard error.
  void fail_writes(const std::string& error_text);

  // Every argv seen, one call per line, arguments separated by single blanks.
  std::string argv_log() const;
  // Everything received on standard input, all calls concatenated.
  std::string stdin_log() const;

 private:
  std::filesystem::path dir_;
};

}  // namespace sonavel::test_support
