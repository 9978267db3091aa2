/*
 * Resolves a host in two passes: a numeric parse on the calling thread, then, for a name, a full
 * lookup on a detached thread. That thread and the caller share one reference-counted Answer; the
 * caller sleeps on its condition variable in short slices so that it can notice cancellation and
 * the deadline. pinned_address_for chains URL parsing, the numeric check, lookup_host and
 * pinned_address_entry into one string for libcurl.
 */
#include "common/host_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/openai_api.h"
#include "common/threads.h"

namespace sonavel {
namespace {

// Longest planned sleep between two looks at `cancelled` and the deadline; a finished lookup wakes
// the waiter sooner.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Whichever of caller and worker lets go last frees this. `done` is set under the mutex together
// with the results, so a waiter that sees it true may read them.
struct Answer {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::vector<std::string> addresses;
  std::string error;
};

// Numeric text of every address getaddrinfo gives, or the reason it gave none.
std::vector<std::string> resolve(const std::string& host, const std::string& port, int flags,
                                 std::string& error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo can list the same address once per type.
  hints.ai_socktype = SOCK_STREAM;
  // AI_NUMERICHOST makes getaddrinfo refuse names instead of querying DNS, so that pass may run on
  // the calling thread.
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  std::vector<std::string> addresses;
  if (status != 0) {
    error = gai_strerror(status);
    return addresses;
  }
  for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    char text[NI_MAXHOST] = {};
    if (getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                    NI_NUMERICHOST) != 0)
      continue;
    if (std::find(addresses.begin(), addresses.end(), text) == addresses.end())
      addresses.emplace_back(text);
  }
  freeaddrinfo(found);
  // lookup_host recognises failure by the empty list, so this case needs a reason too.
  if (addresses.empty()) error = "no address";
  return addresses;
}

}  // namespace

std::vector<std::string> lookup_host(const std::string& host, const std::string& port,
                                     const std::function<bool()>& cancelled,
                                     std::chrono::milliseconds limit) {
  std::string unused;
  std::vector<std::string> numeric = resolve(host, port, AI_NUMERICHOST, unused);
  if (!numeric.empty()) return numeric;
  if (cancelled && cancelled()) throw HostLookupError("Cancelled while looking up " + host);

  auto answer = std::make_shared<Answer>();
  // Captured by value: the caller may throw and unwind while getaddrinfo still blocks, which would
  // leave references dangling. The lookup runs before the lock is taken, so the caller can keep
  // polling.
  std::thread([answer, host, port] {
    set_current_thread_name("dictation-dns-lookup");
    std::string error;
    std::vector<std::string> addresses = resolve(host, port, 0, error);
    {
      std::lock_guard lock(answer->mutex);
      answer->addresses = std::move(addresses);
      answer->error = std::move(error);
      answer->done = true;
    }
    answer->done_signal.notify_all();
  }).detach();

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(answer->mutex);
  while (!answer->done) {
    // Runs with the mutex held, so a slow `cancelled` also delays the worker's hand-over. A
    // finished answer wins over cancellation, and cancellation over the timeout.
    if (cancelled && cancelled()) throw HostLookupError("Cancelled while looking up " + host);
    if (std::chrono::steady_clock::now() >= deadline)
      throw HostLookupError("Timed out looking up " + host);
    answer->done_signal.wait_for(lock, kPollInterval);
  }
  if (answer->addresses.empty())
    throw HostLookupError("Could not resolve " + host + ": " + answer->error);
  return answer->addresses;
}

std::string pinned_address_entry(const std::string& host, const std::string& port,
                                 const std::vector<std::string>& addresses) {
  std::string entry = host + ":" + port + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ',';
    const bool v6 = addresses[i].find(':') != std::string::npos;
    entry += v6 ? "[" + addresses[i] + "]" : addresses[i];
  }
  return entry;
}

std::optional<std::string> pinned_address_for(std::string_view url,
                                              const std::function<bool()>& cancelled,
                                              std::chrono::milliseconds limit) {
  std::optional<WebAddress> address = parse_web_address(url);
  if (!address) return std::nullopt;
  std::string host = address->host;
  if (host.starts_with('[')) return std::nullopt;  // an IPv6 address
  std::string unused;
  // A failed lookup leaves through lookup_host's exception, so an empty result here means no pin
  // is needed.
  if (!resolve(host, address->port, AI_NUMERICHOST, unused).empty()) return std::nullopt;
  return pinned_address_entry(host, address->port,
                              lookup_host(host, address->port, cancelled, limit));
}

}  // namespace sonavel
