#include "engine/keychain_framework.h"

namespace sonavel {

// No Security framework off macOS: reads and writes go to the `security` tool path, which
// itself is only tried on macOS.
std::shared_ptr<KeychainFramework> make_keychain_framework() {
  return nullptr;
}

}  // namespace sonavel
