#pragma once
// The API key in the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret: one item whose attributes name the service and the account.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "common/log.h"
#include "desktop/api_key.h"

namespace sonavel {

inline constexpr std::string_view SECRET_SERVICE_LABEL = "Sonavel API key";

struct SecretServiceOptions {
  // How long one operation may take in all: reaching the bus, opening the store, the call.
  std::chrono::milliseconds limit{5000};
  // Where each operation's one line goes; null: nowhere (`--check` prints its own lines).
  std::function<void(std::string_view)> log = log_stage;
  // How long `unlock` waits for the user to answer the desktop's password prompt.
  std::chrono::milliseconds unlock_limit{120000};
};

// Never blocks past `limit`: every call runs libsecret's asynchronous API on a private main
// context of the calling thread and cancels it at the deadline. Never starts a bus of its own.
std::shared_ptr<SecretStore> make_secret_service_store(SecretServiceOptions options = {});

}  // namespace sonavel
