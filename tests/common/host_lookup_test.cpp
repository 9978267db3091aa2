#include "common/host_lookup.h"

#include <gtest/gtest.h>

namespace sonavel {
namespace {

using std::chrono::seconds;

TEST(HostLookup, NumericHostsNeedNoLookupAndNamesArePinnedForLibcurl) {
  auto never = [] { return false; };
  EXPECT_EQ(lookup_host("127.0.0.1", "443", never, seconds(5)),
            std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(lookup_host("::1", "443", never, seconds(5)), std::vector<std::string>{"::1"});
  EXPECT_EQ(pinned_address_entry("api.example", "443", {"192.0.2.1", "2001:db8::1"}),
            "api.example:443:192.0.2.1,[2001:db8::1]");

  // What libcurl is handed for whole addresses: nothing for numeric hosts, the looked-up
  // addresses for a name.
  EXPECT_EQ(pinned_address_for("https://127.0.0.1:8443/v1", never, seconds(5)), std::nullopt);
  EXPECT_EQ(pinned_address_for("https://[::1]/v1", never, seconds(5)), std::nullopt);
  EXPECT_EQ(pinned_address_for("not an address", never, seconds(5)), std::nullopt);
  const auto localhost = pinned_address_for("http://localhost:8080/x", never, seconds(5));
  ASSERT_TRUE(localhost.has_value());
  EXPECT_TRUE(localhost->starts_with("localhost:8080:")) << *localhost;
  EXPECT_TRUE(localhost->find("127.0.0.1") != std::string::npos ||
              localhost->find("[::1]") != std::string::npos)
      << *localhost;
}

// A caller that has given up starts no lookup (a quit while a request was being prepared).
TEST(HostLookup, NoLookupOnceCancelled) {
  EXPECT_THROW(lookup_host(
                   "localhost", "443", [] { return true; }, seconds(30)),
               HostLookupError);
}

}  // namespace
}  // namespace sonavel
