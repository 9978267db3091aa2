#pragma once
// Which path rules apply: macOS or any other system. Tests switch it to exercise both.
#include <optional>

namespace sonavel {

// True on macOS (or when a test says so).
bool running_on_macos();

// Replaces the answer of running_on_macos() for the whole process; nullopt restores the
// real one. Tests only.
void override_running_on_macos(std::optional<bool> value);

}  // namespace sonavel
