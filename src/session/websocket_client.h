#pragma once
// A small WebSocket client seam: the realtime session talks to this interface only, so the
// heavy library stays in one translation unit and tests can plug in a fake.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace sonavel {

// A transport failure as the handlers see it. `http_status` is set when the server refused
// the upgrade with an HTTP status other than 101.
struct WebSocketError {
  std::string message;
  std::optional<int> http_status;
  std::string http_body;  // of a refused upgrade, at most kMaxRefusalBody bytes
};

inline constexpr std::size_t kMaxRefusalBody = 64 * 1024;

// Thrown by `send_text` when the frame could not be sent.
class WebSocketSendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WebSocketOptions {
  std::string url;  // ws://host[:port]/path?query or wss://...
  std::vector<std::pair<std::string, std::string>> headers;
  // Keep-alive: a ping after this long, and a failure when no pong came back in time.
  std::chrono::milliseconds ping_interval{std::chrono::seconds(40)};
  std::chrono::milliseconds pong_timeout{std::chrono::seconds(30)};
  // Limit for TCP connect, TLS and upgrade together.
  std::chrono::milliseconds handshake_timeout{std::chrono::seconds(30)};
  // How long a requested close waits for the peer before dropping the socket.
  std::chrono::milliseconds close_timeout{std::chrono::seconds(2)};
  // Looks up the host's addresses (numeric text); throws with the reason when it cannot.
  // Runs on a thread of its own that nobody waits for, because a system lookup cannot be
  // cancelled: a close or the handshake limit ends the connection attempt without it. Empty:
  // the system resolver.
  std::function<std::vector<std::string>(const std::string& host, const std::string& port)> resolve;
};

// Handlers run on the thread that called `run`.
struct WebSocketHandlers {
  std::function<void()> on_open;
  std::function<void(const std::string& text)> on_message;
  // Handshake and transport failures (not called for a close that `close` asked for).
  std::function<void(const WebSocketError& error)> on_error;
  // Always called once when `run` ends after starting: the close code and reason from the
  // peer's close frame, or no code when the connection ended without one.
  std::function<void(std::optional<int> code, const std::string& reason)> on_close;
};

class WebSocketClient {
 public:
  virtual ~WebSocketClient() = default;

  // Connects and runs until the connection ends. Called once, on the connection thread.
  // Errors go to `on_error`; anything thrown escaped the handlers.
  virtual void run() = 0;

  // Sends one text frame. Safe from any thread, including the handlers (where it queues the
  // frame without waiting). Elsewhere it waits until the frame was written and throws
  // WebSocketSendError when it could not be.
  virtual void send_text(const std::string& text) = 0;

  // True between a completed upgrade and the end of the connection.
  virtual bool is_open() const = 0;

  // Closes with code 1000 (or abandons a connection still being made). Safe from any thread
  // and more than once; `run` returns soon after.
  virtual void close() = 0;
};

using WebSocketFactory = std::function<std::unique_ptr<WebSocketClient>(
    const WebSocketOptions& options, WebSocketHandlers handlers)>;

// The real client (Boost.Beast; TLS verified against the system store, which honours
// SSL_CERT_FILE).
// The Boost version the Beast client is built with ("1.74.0").
std::string beast_version();

std::unique_ptr<WebSocketClient> make_beast_websocket_client(const WebSocketOptions& options,
                                                             WebSocketHandlers handlers);

}  // namespace sonavel
