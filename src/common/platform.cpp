/*
 * Answers from a compile-time constant unless a process-wide override holds 0 or 1; the override
 * is atomic, so threads may read it while another switches it.
 */
#include "common/platform.h"

#include <atomic>

namespace sonavel {
namespace {

// -1: the real platform; 0 or 1: overridden.
std::atomic<int> macos_override{-1};

constexpr bool kBuiltForMacos =
#ifdef __APPLE__
    true;
#else
    false;
#endif

}  // namespace

bool running_on_macos() {
  int value = macos_override.load();
  return value < 0 ? kBuiltForMacos : value == 1;
}

void override_running_on_macos(std::optional<bool> value) {
  macos_override.store(value ? (*value ? 1 : 0) : -1);
}

}  // namespace sonavel
