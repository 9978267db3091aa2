#pragma once
// Creates the Security-framework adapter of this platform, or null where there is none.
#include <memory>

#include "engine/api_key.h"

namespace sonavel {

std::shared_ptr<KeychainFramework> make_keychain_framework();

}  // namespace sonavel
