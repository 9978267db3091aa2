#pragma once
// A SecretStore in memory that answers with whatever state the test sets.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/api_key.h"

namespace sonavel::test_support {

class FakeSecretStore : public SecretStore {
 public:
  // The state every call answers with; `stored`/`absent` follow `item`.
  std::optional<KeyStoreStatus> failure;
  std::optional<std::string> item;
  std::vector<std::string> calls;  // "store <service> <account> <label>", "lookup …", …

  std::string name() const override { return "Secret Service"; }

  Lookup lookup(std::string_view service, std::string_view account) override {
    calls.push_back("lookup " + std::string(service) + " " + std::string(account));
    if (failure) return {*failure, ""};
    if (!item) return {{KeyStoreState::absent, ""}, ""};
    return {{KeyStoreState::stored, ""}, *item};
  }
  KeyStoreStatus probe(std::string_view service, std::string_view account) override {
    return lookup(service, account).status;
  }
  void store(std::string_view service, std::string_view account, std::string_view label,
             std::string_view secret) override {
    calls.push_back("store " + std::string(service) + " " + std::string(account) + " " +
                    std::string(label));
    if (failure) throw KeyStoreError(*failure);
    item = std::string(secret);
  }
  // What an unlock leaves: the prompt answered (`failure` cleared) or dismissed (unchanged).
  bool unlock_succeeds = true;
  KeyStoreStatus unlock(std::string_view service, std::string_view account) override {
    calls.push_back("unlock " + std::string(service) + " " + std::string(account));
    if (unlock_succeeds && failure && failure->state == KeyStoreState::locked) failure.reset();
    return probe(service, account);
  }
  bool clear(std::string_view, std::string_view) override {
    if (failure) throw KeyStoreError(*failure);
    bool had = item.has_value();
    item.reset();
    return had;
  }
};

}  // namespace sonavel::test_support
