#pragma once
// A host's addresses, looked up so that the caller can give up on the answer at any time.
//
// A system lookup (getaddrinfo) cannot be cancelled, and a DNS server that never answers holds
// it for many seconds: quitting must not wait for that. The lookup runs on a thread of its own
// that nobody joins; it touches nothing but the shared state it owns, so the caller may leave
// (and the process may end) while it still waits.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"

namespace sonavel {

class HostLookupError : public Error {
 public:
  using Error::Error;
  const char* kind() const noexcept override { return "HostLookupError"; }
};

// Numeric addresses ("127.0.0.1", "::1"), each once, in the resolver's order. A numeric host
// is returned as it is, with no thread. Throws HostLookupError when the host is unknown, when
// `limit` passes, or when `cancelled` (polled every few milliseconds) turns true.
std::vector<std::string> lookup_host(const std::string& host, const std::string& port,
                                     const std::function<bool()>& cancelled,
                                     std::chrono::milliseconds limit);

// libcurl's CURLOPT_RESOLVE entry that pins `host`:`port` to `addresses`
// ("example.com:443:192.0.2.1,[2001:db8::1]"), so libcurl starts no lookup of its own.
std::string pinned_address_entry(const std::string& host, const std::string& port,
                                 const std::vector<std::string>& addresses);

// The entry above for the host of a web address, looked up with `lookup_host`. Nothing when
// the host is numeric or the address cannot be read (libcurl then reports the address itself).
std::optional<std::string> pinned_address_for(std::string_view url,
                                              const std::function<bool()>& cancelled,
                                              std::chrono::milliseconds limit);

}  // namespace sonavel
