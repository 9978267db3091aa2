/*
 * Puts a shell script named `security` in a private temporary folder and talks to it through plain
 * files there. The script appends each call to its logs, and the methods read those logs or write
 * the files that steer the next call. The presence of `stored` and `fail` decides the outcome, so
 * an empty password still counts as found.
 */
#include "support/fake_security.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace sonavel::test_support {

namespace {

// `-i` logs its input before looking for `fail`, so a refused write is still recorded and leaves
// `stored` alone. For input ending in `-w "abc"`, sed keeps `abc`.
constexpr const char* kScript = R"SH(#!/bin/sh
dir=$(dirname "$0")
echo "$*" >> "$dir/argv.log"
case "$1" in
  find-generic-password)
    if [ -f "$dir/stored" ]; then cat "$dir/stored"; exit 0; fi
    echo "security: SecKeychainSearchCopyNext: The specified item could not be found." >&2
    exit 44 ;;
  -i)
    input=$(cat)
    printf '%s\n' "$input" >> "$dir/stdin.log"
    if [ -f "$dir/fail" ]; then cat "$dir/fail" >&2; exit 1; fi
    printf '%s' "$input" | sed -n 's/.* -w "\(.*\)"$/\1/p' | tr -d '\n' > "$dir/stored"
    exit 0 ;;
esac
exit 2
)SH";

// A file that does not exist yet reads as empty text, so the logs are empty before the first call.
std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_all(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

FakeSecurity::FakeSecurity() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fake-security-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  dir_ = pattern;
  write_all(dir_ / "security", kScript);
  ::chmod((dir_ / "security").c_str(), 0700);
}

FakeSecurity::~FakeSecurity() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void FakeSecurity::set_stored(const std::optional<std::string>& password) {
  if (password) {
    write_all(dir_ / "stored", *password);
  } else {
    // Removing a missing file is no error, so clearing twice is fine.
    std::filesystem::remove(dir_ / "stored");
  }
}

std::optional<std::string> FakeSecurity::stored() const {
  if (!std::filesystem::exists(dir_ / "stored")) return std::nullopt;
  return read_all(dir_ / "stored");
}

void FakeSecurity::fail_writes(const std::string& error_text) {
  write_all(dir_ / "fail", error_text);
}

std::string FakeSecurity::argv_log() const {
  return read_all(dir_ / "argv.log");
}
std::string FakeSecurity::stdin_log() const {
  return read_all(dir_ / "stdin.log");
}

}  // namespace sonavel::test_support
